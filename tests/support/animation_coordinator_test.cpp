/*
 * Tests the animation coordinator and its tasks: adding and removing, frame pacing, completion,
 * chaining, errors and the shared coordinator. A task run on a coordinator gets a started event,
 * frames through handlePerform, a final frame once Completed holds, then a completed event before
 * it is removed; a task whose item is gone or that was cancelled leaves with no frames. Ticks run
 * by moving the fake clock on and calling Animator_Action directly, except where the real timer is
 * under test. The fixture's coordinator logs added and removed tasks into the same list the probes
 * write to, so one list shows the whole order of events.
 */
#include "support/animation.h"

#include "common/test_support.h"

#include <QObject>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace qmk::test {
// The default last-chance hook, which gathers errors for takeUnhandledErrors; the nested-tick test
// puts it back after installing its own.
void recordUnhandledError(const ErrorReport& report);
}

using AnimationKit::Coordinator;
using AnimationKit::Task;

namespace {

// A task that is complete once its duration has run out and writes every event it sees to a log.
class ProbeTask : public Task {
public:
    // Duration is kept in microseconds to compare with ElapsedTime, and origin is the fake clock
    // at construction, so logged frame times are milliseconds since the probe was made, as in "a
    // frame 17".
    ProbeTask(QString name, double durationMs, QObject* item, QStringList* log)
        : name(std::move(name)), durationUs(durationMs * 1000), log_(log)
    {
        setItem(item);
        handleStarted = [this] { log_->append(this->name + " started"); };
        handlePerform = [this](bool final, double time) {
            log_->append(QStringLiteral("%1 frame %2%3")
                             .arg(this->name)
                             .arg((time - origin) / 1000.0)
                             .arg(final ? QStringLiteral(" final") : QString()));
        };
        handleCompleted = [this] { log_->append(this->name + " completed"); };
    }
    bool Completed(double time) override { return ElapsedTime(time) >= durationUs; }

    QString name;
    double durationUs;
    double origin = qmk::test::fakeClock().micros;

private:
    QStringList* log_;
};

// A task that never overrides the completion test.
class PlainTask : public Task {};

class AnimationCoordinator : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both hooks name tasks through nameOf, so any task that is not a probe shows as "?".
        coordinator.handleTaskAdded = [this](const std::shared_ptr<Task>& t) { log.append("added " + nameOf(t)); };
        coordinator.handleTaskRemoved = [this](const std::shared_ptr<Task>& t) {
            log.append("removed " + nameOf(t));
        };
    }

    static QString nameOf(const std::shared_ptr<Task>& t)
    {
        auto* probe = dynamic_cast<ProbeTask*>(t.get());
        return probe ? probe->name : QStringLiteral("?");
    }

    std::shared_ptr<ProbeTask> probe(const QString& name, double durationMs, QObject* it = nullptr)
    {
        // Tasks default to the fixture's item so they are not dropped for want of one.
        return std::make_shared<ProbeTask>(name, durationMs, it ? it : &item, &log);
    }

    // Moves the fake clock on and lets the coordinator's timer fire once.
    void tickAfter(double ms)
    {
        qmk::test::fakeClock().advanceMs(ms);
        coordinator.Animator_Action();
    }

    // Owned by the fixture, so tasks given it keep a live item for the whole test.
    QObject item;
    QStringList log;
    Coordinator coordinator;
};

}  // namespace

TEST_F(AnimationCoordinator, FramesAreCappedAtTheFrameRateExceptTheFinalOne)
{
    auto task = probe("a", 50);
    task->Run(&coordinator);
    // Run adds the task and starts the coordinator's 10 ms timer.
    EXPECT_TRUE(coordinator.Animator().isActive());
    EXPECT_EQ(coordinator.Animator().interval(), 10);
    tickAfter(0);   // first frame at the first tick
    tickAfter(10);  // 10 ms since the last frame: none
    tickAfter(7);   // 17 ms: a frame
    tickAfter(10);
    tickAfter(7);   // 34 ms
    tickAfter(10);
    tickAfter(6);   // 50 ms: the final frame, though only 16 ms after the last one
    EXPECT_EQ(log, QStringList({"added a", "a started", "a frame 0", "a frame 17", "a frame 34",
                                "a frame 50 final", "a completed", "removed a"}));
    // With no tasks left the timer stops.
    EXPECT_FALSE(coordinator.Animator().isActive());
    EXPECT_TRUE(coordinator.Tasks().empty());

    // The timer starts again with the next task.
    probe("b", 0)->Run(&coordinator);
    EXPECT_TRUE(coordinator.Animator().isActive());
}

TEST_F(AnimationCoordinator, TaskCompleteFromTheStartGetsOneFrame)
{
    // A zero duration is complete at the first tick, which gives the only frame, marked final.
    probe("a", 0)->Run(&coordinator);
    tickAfter(5);
    EXPECT_EQ(log, QStringList({"added a", "a started", "a frame 5 final", "a completed", "removed a"}));
}

