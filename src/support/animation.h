#pragma once

// The console's small animation library. One coordinator drives every running task from a single
// 10 ms timer on the user-interface thread; a task animates one item and is told by the coordinator
// when to draw a frame. Times are microseconds of qmk::clock(), durations given by callers seconds.

#include "platform/error.h"

#include <QPointF>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QObject;
class QTimer;

namespace AnimationKit {

QMK_DECLARE_ERROR(NilObjectError, qmk::Error);
QMK_DECLARE_ERROR(UnsupportedOperationError, qmk::Error);

struct Rect {
    double Left = 0;
    double Top = 0;
    double Width = 0;
    double Height = 0;
    bool operator==(const Rect&) const = default;
};

struct IntRect {
    qint64 Left = 0;
    qint64 Top = 0;
    qint64 Width = 0;
    qint64 Height = 0;
};

Rect CloneRect(const Rect& rect);

// A cubic Bezier easing curve from (0, 0) to (1, 1). Only the Y values of the inner points shape the
// result: the elapsed fraction is used directly as the curve parameter.
class Curve {
public:
    enum class Presets : qint64 {
        Linear = 0,
        EaseIn,
        EaseInBack,
        EaseInCirc,
        EaseInCubic,
        EaseInExpo,
        EaseInQuad,
        EaseInQuart,
        EaseInQuint,
        EaseInSine,
        EaseOut,
        EaseOutBack,
        EaseOutCirc,
        EaseOutCubic,
        EaseOutExpo,
        EaseOutQuad,
        EaseOutQuart,
        EaseOutQuint,
        EaseOutSine,
        EaseInOut,
        EaseInOutBack,
        EaseInOutCirc,
        EaseInOutCubic,
        EaseInOutExpo,
        EaseInOutQuad,
        EaseInOutQuart,
        EaseInOutQuint,
        EaseInOutSine,
    };

    Curve(float x1, float y1, float x2, float y2);
    Curve(const QPointF& c1, const QPointF& c2);
    virtual ~Curve() = default;

    // The value between startValue and endValue at elapsed fraction t (clamped to 0..1).
    double Evaluate(double t, double startValue, double endValue) const;
    // The curve mirrored through (0.5, 0.5); the inner points keep their order.
    std::shared_ptr<Curve> Reverse() const;

    const QPointF& C1() const { return c1_; }
    const QPointF& C2() const { return c2_; }

    // Null for a value outside the presets; every call makes a new curve.
    static std::shared_ptr<Curve> CreateFromPreset(Presets preset);
    static std::shared_ptr<Curve> CreateLinear();
    static std::shared_ptr<Curve> CreateEaseIn();
    static std::shared_ptr<Curve> CreateEaseOut();
    static std::shared_ptr<Curve> CreateEaseInOut();

protected:
    // Bernstein weights of the four control points, as functions of s = 1 - t.
    virtual double B0(double s) const;
    virtual double B1(double s) const;
    virtual double B2(double s) const;
    virtual double B3(double s) const;

private:
    QPointF c0_{0, 0};
    QPointF c1_;
    QPointF c2_;
    QPointF c3_{1, 1};
};

class Coordinator;

// One animation. A subclass decides when it is complete (Completed(time)) and what a frame does
// (by overriding the event hooks); the owner may attach handlers to the events the subclass leaves.
class Task : public std::enable_shared_from_this<Task> {
public:
    virtual ~Task() = default;

    virtual void Cancel();
    virtual bool Completed(double time);
    virtual double ElapsedTime(double time);
    // One frame; only a coordinator calls it.
    virtual void Perform(double time);
    // Hands the task to the shared coordinator.
    virtual void Run();
    virtual void Run(Coordinator* coordinator);

    bool Cancelled() const;
    // The animated item, held weakly: a task never keeps a window or control alive.
    QObject* Item() const;
    void setItem(QObject* item);
    double LastFrameTime() const { return lastFrameTime_; }
    bool Started() const { return lastFrameTime_ > 0; }
    const std::shared_ptr<Task>& NextTask() const { return nextTask_; }
    // Appends task at the end of the chain; null drops the whole chain behind this task.
    void setNextTask(std::shared_ptr<Task> task);

    // Handlers for the events a subclass does not handle itself; an empty one does nothing.
    std::function<void()> handleStarted;
    std::function<void(bool final, double time)> handlePerform;
    std::function<void()> handleCompleted;

protected:
    virtual void Event_Started();
    virtual void Event_Perform(bool final, double time);
    virtual void Event_Completed();

private:
    QPointer<QObject> item_;
    bool cancelled_ = false;
    double lastFrameTime_ = 0;
    double startTime_ = 0;
    std::shared_ptr<Task> nextTask_;
};

class Coordinator {
public:
    Coordinator();
    virtual ~Coordinator();
    Coordinator(const Coordinator&) = delete;
    Coordinator& operator=(const Coordinator&) = delete;

    virtual void AddTask(std::shared_ptr<Task> task);

    // The tick of the frame timer. Public so that tests can step frames with a fake clock.
    void Animator_Action();
    const QTimer& Animator() const { return *animator_; }
    const std::vector<std::shared_ptr<Task>>& Tasks() const { return tasks_; }

    qint64 FramesPerSecond = 60;

    std::function<void(const std::shared_ptr<Task>&)> handleTaskAdded;
    std::function<void(const std::shared_ptr<Task>&)> handleTaskRemoved;

private:
    double FramePeriod() const;
    std::size_t dropFailedTask(const std::shared_ptr<Task>& task, std::size_t index);

    std::unique_ptr<QTimer> animator_;
    std::vector<std::shared_ptr<Task>> tasks_;
    bool ticking_ = false;
};

// The coordinator every task runs on unless it is given another; made on first use, never destroyed.
Coordinator* SharedCoordinator();

}  // namespace AnimationKit
