#pragma once

#include <QDialog>
#include <QPointer>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// The sheet on which the signed-in administrator changes the console password. The change is made
// in memory; the next settings write stores it.
class winChangePassword : public QDialog {
    Q_OBJECT
public:
    // The sheet that is open, or a new one with empty fields.
    static winChangePassword* instance();
    static winChangePassword* existing();

    QLabel* StaticText1;
    QLabel* StaticText2;
    QLabel* StaticText3;
    QFrame* Separator1;
    QPushButton* PushButton1;
    QPushButton* PushButton2;
    QLineEdit* fldOldPass;
    QLineEdit* fldNewPass1;
    QLineEdit* fldNewPass2;

    void PushButton1_Action();
    void PushButton2_Action();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    winChangePassword();
    void refuse(const QString& message, QLineEdit* field);
    void closeForGood(int result);

    static inline QPointer<winChangePassword> instance_;
};
