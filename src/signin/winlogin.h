#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace qmk {
class AnchoredLayout;
class PathBar;
class Timer;
}  // namespace qmk

// The gate of the console: a new administrator password on first use, then the password on every
// sign-in, with the data folder's path bar across the top. Shown modally at start-up and by the
// lockdown; closes itself at a correct password and hands over to the main window.
class winLogin : public QDialog {
    Q_OBJECT
public:
    // The sign-in window that exists, or a new one (set up for the data folder in use) when none does.
    static winLogin* instance();
    // The sign-in window that exists, or null.
    static winLogin* existing();

    // What a correct password leads to: the main window is shown (closed first and built again when
    // rebuildMainWindow is true) and its idle check started. The main window binds it; while nothing
    // is bound, a sign-in only closes this window. The binding reads like:
    //   winLogin::setHandOver([](bool rebuild) {
    //       if (rebuild)
    //           winMain::instance()->close();
    //       winMain::instance()->show();
    //       winMain::instance()->idleLock()->start();
    //   });
    using HandOver = std::function<void(bool rebuildMainWindow)>;
    static void setHandOver(HandOver handOver);
    // Asked before the path bar offers another data folder: true refuses the change (the guard tells
    // why). The main window binds it, refusing while it compresses the audit database.
    static void setFolderChangeGuard(std::function<bool(QWidget* parent)> guard);
    // What either "Quit" button does; by default the application ends with exit code 0.
    static void setQuitHandler(std::function<void()> quit);
    // What greets a correct password; by default the unlock sound plays.
    static void setUnlockPlayer(std::function<void()> play);

    // Controls outside the pages.
    qmk::PathBar* cnvPath;
    QLabel* fldPath;
    QStackedWidget* PagePanel1;
    // The set-password page.
    QLabel* StaticText1;
    QLabel* StaticText2;
    QLineEdit* fldPassword1;
    QLineEdit* fldPassword2;
    QLabel* StaticText3;
    QLabel* lblPassword;
    QLabel* StaticText5;
    QPushButton* btnContinue;
    QPushButton* PushButton2;
    QWidget* cnvCheck;
    // The log-in page.
    QLabel* StaticText7;
    QLineEdit* fldLogin;
    QPushButton* btnLogin;
    QPushButton* PushButton1;
    QLabel* StaticText6;
    QLabel* lblIncorrect;
    // Why the data folder's settings could not be read, and what else the read left out.
    QLabel* lblProblem;
    // Outside the pages again.
    QWidget* Canvas1;
    QLabel* StaticText9;
    qmk::Timer* Timer1;
    qmk::Timer* tmrTooManyAttempts;

    // Wrong passwords since the window opened or the last attempt lock ended.
    qint64 attempts = 0;
    // Steps of the running shake; 0 when none runs.
    qint64 shakerCount = 0;
    // The last wrong password, given back to fldLogin when the shake or the attempt lock ends.
    QString currentLogin;
    bool mouseInPath() const;

    void cnvPath_MouseDown();
    void fldPassword1_TextChange();
    void fldPassword2_TextChange();
    void btnContinue_Action();
    void PushButton2_Action();
    void fldLogin_TextChange();
    void btnLogin_Action();
    void PushButton1_Action();
    void Timer1_Action();
    void tmrTooManyAttempts_Action();
    void Event_Open();
    void setupWindow();

    // Escape presses the visible page's "Quit" button.
    void reject() override;

signals:
    // A correct password closed the window; rebuiltMainWindow tells whether the main window was
    // to be built again for a newly chosen data folder.
    void signedIn(bool rebuiltMainWindow);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    winLogin();
    void applyPasswordRule();
    void showSettingsNotice();
    void giveBackLogin();
    void quit();
    void closeForGood(int result);

    qmk::AnchoredLayout* layout_ = nullptr;
    QPoint fldLoginHome_;
    QPoint lblIncorrectHome_;

    static inline QPointer<winLogin> instance_;
};
