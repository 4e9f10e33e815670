#pragma once

#include "platform/error.h"

#include <QBasicTimer>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariant>
#include <QVariantHash>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

namespace qmk {

QMK_DECLARE_ERROR(TaskError, Error);

// One event on its way from a task's work to the user-interface thread.
struct TaskEvent {
    enum class Types : qint64 { Begin = 0, Finished = 1, UpdateUI = 2, Killed = 3, Failed = 4 };

    explicit TaskEvent(Types type) : Type(type) {}

    Types Type;
    QVariantHash Arguments;  // the map of an UpdateUI event, handed over without a copy
    ErrorReport Failure;     // what ended the work of a Failed event
    quint64 Generation = 0;  // the run that queued it
};

// A background task: its work (handlers.Run) runs on a thread of its own and talks to the user
// interface only through events, which are delivered on the thread that created the task, in the
// order they were queued.
//
// Stopping is cooperative. The work calls yield() at every loop pass; after stop() the next yield()
// throws, the run ends and Killed is delivered instead of Finished (also when the work got to its end
// without passing another stop point). A thread is never terminated. A work that raises an error
// ends with Failed.
//
// Deliveries: the first event queued while the queue is empty asks for one delivery on the owner's
// thread, which hands over everything queued until it finds the queue empty again. A delivery that
// runs out of time leaves the rest to a zero timer, so the window's timers and input come between
// two slices. Handlers never
// run under the queue's lock, and an error a handler raises goes to the last-chance handler without
// holding up the events behind it.
// Starting again waits for the previous run to end and drops every event it left undelivered, so a
// handler never sees a stale run's rows after the owner has reset its page for the new one.
//
// The task's destructor stops the run and waits for it (up to joinLimit()). An owner whose work
// reads its members must therefore destroy the task before those members: declare the task after
// them, or destroy it first in the owner's destructor.
class Task : public QObject {
    Q_OBJECT

public:
    using Pairs = std::initializer_list<std::pair<QString, QVariant>>;

    // Every handler receives the task. Run is called on the task's thread, the others on the thread
    // that created the task. An event without a handler is dropped. Bind them before start(): a run
    // keeps the Run handler it started with.
    struct Handlers {
        std::function<void(Task&)> Run;
        std::function<void(Task&)> Begin;
        std::function<void(Task&, const QVariantHash&)> UpdateUI;
        std::function<void(Task&)> Finished;
        std::function<void(Task&)> Killed;
        // A work that raised an error: the owner undoes what it set when it started the task. The
        // error goes to the last-chance handler afterwards, whether or not a handler is bound.
        std::function<void(Task&, const ErrorReport&)> Failed;
    };

    static constexpr std::chrono::milliseconds kDefaultJoinLimit{5000};

    // name: the owner's name for the task ("thrAuditDB"); error reports carry it.
    explicit Task(QString name, QObject* parent = nullptr);
    ~Task() override;

    Handlers handlers;

    const QString& name() const { return name_; }

    // Starts a new run. A run still going is stopped and waited for first; if it does not end within
    // joinLimit() a TaskError is raised and nothing starts.
    void start();
    // Starts a new run without waiting on this thread: a run still going is asked to stop, and the
    // new one starts once that run's end (Killed, Finished or Failed) has been delivered, right after
    // its handler; at once when no run is going or its end came already. `prepare` is called on this
    // thread just before the new run starts, so that what it binds (the Run handler and its inputs)
    // is as of that moment. A later call while one waits replaces its `prepare`; start() or stop()
    // meanwhile drops it. An error raised by a `prepare` called on a delivery goes to the last-chance
    // handler, as a handler's does.
    void startAfterStop(std::function<void()> prepare = {});
    // Asks the running work to end at its next yield(). Returns at once; Killed follows later.
    // Does nothing when no run is going.
    void stop();
    bool isRunning() const;

    // Applied at the next start(); the defaults are the platform's.
    void setPriority(QThread::Priority priority) { priority_ = priority; }
    void setStackSize(uint bytes) { stackSize_ = bytes; }

    // How long start() and the destructor wait for a stopped run to end.
    std::chrono::milliseconds joinLimit() const { return joinLimit_; }
    void setJoinLimit(std::chrono::milliseconds limit) { joinLimit_ = limit; }

    // Called by the work: queues the map for the UpdateUI handler. The map is handed over; the
    // poster keeps no reference to it.
    virtual void UpdateUI(QVariantHash map);
    // Builds a map from the pairs (a later pair replaces an earlier one with the same key), with a
    // stop point after each pair, and posts it through the map form, so that an override of the map
    // form sees these posts too. A subclass that overrides the map form adds `using Task::UpdateUI;`.
    void UpdateUI(Pairs pairs);

    // The stop point of the work. Throws a private stop signal when the run calling it was asked to
    // stop; the work must let it pass (a catch (...) that swallows it keeps the run going). Called on
    // any other thread than this task's own it does nothing.
    void yield();

protected:
    void timerEvent(QTimerEvent* event) override;

private slots:
    void InternalDispatchEvents();

private:
    struct Channel;
    struct RunState;

    static void threadBody(Task& task, RunState& run);
    static void InternalPushEvent(Channel& channel, TaskEvent event);
    // True when it was the end of the latest run.
    bool deliver(TaskEvent& event);
    void startWaiting();
    QString moduleFor(const char* event) const;

    const QString name_;
    const std::shared_ptr<Channel> channel_;  // shared with the threads of every run
    std::shared_ptr<RunState> run_;            // the latest run
    std::unique_ptr<QThread> thread_;          // the latest run's thread
    quint64 generation_ = 0;                   // the latest run's number, as this thread sees it
    QThread::Priority priority_ = QThread::InheritPriority;
    uint stackSize_ = 0;
    std::chrono::milliseconds joinLimit_ = kDefaultJoinLimit;
    QBasicTimer nextSlice_;  // the delivery after one that ran out of time
    bool ended_ = false;     // the latest run's end was delivered
    // startAfterStop() while a run was going: the start that waits for that run's end.
    bool startWaits_ = false;
    std::function<void()> prepareWaiting_;
    // From the start of a run until its end is delivered: what the run hands the window is added to it
    // meanwhile, and must not wait on the heap being given back.
    std::shared_ptr<const void> heapHold_;
};

}  // namespace qmk
