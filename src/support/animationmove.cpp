/*
 * Moves and resizes one widget as a Task. The constructor takes the widget's present bounds as the
 * destination. SetDestination or the edge setters choose the destination and the animated edges,
 * and Event_Started records the start bounds at the first frame. Each Event_Perform then places
 * every edge along Curve by the elapsed fraction of DurationInSeconds and writes back only the
 * edges whose bit is set in animationKeys_. NaN and out-of-range values are clamped before they
 * reach the widget or an integer getter.
 */
#include "support/animationmove.h"

#include <QWidget>

#include <cmath>

namespace AnimationKit {

namespace {

// Only the low eight bits of a key are kept, so EnableValues and DisableValues never touch bits
// above them; the four edge keys use 1, 2, 4 and 8.
constexpr quint64 kKeyMask = 0xFF;
// Widgets hold their edges as int, and Qt's own arithmetic on a geometry overflows well before the
// int limits; a value beyond what a widget can take is held at that limit.
constexpr double kEdgeLimit = QWIDGETSIZE_MAX;

// NaN becomes 0, and any other value is truncated toward zero and held within plus or minus
// QWIDGETSIZE_MAX. For example, 12.9 gives 12 and 1e12 gives QWIDGETSIZE_MAX.
int toEdge(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<int>(std::clamp(std::trunc(value), -kEdgeLimit, kEdgeLimit));
}

qint64 toInt64(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double limit = 9.2e18;  // inside the qint64 range
    // The clamp has to come before the cast, because converting a double outside the qint64 range
    // is undefined behaviour.
    return static_cast<qint64>(std::clamp(std::trunc(value), -limit, limit));
}

const QString kNotAWidget = QStringLiteral("Item for AnimationKit.MoveTask must be a Window or RectControl.");

}  // namespace

MoveTask::MoveTask(QWidget* item)
{
    if (!item)
        throw NilObjectError(QStringLiteral("AnimationKit.MoveTask needs a control or a window to move."));
    Curve = AnimationKit::Curve::CreateFromPreset(AnimationKit::Curve::Presets::Linear);
    DurationInSeconds = 1.0;
    startBounds_.reset();
    setItem(item);
    // The item was just set and is a widget, so CurrentRect holds a value here.
    endBounds_ = *CurrentRect();
}

QWidget* MoveTask::widgetItem() const
{
    QObject* item = Item();
    if (!item)
        return nullptr;
    auto* widget = qobject_cast<QWidget*>(item);
    // Task::setItem accepts any QObject, so an item that is not a widget is caught only here, when
    // it is first used.
    if (!widget)
        throw UnsupportedOperationError(kNotAWidget);
    return widget;
}

std::optional<Rect> MoveTask::CurrentRect() const
{
    QWidget* widget = widgetItem();
    if (!widget)
        return std::nullopt;
    const QRect g = widget->geometry();
    return Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

void MoveTask::ApplyRect(const Rect& rect)
{
    QWidget* widget = widgetItem();
    if (!widget)
        return;
    // One edge at a time, and only the animated ones: an edge left alone keeps whatever other code set.
    if (AnimateLeft()) {
        // The geometry is read again for each edge, so every step starts from what the previous
        // setGeometry left. A negative width or height is held at 0.
        QRect g = widget->geometry();
        g.moveLeft(toEdge(rect.Left));
        widget->setGeometry(g);
    }
    if (AnimateTop()) {
        QRect g = widget->geometry();
        g.moveTop(toEdge(rect.Top));
        widget->setGeometry(g);
    }
    if (AnimateWidth()) {
        QRect g = widget->geometry();
        g.setWidth(std::max(0, toEdge(rect.Width)));
        widget->setGeometry(g);
    }
    if (AnimateHeight()) {
        QRect g = widget->geometry();
        g.setHeight(std::max(0, toEdge(rect.Height)));
        widget->setGeometry(g);
    }
}

// ElapsedTime is in microseconds and the duration in seconds, so with 1.5 s the task completes
// once 1,500,000 µs have passed.
bool MoveTask::Completed(double time) { return ElapsedTime(time) >= 1000000.0 * DurationInSeconds; }

void MoveTask::Event_Started() { startBounds_ = CurrentRect(); }

void MoveTask::Event_Perform(bool final, double time)
{
    if (final) {
        // The last frame lands exactly on the destination, whatever the curve did before it.
        ApplyRect(endBounds_);
        return;
    }
    if (!Curve)
        throw NilObjectError(QStringLiteral("AnimationKit.MoveTask has no curve to move along."));
    if (!startBounds_)
        throw NilObjectError(QStringLiteral("AnimationKit.MoveTask has no start bounds."));
    const double span = 1000000.0 * DurationInSeconds;
    // A zero or negative duration jumps straight to the end. Otherwise, 250,000 µs into 0.5 s
    // gives 0.5, which Evaluate clamps to 0..1.
    const double progress = span > 0 ? ElapsedTime(time) / span : 1.0;
    const Rect& from = *startBounds_;
    const double top = Curve->Evaluate(progress, from.Top, endBounds_.Top);
    const double left = Curve->Evaluate(progress, from.Left, endBounds_.Left);
    const double width = Curve->Evaluate(progress, from.Width, endBounds_.Width);
    const double height = Curve->Evaluate(progress, from.Height, endBounds_.Height);
    // Positions go down to whole points and sizes up, so a growing item is never cut short.
    ApplyRect(Rect{std::floor(left), std::floor(top), std::ceil(width), std::ceil(height)});
}

void MoveTask::EnableValues(std::initializer_list<quint64> keys)
{
    for (quint64 key : keys)
        animationKeys_ |= key & kKeyMask;
}

void MoveTask::DisableValues(std::initializer_list<quint64> keys)
{
    // Complementing the key and masking it clears just its bits: 0b1011 less KeyTop (2) leaves
    // 0b1001.
    for (quint64 key : keys)
        animationKeys_ &= ~key & kKeyMask;
}

void MoveTask::setKey(quint64 key, bool on)
{
    if (on)
        EnableValues({key});
    else
        DisableValues({key});
}

void MoveTask::SetDestination(const Rect& destination)
{
    const std::optional<Rect> present = CurrentRect();
    endBounds_ = destination;
    // The destination is stored and the keys cleared before the item check, so even when the item
    // is lost and this throws, they have already changed.
    animationKeys_ = 0;
    if (!present)
        throw NilObjectError(QStringLiteral("AnimationKit.MoveTask has lost its item."));
    // Only the edges that differ are animated. Going from (10, 20, 100, 50) to (10, 40, 100, 80)
    // sets KeyTop and KeyHeight.
    if (destination.Left != present->Left)
        EnableValues({KeyLeft});
    if (destination.Top != present->Top)
        EnableValues({KeyTop});
    if (destination.Width != present->Width)
        EnableValues({KeyWidth});
    if (destination.Height != present->Height)
        EnableValues({KeyHeight});
}

void MoveTask::SetDestination(const IntRect& destination)
{
    SetDestination(Rect{double(destination.Left), double(destination.Top), double(destination.Width),
                        double(destination.Height)});
}

std::optional<Rect> MoveTask::OriginalRect() const
{
    if (!startBounds_)
        return std::nullopt;
    return CloneRect(*startBounds_);
}

// The destination as integers; a NaN edge reads as 0.
qint64 MoveTask::Left() const { return toInt64(endBounds_.Left); }
qint64 MoveTask::Top() const { return toInt64(endBounds_.Top); }
qint64 MoveTask::Width() const { return toInt64(endBounds_.Width); }
qint64 MoveTask::Height() const { return toInt64(endBounds_.Height); }

void MoveTask::setLeft(qint64 value)
{
    // Setting an edge animates it even when the value equals the widget's present one.
    endBounds_.Left = double(value);
    EnableValues({KeyLeft});
}

void MoveTask::setTop(qint64 value)
{
    endBounds_.Top = double(value);
    EnableValues({KeyTop});
}

void MoveTask::setWidth(qint64 value)
{
    endBounds_.Width = double(value);
    EnableValues({KeyWidth});
}

void MoveTask::setHeight(qint64 value)
{
    endBounds_.Height = double(value);
    EnableValues({KeyHeight});
}

}  // namespace AnimationKit
