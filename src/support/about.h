#pragma once

#include <QDialog>
#include <QPointer>

class QAction;
class QLabel;
class QLineEdit;

// The about window: name, version, logo, the firm's edition line, the maker's notice and a link to the
// product's site. Each time it opens, the logo, the firm line and the title glide in from outside.
class winAbout : public QDialog {
    Q_OBJECT
public:
    // The open about window, made when none is; it is visible and application-modal from its creation
    // and gone once closed. Callers nest the event loop with exec().
    static winAbout* instance();
    // The open about window, or null.
    static winAbout* existing();

    // File > Close Window: closes this window; the command is left to others as not handled.
    bool _FileCloseWindow_Action();
    // Before a menu opens or a shortcut is dispatched: this window wants Close Window.
    void Event_EnableMenuItems(QAction* fileCloseWindow);

    // The firm name as the edition line shows it.
    static QString firmLine(const QString& firmName);

    QLabel* const cnvLogo;
    QLabel* const fldTitle;
    QLabel* const fldCompany;
    QLineEdit* const fldCredits;
    QLabel* const Label1;
    QLabel* const Label2;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    winAbout();
    void fldCompany_Open();
    void Window_Open();
    void Label2_MouseEnter();
    void Label2_MouseExit();
    void Label2_MouseDown();

    static QPointer<winAbout> current_;
};