TEST_F(AnimationCoordinator, TasksWithoutItemOrCancelledAreDroppedWithoutFrames)
{
    auto cancelled = probe("cancelled", 100);
    cancelled->Run(&coordinator);
    cancelled->Cancel();
    auto orphan = probe("orphan", 100);
    orphan->setItem(nullptr);
    orphan->Run(&coordinator);
    tickAfter(10);
    // Both leave with no started or frame events; the expected order removes the orphan first.
    EXPECT_EQ(log, QStringList({"added cancelled", "added orphan", "removed orphan", "removed cancelled"}));
    EXPECT_FALSE(coordinator.Animator().isActive());
}

TEST_F(AnimationCoordinator, TaskWhoseItemGoesAwayGetsNoFinalFrame)
{
    auto item2 = std::make_unique<QObject>();
    probe("a", 100, item2.get())->Run(&coordinator);
    tickAfter(0);
    // The item is destroyed between ticks; the next tick drops the task with no final frame and no
    // completed event.
    item2.reset();
    tickAfter(200);
    EXPECT_EQ(log, QStringList({"added a", "a started", "a frame 0", "removed a"}));
}

TEST_F(AnimationCoordinator, ZeroFramesPerSecondLeavesOnlyTheFinalFrame)
{
    // With no frame rate only the first and the final frames are drawn: at 10 ms, then at 50 ms
    // once 40 ms have passed since the start.
    coordinator.FramesPerSecond = 0;
    probe("a", 40)->Run(&coordinator);
    for (int i = 0; i < 6; ++i)
        tickAfter(10);
    // The first tick sees a start time of 0 and so a complete task: that gives the first frame.
    EXPECT_EQ(log, QStringList({"added a", "a started", "a frame 10", "a frame 50 final", "a completed",
                                "removed a"}));
}

TEST_F(AnimationCoordinator, ChainedTasksFollowOneAnother)
{
    auto first = probe("1", 20);
    auto second = probe("2", 20);
    auto third = probe("3", 0);
    first->setNextTask(second);
    first->setNextTask(third);  // appended behind the second, not in its place
    EXPECT_EQ(first->NextTask(), second);
    EXPECT_EQ(second->NextTask(), third);

    first->Run(&coordinator);
    tickAfter(0);
    tickAfter(20);
    // mid(3) skips "added 1", "1 started" and "1 frame 0"; the expected log has "added 2" both
    // before and after "removed 1".
    EXPECT_EQ(log.mid(3), QStringList({"1 frame 20 final", "1 completed", "added 2", "removed 1", "added 2"}));
    log.clear();
    for (int i = 0; i < 4; ++i)
        tickAfter(10);
    // Task 2 starts at 30 ms after it was made and ends 20 ms later at 50; task 3, with zero
    // duration, takes its only frame at 60.
    EXPECT_EQ(log, QStringList({"2 started", "2 frame 30", "2 frame 50 final", "2 completed", "added 3",
                                "removed 2", "added 3", "3 started", "3 frame 60 final", "3 completed",
                                "removed 3"}));
    EXPECT_FALSE(coordinator.Animator().isActive());

    // Passing null unlinks the rest of the chain.
    first->setNextTask(nullptr);
    EXPECT_EQ(first->NextTask(), nullptr);
}

TEST_F(AnimationCoordinator, ChainThatWouldComeBackToItselfIsRefused)
{
    auto a = probe("a", 0);
    auto b = probe("b", 0);
    auto c = probe("c", 0);
    a->setNextTask(b);
    b->setNextTask(c);
    // Each call throws because the chain would loop: a onto itself, c back to a, and c appended
    // behind a chain that already ends in c.
    EXPECT_THROW(a->setNextTask(a), AnimationKit::UnsupportedOperationError);
    EXPECT_THROW(c->setNextTask(a), AnimationKit::UnsupportedOperationError);
    EXPECT_THROW(a->setNextTask(c), AnimationKit::UnsupportedOperationError);
    // The refused calls leave c at the end of the chain.
    EXPECT_EQ(c->NextTask(), nullptr);

    // A chain run to its end stops there.
    a->Run(&coordinator);
    for (int i = 0; i < 6; ++i)
        tickAfter(10);
    EXPECT_TRUE(coordinator.Tasks().empty());
    EXPECT_EQ(log.count("a completed") + log.count("b completed") + log.count("c completed"), 3);
}

TEST_F(AnimationCoordinator, TaskAddedDuringTheFramePassIsVisitedInTheSameTick)
{
    auto late = probe("late", 0);
    auto a = probe("a", 100);
    // late is run from inside a's started event, during the frame pass.
    a->handleStarted = [&] { late->Run(&coordinator); };
    a->Run(&coordinator);
    tickAfter(0);
    // late is added at once and, in the same tick, starts, takes its single final frame and
    // leaves, while a stays on.
    EXPECT_EQ(log, QStringList({"added a", "added late", "a frame 0", "late started", "late frame 0 final",
                                "late completed", "removed late"}));
}

TEST_F(AnimationCoordinator, TaskRunAgainAfterItEndedCompletesAtOnce)
{
    auto a = probe("a", 20);
    a->Run(&coordinator);
    tickAfter(0);
    tickAfter(20);
    log.clear();
    // The task keeps its earlier start: at 30 ms it is past its 20 ms, so the rerun gets no
    // started event and ends on the first tick.
    a->Run(&coordinator);
    tickAfter(10);
    EXPECT_EQ(log, QStringList({"added a", "a frame 30 final", "a completed", "removed a"}));
}

