#include "mainwindow/sweetbutton.h"

#include "platform/error.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// Corner width and height 10: the corner arcs are quarters of a 10 x 10 ellipse.
constexpr qreal kCornerRadius = 5.0;

}  // namespace

SweetButton::SweetButton(QWidget* parent) : QWidget(parent) {}

bool SweetButton::event(QEvent* e)
{
    // A window polishes all its controls, shown or hidden, when it is first shown: that is the
    // moment the button opens.
    if (e->type() == QEvent::Polish && !opened_) {
        opened_ = true;
        qmk::guarded(QStringLiteral("SweetButton.Event_Open"), [this] { Event_Open(); });
    }
    return QWidget::event(e);
}

void SweetButton::paintEvent(QPaintEvent*)
{
    qmk::guarded(QStringLiteral("SweetButton.Event_Paint"), [this] { Event_Paint(); });
}

void SweetButton::enterEvent(QEnterEvent*)
{
    qmk::guarded(QStringLiteral("SweetButton.Event_MouseEnter"), [this] { Event_MouseEnter(); });
}

void SweetButton::leaveEvent(QEvent*)
{
    qmk::guarded(QStringLiteral("SweetButton.Event_MouseExit"), [this] { Event_MouseExit(); });
}

void SweetButton::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    e->accept();
    pressUnderWay_ = true;
    qmk::guarded(QStringLiteral("SweetButton.Event_MouseDown"), [this] { Event_MouseDown(); });
}

void SweetButton::mouseMoveEvent(QMouseEvent* e)
{
    if (!pressUnderWay_) {
        e->ignore();
        return;
    }
    const QPoint pos = e->position().toPoint();
    qmk::guarded(QStringLiteral("SweetButton.Event_MouseDrag"), [&] { Event_MouseDrag(pos); });
}

void SweetButton::mouseReleaseEvent(QMouseEvent* e)
{
    if (!pressUnderWay_ || e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    pressUnderWay_ = false;
    const QPoint pos = e->position().toPoint();
    qmk::guarded(QStringLiteral("SweetButton.Event_MouseUp"), [&] { Event_MouseUp(pos); });
}

void SweetButton::Event_Paint()
{
    // Nothing is painted outside the rounded rectangle, so the window shows through the corners.
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    const qreal w = width(), h = height();
    QPainterPath body;
    body.addRoundedRect(QRectF(0, 0, w, h), kCornerRadius, kCornerRadius);
    auto outline = [&] {
        g.setPen(QPen(outlineColor, 1));
        g.setBrush(Qt::NoBrush);
        g.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), kCornerRadius, kCornerRadius);
    };
    if (!isEnabled()) {
        outline();
        return;
    }
    if (showClickGuide)
        g.fillPath(body, bgColor);
    else if (showClickGuideActive)
        g.fillPath(body, clickColor);
    else if (alwaysDrawBG)
        g.fillPath(body, bgColor);
    outline();
}

void SweetButton::Event_MouseEnter()
{
    emit MouseIn();
    if (!showClickGuideActive) {
        showClickGuide = true;
        update();
    }
}

void SweetButton::Event_MouseExit()
{
    showClickGuide = false;
    emit MouseOut();
    update();
}

void SweetButton::Event_MouseDown()
{
    showClickGuide = false;
    showClickGuideActive = true;
    update();
}

void SweetButton::Event_MouseDrag(QPoint pos)
{
    if (isInside(pos)) {
        showClickGuideActive = true;
        emit MouseIn();
    } else {
        showClickGuide = false;
        showClickGuideActive = false;
        emit MouseOut();
    }
    update();
}

void SweetButton::Event_MouseUp(QPoint pos)
{
    showClickGuide = false;
    showClickGuideActive = false;
    update();
    if (isInside(pos))
        emit MouseClicked();
}

void SweetButton::Event_Open()
{
    // Qt draws every widget through a backing store, so the double buffering asked for here is
    // already in place.
    emit Open();
}

bool SweetButton::isInside(QPoint pos) const
{
    // Both far edges count as inside.
    return pos.x() >= 0 && pos.x() <= width() && pos.y() >= 0 && pos.y() <= height();
}
