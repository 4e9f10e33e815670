#include "audit/task.h"

#include "platform/releaser.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTimerEvent>

#include <atomic>
#include <deque>

namespace qmk {

// The queue and what the threads of every run need to reach it. It outlives the task when a run
// had to be left behind (see the destructor), so a late push finds it still there.
struct Task::Channel {
    QMutex lock;
    std::deque<TaskEvent> events;
    bool drainPending = false;    // a delivery is queued on the owner's thread or running there
    Task* receiver = nullptr;     // null once the task is gone: pushes are then dropped
    quint64 generation = 0;       // the latest run's number
};

struct Task::RunState {
    std::shared_ptr<Channel> channel;
    quint64 generation = 0;
    std::function<void(Task&)> work;
    QString module;
    std::atomic<bool> stopRequested{false};
};

namespace {

// How long one delivery may hold the user-interface thread before it lets the event loop turn. A
// handler may take a good part of the window's budget by itself (a long list laid out), so a slice
// leaves room for one.
constexpr qint64 kDeliverySliceMs = 10;

// Thrown by yield() after a stop request. Deliberately outside the Error and std::exception
// hierarchies, so that the work's own error handling does not take it for a failure.
struct StopRequest {};

// The run whose work is executing on this thread, if any.
thread_local const void* currentRun = nullptr;

class TaskThread final : public QThread {
public:
    explicit TaskThread(std::function<void()> body) : body_(std::move(body)) {}
    // Only destroyed once wait() has seen the thread end. That wait synchronises inside Qt, where a
    // race detector cannot follow it; the flag states the same order where it can.
    ~TaskThread() override { (void)ended_.load(std::memory_order_acquire); }

protected:
    void run() override
    {
        body_();
        ended_.store(true, std::memory_order_release);
    }

private:
    const std::function<void()> body_;
    std::atomic<bool> ended_{false};
};

}  // namespace

Task::Task(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)), channel_(std::make_shared<Channel>())
{
    channel_->receiver = this;
}

Task::~Task()
{
    {
        QMutexLocker lock(&channel_->lock);
        channel_->receiver = nullptr;
        channel_->events.clear();
    }
    stop();
    if (thread_ && !thread_->wait(QDeadlineTimer(joinLimit_))) {
        // The work ignores its stop points. Terminating it could leave locks and files half-done,
        // so it is left to end by itself; its thread object goes when it does.
        qWarning("Task %s did not stop within %lld ms; its thread is left to finish alone",
                 qUtf8Printable(name_), static_cast<long long>(joinLimit_.count()));
        QThread* orphan = thread_.release();
        connect(orphan, &QThread::finished, orphan, &QObject::deleteLater);
        if (orphan->isFinished())
            orphan->deleteLater();
    }
}

void Task::start()
{
    startWaits_ = false;
    prepareWaiting_ = nullptr;
    if (thread_) {
        stop();
        if (!thread_->wait(QDeadlineTimer(joinLimit_)))
            throw TaskError(QStringLiteral("The task %1 could not be started again: its previous run "
                                           "did not stop within %2 ms.")
                                .arg(name_)
                                .arg(joinLimit_.count()));
        thread_.reset();
    }
    {
        QMutexLocker lock(&channel_->lock);
        generation_ = ++channel_->generation;
    }
    auto run = std::make_shared<RunState>();
    run->channel = channel_;
    run->generation = generation_;
    run->work = handlers.Run;
    run->module = QStringLiteral("Task.") + name_;
    run_ = run;
    ended_ = false;
    heapHold_ = holdHeapReturn();
    thread_ = std::make_unique<TaskThread>([this, run] { threadBody(*this, *run); });
    thread_->setObjectName(name_);
    if (stackSize_ != 0)
        thread_->setStackSize(stackSize_);
    thread_->start(priority_);
}

void Task::startAfterStop(std::function<void()> prepare)
{
    if (!thread_ || ended_ || thread_->isFinished()) {
        // Nothing to wait for: what is left of a run whose end came is the return from its work.
        if (prepare)
            prepare();
        start();
        return;
    }
    stop();
    startWaits_ = true;
    prepareWaiting_ = std::move(prepare);
}

void Task::startWaiting()
{
    const std::function<void()> prepare = std::move(prepareWaiting_);
    startWaits_ = false;
    prepareWaiting_ = nullptr;
    guarded(moduleFor("Start"), [&] {
        if (prepare)
            prepare();
        start();
    });
}

void Task::stop()
{
    startWaits_ = false;
    prepareWaiting_ = nullptr;
    if (run_)
        run_->stopRequested.store(true, std::memory_order_release);
}

bool Task::isRunning() const
{
    return thread_ && !thread_->isFinished();
}

void Task::threadBody(Task& task, RunState& run)
{
    currentRun = &run;
    auto make = [&run](TaskEvent::Types type) {
        TaskEvent event(type);
        event.Generation = run.generation;
        return event;
    };
    // Nothing may leave a thread's body: an exception there ends the process.
    try {
        InternalPushEvent(*run.channel, make(TaskEvent::Types::Begin));
        try {
            if (run.work)
                run.work(task);
            // A run that was asked to stop counts as killed even when its work got to the end first,
            // so that an owner that stopped a task never sees it finish afterwards.
            InternalPushEvent(*run.channel, make(run.stopRequested.load(std::memory_order_acquire)
                                                      ? TaskEvent::Types::Killed
                                                      : TaskEvent::Types::Finished));
        } catch (const StopRequest&) {
            InternalPushEvent(*run.channel, make(TaskEvent::Types::Killed));
        } catch (...) {
            TaskEvent failed = make(TaskEvent::Types::Failed);
            failed.Failure = describeCurrentException(run.module);
            InternalPushEvent(*run.channel, std::move(failed));
        }
    } catch (...) {
        // Out of memory while queueing: the owner cannot be told anything more.
    }
    currentRun = nullptr;
}

