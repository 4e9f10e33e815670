/*
 * Builds a window that deletes itself on close, where the user fills in name, email, subject and
 * message and sends them as one form post. btnSend_Action assembles the message, encodes the
 * fields, and starts both the post and a 30-second single-shot timer. A delivery closes the window
 * with a thank-you box. A failure or the timer stops the busy indicator, re-enables Send and shows
 * an error box. closeEvent cancels pending posts and stops the timer, so neither reaches a window
 * that is being deleted.
 */
#include "support/feedbackwindow.h"

#include "app/menus.h"
#include "platform/anchoredlayout.h"
#include "platform/error.h"
#include "platform/labeltext.h"
#include "platform/popupmenu.h"
#include "platform/progresswheel.h"
#include "platform/timer.h"
#include "platform/services.h"
#include "qmk_config.h"
#include "support/feedbackform.h"
#include "support/feedbackpost.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>

using qmk::guard;

namespace {

// Two in a row leave a blank line between the title and the explanation, since both go into one
// message box text.
const QString kLineEnd = QStringLiteral("\n");

// Beeps and shows the message. The box has no parent: a late reply may close this window, and so
// delete it, while the box is still up.
void tell(const QString& title, const QString& explanation)
{
    qmk::dialogs().beep();
    qmk::dialogs().messageBox(title + kLineEnd + kLineEnd + explanation, nullptr);
}

// Sets the object name and hands the same pointer back, so creating, naming and storing a control
// fit in one expression.
template <typename W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

// siteUrl starts as the build's configured site. It is read only when Send is pressed, so a
// creator can change it after construction.
winFeedback::winFeedback(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::WindowMinimizeButtonHint),
      siteUrl(QString::fromUtf8(qmk::config::kSiteUrl))
{
    setObjectName(QStringLiteral("winFeedback"));
    // With this attribute close() ends the object's life. Any handler that closes the window must
    // touch nothing of it afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    // Returning false reports the command as not taken, so dispatch goes on offering it after the
    // window has closed itself.
    qmk::app::bindMenuHandler(this, QStringLiteral("FileCloseWindow"), [this] { return _fileCloseWindow_Action(); });
    // Keeps Close Window enabled whenever this window is in front.
    qmk::app::bindEnableMenuItems(this, [this] { Event_EnableMenuItems(qmk::app::FileCloseWindow()); });
    setWindowTitle(QStringLiteral("Send Feedback to Harbright"));
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    resize(533, 380);

    QFont textFont = QApplication::font();
    textFont.setFamily(QStringLiteral("Lucida Grande"));

    StaticText1 = named(new QLabel(QStringLiteral("Name:"), this), "StaticText1");
    fldName = named(new QLineEdit(this), "fldName");
    StaticText6 = named(new QLabel(QStringLiteral("Email:"), this), "StaticText6");
    fldEmail = named(new QLineEdit(this), "fldEmail");
    StaticText2 = named(new QLabel(QStringLiteral("Subject:"), this), "StaticText2");
    popRegarding = named(new qmk::PopupMenu(this), "popRegarding");
    // The row order fixes each subject's index; setListIndex(0) preselects the first.
    for (const char* item : {"General Questions", "Comments/Feedback", "Bug", "Feature Request", "Purchasing Inquiry",
                             "Distribution Inquiry", "Something Else"})
        popRegarding->addRow(QString::fromLatin1(item));
    popRegarding->setListIndex(0);
    StaticText3 = named(new QLabel(QStringLiteral("Message:"), this), "StaticText3");
    fldMessage = named(new QTextEdit(this), "fldMessage");
    fldMessage->setAcceptRichText(true);
    fldMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    fldMessage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    btnSend = named(new QPushButton(QStringLiteral("Send"), this), "btnSend");
    btnSend->setAutoDefault(false);
    btnSend->setDefault(false);
    arwSending = named(new qmk::ProgressWheel(this), "arwSending");
    arwSending->hide();
    fldSending = named(new QLabel(QStringLiteral("Sending..."), this), "fldSending");
    {
        QFont f = QApplication::font();
        f.setPixelSize(11);
        fldSending->setFont(f);
        qmk::setTextColour(fldSending, QColor(0x43, 0x43, 0x43));
    }
    fldSending->hide();
    // The sending label is left out because it keeps the 11-pixel font set above.
    for (QWidget* w : std::initializer_list<QWidget*>{StaticText1, fldName, StaticText6, fldEmail, StaticText2,
                                                     popRegarding, StaticText3, fldMessage, btnSend})
        w->setFont(textFont);

    // Created switched off. Send switches it to single mode, so it fires once, 30000 ms after a
    // post starts, unless an error or a close switches it off first.
    tmrTimeout = new qmk::Timer(this, QStringLiteral("tmrTimeout"), 30000, qmk::Timer::Mode::Off);
    sktSend = new qmk::support::FeedbackPost(this);
    sktSend->setObjectName(QStringLiteral("sktSend"));

    using enum qmk::Anchor;
    // Rectangles are given for the 533 by 380 design size. The anchors decide which edges follow a
    // resize: the message field stretches both ways, while Send keeps to the bottom-right corner
    // and the progress wheel to the bottom-left.
    auto* layout = new qmk::AnchoredLayout(this, QSize(533, 380));
    layout->add({
        {StaticText1, nullptr, -1, {14, 17, 71, 15}, Left | Top},
        {fldName, nullptr, -1, {87, 14, 426, 21}, Left | Top | Right},
        {StaticText6, nullptr, -1, {14, 45, 71, 15}, Left | Top},
        {fldEmail, nullptr, -1, {87, 42, 426, 21}, Left | Top | Right},
        {StaticText2, nullptr, -1, {14, 70, 65, 20}, Left | Top},
        {popRegarding, nullptr, -1, {87, 70, 426, 20}, Left | Top | Right},
        {StaticText3, nullptr, -1, {14, 98, 71, 20}, Left | Top},
        {fldMessage, nullptr, -1, {87, 98, 426, 242}, Left | Top | Right | Bottom},
        {btnSend, nullptr, -1, {364, 348, 149, 20}, Right | Bottom},
        {arwSending, nullptr, -1, {7, 341, 34, 34}, Left | Bottom},
        {fldSending, nullptr, -1, {46, 351, 60, 14}, Left | Bottom},
    });

    connect(btnSend, &QPushButton::clicked, this, guard(QStringLiteral("winFeedback.btnSend_Action"), [this] {
                btnSend_Action();
            }));
    connect(tmrTimeout, &qmk::Timer::action, this,
            guard(QStringLiteral("winFeedback.tmrTimeout_Action"), [this] { tmrTimeout_Action(); }));
    connect(sktSend, &qmk::support::FeedbackPost::delivered, this,
            guard(QStringLiteral("winFeedback.sktSend_PageReceived"), [this](int status) {
                sktSend_PageReceived(status);
            }));
    connect(sktSend, &qmk::support::FeedbackPost::failed, this,
            guard(QStringLiteral("winFeedback.sktSend_Error"), [this](int code) { sktSend_Error(code); }));

    // Centres the window on the usable area of the primary screen. Without a screen it stays where
    // Qt places it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    // The sender is filled while the window is built, so whatever the creator sets comes after it.
    qmk::guarded(QStringLiteral("winFeedback.fldName_Open"), [this] { fldName_Open(); });
}

winFeedback::~winFeedback() = default;

// Prefills name and email from the sender identity. When no full name is known, the USER
// environment variable is used; if that is unset too, the field stays empty.
void winFeedback::fldName_Open()
{
    const qmk::SenderIdentity& card = qmk::senderIdentity();
    fldName->setText(card.fullName());
    fldEmail->setText(card.email());
    if (fldName->text().isEmpty())
        fldName->setText(QString::fromLocal8Bit(qgetenv("USER")));
}

void winFeedback::btnSend_Action()
{
    // Send stays disabled until an outcome calls showSending(false), so a second click cannot
    // start a second request.
    btnSend->setEnabled(false);
    // errorReport holds whatever the creator set before Send, or an empty string.
    const QString message = qmk::support::feedbackMessage(
        popRegarding->text(), qmk::systemText().osVersionText(), fldMessage->toPlainText(), errorReport);
    const QByteArray body =
        qmk::support::encodeForm(qmk::support::feedbackFields(fldName->text(), fldEmail->text(), message));
    showSending(true);
    tmrTimeout->setMode(qmk::Timer::Mode::Single);
    sktSend->post(qmk::support::feedbackFormUrl(siteUrl), body);
}

void winFeedback::tmrTimeout_Action()
{
    // Only the busy indicator is reset and Send re-enabled, so the user can try again.
    showSending(false);
    // The message comes last: nothing may touch the window once it is up.
    tell(QStringLiteral("Error Sending Feedback"),
         QStringLiteral("Your message wasn't sent to Harbright because the connection timed out. Please check "
                        "your internet connection and try again."));
}

// Any 2xx status lands here, so the exact value is not needed.
void winFeedback::sktSend_PageReceived(int)
{
    // close() runs closeEvent, which cancels the post and stops the timer, and schedules this
    // window's deletion.
    close();
    // The window is closed from here on: nothing below may touch it.
    tell(QStringLiteral("Thank You For Your Feedback!"),
         QStringLiteral("Your message has been delivered to Harbright and will be replied to promptly."));
}

void winFeedback::sktSend_Error(int code)
{
    // Stopping the timer keeps a time-out box from following this error box.
    tmrTimeout->setMode(qmk::Timer::Mode::Off);
    showSending(false);
    tell(QStringLiteral("Error Sending Feedback"),
         QStringLiteral("Your message wasn't sent to Harbright because a connection error occured. Please check "
                        "your internet connection and try again.")
             + kLineEnd + kLineEnd + QStringLiteral("Error Code: ") + QString::number(code));
}

bool winFeedback::_fileCloseWindow_Action()
{
    close();
    return false;
}

// A null action is skipped.
void winFeedback::Event_EnableMenuItems(QAction* fileCloseWindow)
{
    if (fileCloseWindow)
        fileCloseWindow->setEnabled(true);
}

void winFeedback::closeEvent(QCloseEvent* event)
{
    // A closed window is gone: a request still on its way must not reach it, nor may its time-out.
    sktSend->cancel();
    tmrTimeout->setMode(qmk::Timer::Mode::Off);
    // The cleanup runs before the base handling; once the close is accepted, the deletion-on-close
    // attribute schedules the window's deletion.
    QWidget::closeEvent(event);
}

// Used by both the start and the end of a send: the wheel and label show exactly while Send is
// disabled.
void winFeedback::showSending(bool sending)
{
    arwSending->setVisible(sending);
    fldSending->setVisible(sending);
    btnSend->setEnabled(!sending);
}
