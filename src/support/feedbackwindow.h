#pragma once

#include <QString>
#include <QWidget>

class QAction;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace qmk {
class PopupMenu;
class ProgressWheel;
class Timer;
namespace support {
class FeedbackPost;
}
}  // namespace qmk

// The window that sends a message, an error report or the debug report to the maker's support form.
// A new one is made for every use and it deletes itself when it closes; a creator may set the
// controls and errorReport before showing it.
class winFeedback : public QWidget {
    Q_OBJECT
public:
    explicit winFeedback(QWidget* parent = nullptr);
    ~winFeedback() override;

    // Posted under the system report line of the message.
    QString errorReport;
    // Base address of the maker's site; the build's own unless a test points it elsewhere.
    QString siteUrl;

    QLabel* StaticText1;
    QLineEdit* fldName;
    QLabel* StaticText6;
    QLineEdit* fldEmail;
    QLabel* StaticText2;
    qmk::PopupMenu* popRegarding;
    QLabel* StaticText3;
    QTextEdit* fldMessage;
    QPushButton* btnSend;
    qmk::ProgressWheel* arwSending;
    QLabel* fldSending;
    qmk::Timer* tmrTimeout;
    qmk::support::FeedbackPost* sktSend;

    // File > Close Window: closes this window and lets the command go on.
    bool _fileCloseWindow_Action();
    // Before a menu opens or a shortcut acts while this window is in front.
    void Event_EnableMenuItems(QAction* fileCloseWindow);

    void fldName_Open();
    void btnSend_Action();
    void tmrTimeout_Action();
    void sktSend_PageReceived(int status);
    void sktSend_Error(int code);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showSending(bool sending);
};
