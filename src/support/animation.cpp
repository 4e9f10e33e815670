#include "support/animation.h"

#include "platform/services.h"

#include <QTimer>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>

namespace AnimationKit {

Rect CloneRect(const Rect& rect) { return rect; }

// ---- Curve ----

Curve::Curve(float x1, float y1, float x2, float y2)
    : Curve(QPointF(double(x1), double(y1)), QPointF(double(x2), double(y2)))
{
}

Curve::Curve(const QPointF& c1, const QPointF& c2) : c1_(c1), c2_(c2) {}

double Curve::B0(double s) const { return s * s * s; }
double Curve::B1(double s) const { return (1 - s) * (s * 3 * s); }
double Curve::B2(double s) const { return (1 - s) * (s * 3 * (1 - s)); }
double Curve::B3(double s) const { return (1 - s) * ((1 - s) * (1 - s)); }

double Curve::Evaluate(double t, double startValue, double endValue) const
{
    if (startValue == endValue)
        return startValue;
    t = std::max(std::min(t, 1.0), 0.0);
    const double s = 1 - t;
    double y = (B0(s) * c0_.y() + B1(s) * c1_.y()) + B2(s) * c2_.y();
    y = B3(s) * c3_.y() + y;
    return startValue + y * (endValue - startValue);
}

std::shared_ptr<Curve> Curve::Reverse() const
{
    return std::make_shared<Curve>(float(1 - c1_.x()), float(1 - c1_.y()), float(1 - c2_.x()),
                                   float(1 - c2_.y()));
}

std::shared_ptr<Curve> Curve::CreateFromPreset(Presets preset)
{
    // The inner control points as single-precision values, as the curves have always been built.
    static constexpr std::array<std::array<float, 4>, 28> points{{
        {0.25f, 0.25f, 0.75f, 0.75f},      // Linear
        {0.42f, 0.0f, 1.0f, 1.0f},         // EaseIn
        {0.6f, -0.28f, 0.735f, 0.045f},    // EaseInBack
        {0.6f, 0.04f, 0.98f, 0.335f},      // EaseInCirc
        {0.55f, 0.055f, 0.675f, 0.19f},    // EaseInCubic
        {0.95f, 0.05f, 0.795f, 0.035f},    // EaseInExpo
        {0.55f, 0.085f, 0.68f, 0.53f},     // EaseInQuad
        {0.895f, 0.03f, 0.685f, 0.22f},    // EaseInQuart
        {0.755f, 0.05f, 0.855f, 0.06f},    // EaseInQuint
        {0.47f, 0.0f, 0.745f, 0.715f},     // EaseInSine
        {0.0f, 0.0f, 0.58f, 1.0f},         // EaseOut
        {0.175f, 0.885f, 0.32f, 1.275f},   // EaseOutBack
        {0.075f, 0.82f, 0.165f, 1.0f},     // EaseOutCirc
        {0.215f, 0.61f, 0.355f, 1.0f},     // EaseOutCubic
        {0.19f, 1.0f, 0.22f, 1.0f},        // EaseOutExpo
        {0.25f, 0.46f, 0.45f, 0.94f},      // EaseOutQuad
        {0.165f, 0.84f, 0.44f, 1.0f},      // EaseOutQuart
        {0.23f, 1.0f, 0.32f, 1.0f},        // EaseOutQuint
        {0.39f, 0.575f, 0.565f, 1.0f},     // EaseOutSine
        {0.42f, 0.0f, 0.58f, 1.0f},        // EaseInOut
        {0.68f, -0.55f, 0.265f, 1.55f},    // EaseInOutBack
        {0.785f, 0.135f, 0.15f, 0.86f},    // EaseInOutCirc
        {0.645f, 0.045f, 0.355f, 1.0f},    // EaseInOutCubic
        {1.0f, 0.0f, 0.0f, 1.0f},          // EaseInOutExpo
        {0.455f, 0.03f, 0.515f, 0.955f},   // EaseInOutQuad
        {0.77f, 0.0f, 0.175f, 1.0f},       // EaseInOutQuart
        {0.86f, 0.0f, 0.07f, 1.0f},        // EaseInOutQuint
        {0.445f, 0.05f, 0.55f, 0.95f},     // EaseInOutSine
    }};
    const auto index = static_cast<qint64>(preset);
    if (index < 0 || index >= static_cast<qint64>(points.size()))
        return nullptr;
    const auto& p = points[static_cast<std::size_t>(index)];
    return std::make_shared<Curve>(p[0], p[1], p[2], p[3]);
}

std::shared_ptr<Curve> Curve::CreateLinear() { return CreateFromPreset(Presets::Linear); }
std::shared_ptr<Curve> Curve::CreateEaseIn() { return CreateFromPreset(Presets::EaseIn); }
std::shared_ptr<Curve> Curve::CreateEaseOut() { return CreateFromPreset(Presets::EaseOut); }
std::shared_ptr<Curve> Curve::CreateEaseInOut() { return CreateFromPreset(Presets::EaseInOut); }

// ---- Task ----

void Task::Cancel() { cancelled_ = true; }

bool Task::Completed(double)
{
    throw UnsupportedOperationError(
        QStringLiteral("Subclasses of AnimationKit.Task must override the Completed method."));
}

double Task::ElapsedTime(double time) { return time - startTime_; }

void Task::Perform(double time)
{
    if (!Item())
        return;
    if (!Started()) {
        // The handler sees the start time of before the first frame.
        Event_Started();
        startTime_ = time;
    }
    lastFrameTime_ = time;
    const bool final = Completed(time);
    Event_Perform(final, time);
    if (final)
        Event_Completed();
}

void Task::Run() { Run(SharedCoordinator()); }

void Task::Run(Coordinator* coordinator)
{
    if (!coordinator)
        throw NilObjectError(QStringLiteral("A task needs a coordinator to run on."));
    coordinator->AddTask(shared_from_this());
}

bool Task::Cancelled() const { return cancelled_ || !Item(); }

QObject* Task::Item() const { return item_.data(); }

void Task::setItem(QObject* item) { item_ = item; }

void Task::setNextTask(std::shared_ptr<Task> task)
{
    if (!task) {
        nextTask_.reset();
        return;
    }
    // A chain that came back to one of its own tasks would be re-run by the coordinator forever and
    // would make every later append walk without end, so such a link is refused.
    std::unordered_set<const Task*> chain;
    for (const Task* t = this; t; t = t->nextTask_.get())
        chain.insert(t);
    for (const Task* t = task.get(); t; t = t->nextTask_.get()) {
        if (chain.contains(t))
            throw UnsupportedOperationError(
                QStringLiteral("A task cannot follow itself in its own chain of tasks."));
    }
    Task* last = this;
    while (last->nextTask_)
        last = last->nextTask_.get();
    last->nextTask_ = std::move(task);
}

void Task::Event_Started()
{
    if (handleStarted)
        handleStarted();
}

void Task::Event_Perform(bool final, double time)
{
    if (handlePerform)
        handlePerform(final, time);
}

void Task::Event_Completed()
{
    if (handleCompleted)
        handleCompleted();
}

// ---- Coordinator ----

Coordinator::Coordinator() : animator_(std::make_unique<QTimer>())
{
    animator_->setInterval(10);
    animator_->setSingleShot(false);
    QObject::connect(animator_.get(), &QTimer::timeout,
                     qmk::guard(QStringLiteral("AnimationKit.Coordinator.Animator_Action"),
                                [this] { Animator_Action(); }));
}

Coordinator::~Coordinator() = default;

double Coordinator::FramePeriod() const
{
    if (FramesPerSecond == 0)
        return std::numeric_limits<double>::infinity();
    return 1000000.0 / static_cast<double>(FramesPerSecond);
}

void Coordinator::AddTask(std::shared_ptr<Task> task)
{
    // A null entry would fail at every tick while keeping the timer running.
    if (!task)
        throw NilObjectError(QStringLiteral("AnimationKit.Coordinator.AddTask was given no task."));
    tasks_.push_back(task);
    if (handleTaskAdded)
        handleTaskAdded(task);
    if (!animator_->isActive())
        animator_->start();
}

// Takes every entry of a task whose frame failed out of the list and returns how many of them stood
// before index, so the caller can keep its place.
std::size_t Coordinator::dropFailedTask(const std::shared_ptr<Task>& task, std::size_t index)
{
    std::size_t before = 0;
    for (std::size_t i = tasks_.size(); i-- > 0;) {
        if (tasks_[i] == task) {
            if (i < index)
                ++before;
            tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return before;
}

void Coordinator::Animator_Action()
{
    static const QString kModule = QStringLiteral("AnimationKit.Coordinator.Animator_Action");
    // The error dialog waits in a nested event loop, where this timer goes on firing. A tick inside
    // a tick would change the list under the one in progress; the frames resume once it is done.
    if (ticking_)
        return;
    ticking_ = true;
    struct EndOfTick {
        bool& ticking;
        ~EndOfTick() { ticking = false; }
    } endOfTick{ticking_};
    std::vector<std::shared_ptr<Task>> removed;
    std::vector<std::shared_ptr<Task>> chained;

    for (std::size_t i = tasks_.size(); i-- > 0;) {
        if (tasks_[i]->Cancelled()) {
            removed.push_back(tasks_[i]);
            tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    const double now = qmk::clock().microseconds();

    // A task whose frame raises leaves at once, its error reported a single time; left in the list it
    // would raise the same error at every tick.
    auto fail = [&](const std::shared_ptr<Task>& task, std::size_t index) {
        qmk::reportUnhandled(qmk::describeCurrentException(kModule));
        removed.push_back(task);
        return dropFailedTask(task, index);
    };

    // The length is read again at every step: a task added by an event handler is visited too.
    for (std::size_t i = 0; i < tasks_.size();) {
        const std::shared_ptr<Task> task = tasks_[i];
        try {
            if (task->Completed(now) || now - task->LastFrameTime() >= FramePeriod())
                task->Perform(now);
        } catch (...) {
            i -= fail(task, i);
            continue;
        }
        ++i;
    }

    for (std::size_t i = tasks_.size(); i-- > 0;) {
        const std::shared_ptr<Task> task = tasks_[i];
        bool done = false;
        try {
            done = task->Completed(now);
        } catch (...) {
            i -= fail(task, i);
            continue;
        }
        if (!done)
            continue;
        removed.push_back(task);
        tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(i));
        if (const std::shared_ptr<Task> next = task->NextTask()) {
            AddTask(next);
            chained.push_back(next);
        }
    }

    if (tasks_.empty())
        animator_->stop();

    if (handleTaskRemoved) {
        for (const auto& task : removed)
            handleTaskRemoved(task);
    }
    if (handleTaskAdded) {
        for (const auto& task : chained)
            handleTaskAdded(task);
    }
}

Coordinator* SharedCoordinator()
{
    // Never destroyed: tasks may still be running while the program ends.
    static Coordinator* const shared = new Coordinator;
    return shared;
}

}  // namespace AnimationKit
