#pragma once

#include "support/animation.h"

#include <initializer_list>
#include <optional>

class QWidget;

namespace AnimationKit {

// Moves and resizes one control or window from the bounds it has at the first frame to a destination,
// along Curve. Only the edges in the animated set are ever touched; the last frame puts them exactly on
// the destination.
class MoveTask : public Task {
public:
    enum : quint64 { KeyLeft = 1, KeyTop = 2, KeyWidth = 4, KeyHeight = 8 };

    // A window or a control; the destination starts as its present bounds, with no edge animated.
    explicit MoveTask(QWidget* item);

    bool Completed(double time) override;

    void EnableValues(std::initializer_list<quint64> keys);
    void DisableValues(std::initializer_list<quint64> keys);
    void SetDestination(const Rect& destination);
    void SetDestination(const IntRect& destination);
    // The bounds taken at the first frame; none before it.
    std::optional<Rect> OriginalRect() const;

    bool AnimateLeft() const { return (animationKeys_ & KeyLeft) != 0; }
    bool AnimateTop() const { return (animationKeys_ & KeyTop) != 0; }
    bool AnimateWidth() const { return (animationKeys_ & KeyWidth) != 0; }
    bool AnimateHeight() const { return (animationKeys_ & KeyHeight) != 0; }
    void setAnimateLeft(bool on) { setKey(KeyLeft, on); }
    void setAnimateTop(bool on) { setKey(KeyTop, on); }
    void setAnimateWidth(bool on) { setKey(KeyWidth, on); }
    void setAnimateHeight(bool on) { setKey(KeyHeight, on); }

    // The destination's edges. Writing one also animates that edge.
    qint64 Left() const;
    qint64 Top() const;
    qint64 Width() const;
    qint64 Height() const;
    void setLeft(qint64 value);
    void setTop(qint64 value);
    void setWidth(qint64 value);
    void setHeight(qint64 value);

    std::shared_ptr<AnimationKit::Curve> Curve;
    double DurationInSeconds = 1.0;

protected:
    void Event_Started() override;
    void Event_Perform(bool final, double time) override;

private:
    void setKey(quint64 key, bool on);
    void ApplyRect(const Rect& rect);
    std::optional<Rect> CurrentRect() const;
    QWidget* widgetItem() const;

    quint64 animationKeys_ = 0;
    Rect endBounds_;
    std::optional<Rect> startBounds_;
};

}  // namespace AnimationKit
