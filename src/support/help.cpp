/*
 * Keeps at most one help window alive through the static guarded pointer current_. instance()
 * creates and shows one when none exists, while existing() only reads it. An accepted close clears
 * the pointer, and the window then deletes itself. The window is a fixed-size page of two bold
 * headings and two wrapped paragraphs, placed by an anchored layout and centred on the primary
 * screen. Control+W closes it, and every key press is left unhandled.
 */
#include "support/help.h"

#include "platform/anchoredlayout.h"
#include "platform/error.h"
#include "platform/labeltext.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

// A QPointer also turns null by itself once the window is deleted.
QPointer<winHelp> winHelp::current_;

namespace {

// Headings stay on one line in 16-pixel bold, while body text wraps. Plain-text format shows
// characters such as ">" in "Edit > Copy" literally rather than as markup.
QLabel* makeLabel(const char* name, bool heading, const QString& text)
{
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(!heading);
    if (heading) {
        QFont font = label->font();
        font.setPixelSize(16);
        font.setBold(true);
        label->setFont(font);
    }
    qmk::setTextColour(label, QColor(0x00, 0x00, 0x00));
    label->setText(text);
    return label;
}

}  // namespace

winHelp* winHelp::instance()
{
    // A second call returns the same window without raising it; Show() does that.
    if (!current_)
        current_ = new winHelp;
    return current_;
}

winHelp* winHelp::existing() { return current_; }

winHelp::winHelp()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowMinimizeButtonHint),
      StaticText1(makeLabel("StaticText1", true, QStringLiteral("User Permissions"))),
      StaticText2(makeLabel(
          "StaticText2", false,
          QStringLiteral("All Quillmark timekeepers are automatically shown in the list on the left. To add a new "
                         "user, add the timekeeper in the main Quillmark software.\n\n"
                         "\"Disabled\" clients are completely invisible to the user. \"Read Only\" can be seen, "
                         "but no changes saved.\n\n"
                         "Use Edit > Copy and Edit > Paste to copy settings from one user to another."))),
      StaticText5(makeLabel("StaticText5", true, QStringLiteral("Auditing"))),
      StaticText3(makeLabel(
          "StaticText3", false,
          QStringLiteral("When enabled, every entry created, edited, or deleted in Quillmark will be logged. The "
                         "date, time, and user who made the change will be recorded.\n\n"
                         "When viewing the Audit Database, you can filter by client, by matter, and by search "
                         "string.")))
{
    setObjectName(QStringLiteral("winHelp"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Quillmark Vuvazod Azoved Help"));
    setFixedSize(637, 302);

    using enum qmk::Anchor;
    layout_ = new qmk::AnchoredLayout(this, QSize(637, 302));
    layout_->add({
        {StaticText1, nullptr, -1, {20, 4, 291, 38}, Left | Top | Right},
        {StaticText2, nullptr, -1, {20, 41, 604, 116}, Left | Top},
        {StaticText5, nullptr, -1, {20, 165, 291, 38}, Left | Top | Right},
        {StaticText3, nullptr, -1, {20, 202, 604, 80}, Left | Top},
    });

    // rect() already has the fixed 637 by 302 size here, so the centre lines up.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
}

void winHelp::Show()
{
    show();
    raise();
    activateWindow();
}

void winHelp::keyPressEvent(QKeyEvent* event)
{
    qmk::guarded(QStringLiteral("winHelp.Event_KeyDown"), [&] {
        // Command+W, with or without other modifiers.
        if (event->key() == Qt::Key_W && event->modifiers().testFlag(Qt::ControlModifier))
            close();
    });
    // Never handled, also after closing, so the key goes on as it would have.
    event->ignore();
}

void winHelp::closeEvent(QCloseEvent* event)
{
    // The base handler runs first, so current_ is cleared only for an accepted close. The check
    // against this leaves a newer window's pointer untouched.
    QWidget::closeEvent(event);
    if (event->isAccepted() && current_ == this)
        current_ = nullptr;
}