TEST_F(AnimationCoordinator, FailingTaskLeavesAndItsErrorIsReportedOnce)
{
    // PlainTask uses the base Completed, which throws on the first tick.
    auto plain = std::make_shared<PlainTask>();
    plain->setItem(&item);
    plain->Run(&coordinator);
    auto raising = probe("raising", 100);
    raising->handlePerform = [](bool, double) { throw qmk::Error("frame failed"); };
    raising->Run(&coordinator);
    auto healthy = probe("healthy", 30);
    healthy->Run(&coordinator);

    for (int i = 0; i < 5; ++i)
        tickAfter(10);

    const QList<qmk::ErrorReport> errors = qmk::test::takeUnhandledErrors();
    // One report for each failing task, in the order they were run; each task leaves after its
    // first failure.
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0].typeName, "UnsupportedOperationError");
    EXPECT_EQ(errors[0].message, "Subclasses of AnimationKit.Task must override the Completed method.");
    EXPECT_EQ(errors[1].message, "frame failed");
    // The healthy task ran on in the very tick the others failed in, and to its end.
    EXPECT_TRUE(log.contains("healthy frame 10"));
    EXPECT_TRUE(log.contains("healthy frame 40 final"));
    EXPECT_TRUE(log.contains("removed ?"));
    EXPECT_TRUE(log.contains("removed raising"));
    EXPECT_TRUE(coordinator.Tasks().empty());
    EXPECT_FALSE(coordinator.Animator().isActive());
}

// Passes its first frame, then fails every completion test.
class FlakyTask : public Task {
public:
    // Returns false for the first two calls and throws from the third on.
    bool Completed(double) override
    {
        if (++calls > 2)
            throw qmk::Error("lost its way");
        return false;
    }
    int calls = 0;
};

TEST_F(AnimationCoordinator, TimerFiringWhileAnErrorIsShownLeavesTheTickInProgressAlone)
{
    auto instant = probe("instant", 0);
    instant->Run(&coordinator);
    auto flaky = std::make_shared<FlakyTask>();
    flaky->setItem(&item);
    flaky->Run(&coordinator);

    // The error dialog waits in a nested event loop, where the frame timer goes on firing.
    QList<qmk::ErrorReport> errors;
    // On the first error the hook runs a nested tick, as a dialog's event loop would let the timer
    // do.
    qmk::setLastChanceHook([&](const qmk::ErrorReport& report) {
        errors.append(report);
        if (errors.size() == 1)
            tickAfter(10);
    });
    tickAfter(10);
    qmk::setLastChanceHook(&qmk::test::recordUnhandledError);

    // The nested tick adds no second error, and the instant task completes and leaves only once.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].message, "lost its way");
    EXPECT_EQ(log.count("instant completed"), 1);
    EXPECT_EQ(log.count("removed instant"), 1);
    EXPECT_TRUE(coordinator.Tasks().empty());
    EXPECT_FALSE(coordinator.Animator().isActive());
}

TEST_F(AnimationCoordinator, FailureInTheFiringTimerIsCaughtToo)
{
    // Driven by the real timer: the error must not escape the timer's action.
    auto raising = probe("raising", 1000);
    // The started event throws; qWaitFor spins the event loop so the coordinator's own timer
    // drives the ticks, for up to 2000 ms.
    raising->handleStarted = [] { throw qmk::Error("start failed"); };
    raising->Run(&coordinator);
    EXPECT_TRUE(QTest::qWaitFor([&] { return coordinator.Tasks().empty(); }, 2000));
    EXPECT_EQ(qmk::test::takeUnhandledErrors().size(), 1);
}

TEST_F(AnimationCoordinator, NilArgumentsAreRefused)
{
    // A null coordinator or task throws NilObjectError and adds nothing, so the timer never
    // starts.
    EXPECT_THROW(probe("a", 0)->Run(nullptr), AnimationKit::NilObjectError);
    EXPECT_THROW(coordinator.AddTask(nullptr), AnimationKit::NilObjectError);
    EXPECT_TRUE(coordinator.Tasks().empty());
    EXPECT_FALSE(coordinator.Animator().isActive());
}

TEST(AnimationSharedCoordinator, RunWithoutCoordinatorUsesTheSharedOne)
{
    Coordinator* shared = AnimationKit::SharedCoordinator();
    EXPECT_EQ(shared, AnimationKit::SharedCoordinator());
    QObject item;
    QStringList log;
    auto task = std::make_shared<ProbeTask>("a", 0, &item, &log);
    // Run with no coordinator adds the task to the shared one.
    task->Run();
    EXPECT_EQ(shared->Tasks().back(), task);
    shared->Animator_Action();
    // The expected log holds only the task's own events, as this test sets no add or remove hooks.
    EXPECT_EQ(log, QStringList({"a started", QStringLiteral("a frame 0 final"), "a completed"}));
}
