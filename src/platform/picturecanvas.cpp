/*
 * Draws whatever picture the accessor returns, looked up at every paint and kept at its logical
 * size from the top-left corner, and reports left-button presses as widget coordinates through
 * mouseDown; setBackdrop swaps the accessor and repaints.
 */
#include "platform/picturecanvas.h"

#include <QMouseEvent>
#include <QPainter>

namespace qmk {

PictureCanvas::PictureCanvas(QWidget* parent, PictureAccessor picture) : QWidget(parent), backdrop_(picture)
{
    setFocusPolicy(Qt::NoFocus);
}

void PictureCanvas::setBackdrop(PictureAccessor picture)
{
    backdrop_ = picture;
    update();
}

void PictureCanvas::paintEvent(QPaintEvent*)
{
    if (!backdrop_)
        return;
    const QPixmap& pm = backdrop_();
    if (pm.isNull())
        return;
    QPainter p(this);
    // A ratio of 2 draws a 200×100 pixmap into 100×50 logical pixels; a ratio that is not positive
    // counts as 1.
    const qreal ratio = pm.devicePixelRatio() > 0 ? pm.devicePixelRatio() : 1.0;
    p.drawPixmap(QRectF(0, 0, pm.width() / ratio, pm.height() / ratio), pm, QRectF(pm.rect()));
}

void PictureCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    const QPoint at = event->position().toPoint();
    emit mouseDown(at.x(), at.y());
}

}  // namespace qmk
