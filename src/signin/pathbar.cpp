/*
 * Draws the strip as a one-pixel border around a filled rectangle, both switching colour while the
 * pointer is over it, with a centred plain-text label laid on top. Enter and leave set the hover
 * flag and repaint, and a press is passed on only as the pressed signal. The free functions turn a
 * native folder path into the strip's text.
 */
#include "signin/pathbar.h"

#include "platform/error.h"
#include "platform/labeltext.h"
#include "store/libraries.h"

#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace qmk {

// labelRect_ is moved into the bar's own coordinates, and the margin uses QRect::right, the last
// pixel inside: the bar (0, 0, 650, 34) and the label (3, 7, 647, 20) both end at 649, so the
// margin is 0.
PathBar::PathBar(QWidget* parent, const QRect& barRect, const QRect& labelRect)
    : QWidget(parent),
      fldPath_(new QLabel(this)),
      labelRect_(labelRect.translated(-barRect.topLeft())),
      labelRightMargin_(barRect.right() - labelRect.right())
{
    setObjectName(QStringLiteral("cnvPath"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    fldPath_->setObjectName(QStringLiteral("fldPath"));
    fldPath_->setText(QStringLiteral("HD > Users > Library > Database"));
    fldPath_->setAlignment(Qt::AlignCenter);
    fldPath_->setTextFormat(Qt::PlainText);
    // Hover and presses over the label belong to the bar.
    fldPath_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextColour(fldPath_, QColor(0xFE, 0xFF, 0xFE));
    fldPath_->setGeometry(labelRect_);
}

void PathBar::setMouseInPath(bool inside)
{
    mouseInPath_ = inside;
    update();
}

void PathBar::paintEvent(QPaintEvent*)
{
    guarded(QStringLiteral("cnvPath_Paint"), [&] {
        // The same colours in the light and the dark appearance.
        const QColor border = mouseInPath_ ? QColor(0x83, 0xB9, 0xD7) : QColor(0x34, 0x3F, 0x45);
        const QColor fill = mouseInPath_ ? QColor(0x00, 0x77, 0xFF) : QColor(0x2D, 0x2E, 0x2E);
        QPainter p(this);
        p.fillRect(0, 0, width(), height(), border);
        // Filling one pixel in from every side leaves the first fill showing as the border.
        p.fillRect(1, 1, width() - 2, height() - 2, fill);
    });
}

void PathBar::enterEvent(QEnterEvent*)
{
    guarded(QStringLiteral("cnvPath_MouseEnter"), [&] { setMouseInPath(true); });
}

void PathBar::leaveEvent(QEvent*)
{
    guarded(QStringLiteral("cnvPath_MouseExit"), [&] { setMouseInPath(false); });
}

void PathBar::mousePressEvent(QMouseEvent* event)
{
    // The press is taken whole: the bar follows no drag or release.
    event->accept();
    emit pressed();
}

void PathBar::resizeEvent(QResizeEvent*)
{
    // Only the width follows the bar: at a bar width of 700, with the label at x 3 and a margin of
    // 0, the label becomes 697 wide.
    fldPath_->setGeometry(labelRect_.left(), labelRect_.top(), width() - labelRect_.left() - labelRightMargin_,
                          labelRect_.height());
}

QString pathBarText(const QString& nativePath)
{
    QString text = nativePath;
    // E.g. "HD:Users:Data:" gives "HD > Users > Data".
    if (text.endsWith(u':'))
        text.chop(1);
    text.replace(u':', QStringLiteral(" > "));
    return text;
}

QString dataFolderPathText()
{
    return pathBarText(QDir::toNativeSeparators(Libraries::dataFolder()));
}

}  // namespace qmk
