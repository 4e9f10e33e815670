/*
 * Turns a ring of kSpokes spokes by advancing step_ on a timer that runs only while the wheel is
 * visible and enabled. Show, hide and enabled-change events each check this again through
 * updateSpinning, and each tick or enabled change repaints. Painting runs inside guarded under the
 * widget's object name.
 */
#include "platform/progresswheel.h"

#include "platform/error.h"

#include <QEvent>
#include <QPainter>
#include <QtMath>

#include <algorithm>

namespace qmk {

ProgressWheel::ProgressWheel(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    // With 12 spokes the interval is 1000/12 = 83 ms by integer division, so a turn takes about
    // 996 ms.
    timer_.setInterval(1000 / kSpokes);  // one turn a second
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSpokes;
        update();
    });
}

void ProgressWheel::updateSpinning()
{
    if (isVisible() && isEnabled())
        timer_.start();
    else
        timer_.stop();
}

void ProgressWheel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateSpinning();
}

void ProgressWheel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateSpinning();
}

void ProgressWheel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        updateSpinning();
        update();
    }
}

void ProgressWheel::paintEvent(QPaintEvent*)
{
    guarded(objectName() + QStringLiteral("_Paint"), [this] {
        const qreal side = std::min(width(), height());
        if (side < 4)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        const qreal outer = side / 2.0 - 0.5;
        const qreal inner = outer * 0.45;
        QColor colour = palette().color(QPalette::WindowText);
        QPen pen(colour, std::max<qreal>(1.5, side / 10.0), Qt::SolidLine, Qt::RoundCap);
        const bool enabled = isEnabled();
        for (int i = 0; i < kSpokes; ++i) {
            // The spoke at step_ is the brightest; the ones behind it fade out.
            const int age = (step_ - i + kSpokes) % kSpokes;
            // With 12 spokes, age 0 is fully opaque and age 11 is 0.2; a disabled wheel draws
            // every spoke at 0.25.
            const qreal alpha = enabled ? 1.0 - 0.8 * age / (kSpokes - 1) : 0.25;
            colour.setAlphaF(static_cast<float>(alpha));
            pen.setColor(colour);
            p.setPen(pen);
            // Subtracting 90 degrees puts spoke 0 at the top. The outer end is pulled in by half
            // the pen width so that the round cap stays inside the widget.
            const qreal angle = qDegreesToRadians(360.0 * i / kSpokes - 90.0);
            p.drawLine(QPointF(inner * qCos(angle), inner * qSin(angle)),
                       QPointF((outer - pen.widthF() / 2) * qCos(angle), (outer - pen.widthF() / 2) * qSin(angle)));
        }
    });
}

}  // namespace qmk