void Task::UpdateUI(QVariantHash map)
{
    TaskEvent event(TaskEvent::Types::UpdateUI);
    event.Arguments = std::move(map);
    const auto* run = static_cast<const RunState*>(currentRun);
    if (run && run->channel == channel_) {
        event.Generation = run->generation;
    } else {
        QMutexLocker lock(&channel_->lock);
        event.Generation = channel_->generation;
    }
    InternalPushEvent(*channel_, std::move(event));
}

void Task::UpdateUI(Pairs pairs)
{
    QVariantHash map;
    map.reserve(static_cast<qsizetype>(pairs.size()));
    for (const auto& [key, value] : pairs) {
        map.insert(key, value);
        yield();
    }
    UpdateUI(std::move(map));
}

void Task::yield()
{
    const auto* run = static_cast<const RunState*>(currentRun);
    if (run && run->channel == channel_ && run->stopRequested.load(std::memory_order_acquire))
        throw StopRequest{};
}

void Task::InternalPushEvent(Channel& channel, TaskEvent event)
{
    QMutexLocker lock(&channel.lock);
    if (!channel.receiver)
        return;
    channel.events.push_back(std::move(event));
    // Only the push into an idle queue asks for a delivery: the one already on its way takes every
    // event queued before it finds the queue empty.
    if (!channel.drainPending) {
        channel.drainPending = true;
        QMetaObject::invokeMethod(channel.receiver, "InternalDispatchEvents", Qt::QueuedConnection);
    }
}

void Task::InternalDispatchEvents()
{
    // A handler may destroy its owner and this task with it.
    const QPointer<Task> alive(this);
    const std::shared_ptr<Channel> channel = channel_;
    std::deque<TaskEvent> batch;
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        {
            // Taking everything queued at once keeps the work from contending for the lock with
            // every single delivery.
            QMutexLocker lock(&channel->lock);
            if (channel->events.empty() || !alive) {
                channel->drainPending = false;
                return;
            }
            batch.swap(channel->events);
        }
        // Never under the lock: a handler may take its time, and the work must not wait for it.
        while (!batch.empty() && alive) {
            TaskEvent event = std::move(batch.front());
            batch.pop_front();
            // A start that waited for this end comes right after its handler, before anything the
            // ended run left behind it (which the start drops).
            if (deliver(event) && alive && startWaits_)
                startWaiting();
            // A fast work must not hold the user interface: past the slice, what is left goes back to
            // the head of the queue and the next delivery comes after the event loop has turned.
            if (alive && slice.hasExpired(kDeliverySliceMs)) {
                QMutexLocker lock(&channel->lock);
                while (!batch.empty()) {
                    channel->events.push_front(std::move(batch.back()));
                    batch.pop_back();
                }
                if (channel->events.empty()) {
                    channel->drainPending = false;
                } else {
                    // Not a posted call: every posted event of a pass of the event loop goes before
                    // any timer, so the next slice would follow this one before the window's timers
                    // had their turn. A timer due now waits for those due before it.
                    nextSlice_.start(0, Qt::PreciseTimer, this);
                }
                return;
            }
        }
    }
}

void Task::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != nextSlice_.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    nextSlice_.stop();
    InternalDispatchEvents();
}

bool Task::deliver(TaskEvent& event)
{
    using T = TaskEvent::Types;
    if (event.Generation != generation_) {
        // A run that was replaced has nothing more to say to the owner, but an error it raised is
        // still an error.
        if (event.Type == T::Failed)
            reportUnhandled(event.Failure);
        return false;
    }
    const bool end = event.Type == T::Finished || event.Type == T::Killed || event.Type == T::Failed;
    if (end) {
        heapHold_.reset();
        ended_ = true;
    }
    switch (event.Type) {
    case T::Begin:
        if (handlers.Begin)
            guarded(moduleFor("Begin"), [&] { handlers.Begin(*this); });
        break;
    case T::UpdateUI:
        if (handlers.UpdateUI)
            guarded(moduleFor("UpdateUI"), [&] { handlers.UpdateUI(*this, event.Arguments); });
        break;
    case T::Finished:
        if (handlers.Finished)
            guarded(moduleFor("Finished"), [&] { handlers.Finished(*this); });
        break;
    case T::Killed:
        if (handlers.Killed)
            guarded(moduleFor("Killed"), [&] { handlers.Killed(*this); });
        break;
    case T::Failed:
        if (handlers.Failed)
            guarded(moduleFor("Failed"), [&] { handlers.Failed(*this, event.Failure); });
        reportUnhandled(event.Failure);
        break;
    }
    return end;
}

QString Task::moduleFor(const char* event) const
{
    return QStringLiteral("Task.%1_%2").arg(name_, QLatin1String(event));
}

}  // namespace qmk
