/*
 * Tests MoveTask, which moves and resizes a widget or window toward a destination rectangle frame
 * by frame once Run hands it to a Coordinator. The fixture places a child control at (10, 20, 100,
 * 50) inside a window. move builds a task for that control with a duration in seconds. tickAfter
 * advances the fake clock and then runs one Animator_Action pass, so each tick is one frame at a
 * known elapsed time. The cases pin down frame rounding, overshooting curves, which edges are
 * animated, zero and empty runs, and how a missing curve or a lost or unsuitable item is reported.
 */
#include "support/animationmove.h"

#include "common/test_support.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using AnimationKit::Coordinator;
using AnimationKit::Curve;
using AnimationKit::MoveTask;
using AnimationKit::Rect;

namespace {

// y = t exactly, so the frames' values can be worked out by hand.
class StraightCurve : public Curve {
public:
    StraightCurve() : Curve(0.f, 0.f, 1.f, 1.f) {}

protected:
    double B1(double) const override { return 0; }
    double B2(double) const override { return 0; }
    double B3(double s) const override { return 1 - s; }
};

class AnimationMove : public ::testing::Test {
protected:
    void SetUp() override
    {
        control = new QWidget(&window);
        control->setGeometry(10, 20, 100, 50);
    }

    // Only the duration is set here; each test sets the curve and the destination itself, since
    // the set of animated edges follows the destination.
    std::shared_ptr<MoveTask> move(double seconds)
    {
        auto task = std::make_shared<MoveTask>(control);
        task->DurationInSeconds = seconds;
        return task;
    }

    // The clock moves before the pass, so the frame sees the new elapsed time. tickAfter(0) runs
    // the first frame, which is where the task takes its start rectangle.
    void tickAfter(double ms)
    {
        qmk::test::fakeClock().advanceMs(ms);
        coordinator.Animator_Action();
    }

    QWidget window;
    QWidget* control = nullptr;
    Coordinator coordinator;
};

}  // namespace

TEST_F(AnimationMove, FramesFloorPositionsCeilSizesAndTheLastTruncates)
{
    auto task = move(0.1);
    task->Curve = std::make_shared<StraightCurve>();
    task->SetDestination(Rect{11.2, -4.4, 99.2, 50});
    EXPECT_TRUE(task->AnimateLeft() && task->AnimateTop() && task->AnimateWidth());
    // The destination height of 50 equals the control's present height, so SetDestination leaves
    // that edge off.
    EXPECT_FALSE(task->AnimateHeight());
    control->setGeometry(10, -2, 99, 20);  // the start is taken at the first frame, not before
    task->Run(&coordinator);

    // The first frame is at fraction zero, so the control stays on its start rectangle.
    tickAfter(0);
    EXPECT_EQ(control->geometry(), QRect(10, -2, 99, 20));
    tickAfter(50);  // half way: 10.6, -3.2, 99.1, and the height is not animated
    // Positions round down and sizes round up: floor(10.6) = 10, floor(-3.2) = -4 and ceil(99.1) =
    // 100.
    EXPECT_EQ(control->geometry(), QRect(10, -4, 100, 20));
    tickAfter(50);
    // The last frame truncates instead: 11.2 gives 11, -4.4 gives -4 toward zero and 99.2 gives
    // 99. The finished task then leaves the coordinator.
    EXPECT_EQ(control->geometry(), QRect(11, -4, 99, 20));
    EXPECT_TRUE(coordinator.Tasks().empty());
    ASSERT_TRUE(task->OriginalRect().has_value());
    EXPECT_EQ(*task->OriginalRect(), (Rect{10, -2, 99, 20}));
}

TEST_F(AnimationMove, OvershootingCurveCarriesPastAndSettlesOnTheDestination)
{
    auto task = move(1.0);
    task->Curve = Curve::CreateFromPreset(Curve::Presets::EaseOutBack);
    task->setTop(120);
    task->Run(&coordinator);
    tickAfter(0);
    EXPECT_EQ(control->y(), 20);
    tickAfter(750);  // 20 + 1.0842188 * 100
    // 108.42 past the start gives 128.42, which is floored to 128, eight past the destination of
    // 120.
    EXPECT_EQ(control->y(), 128);
    tickAfter(250);
    // At the full duration the control sits exactly on the destination.
    EXPECT_EQ(control->geometry(), QRect(10, 120, 100, 50));
}

TEST_F(AnimationMove, EdgeSetFollowsWritesAndDestinations)
{
    auto task = move(1.0);
    EXPECT_FALSE(task->AnimateLeft() || task->AnimateTop() || task->AnimateWidth() || task->AnimateHeight());
    EXPECT_EQ(task->Left(), 10);
    EXPECT_EQ(task->Height(), 50);

    task->setTop(20);  // the present top: still enabled
    EXPECT_TRUE(task->AnimateTop());
    // SetDestination recomputes the edge set from the differences, so a top equal to the present
    // 20 drops out.
    task->SetDestination(AnimationKit::IntRect{10, 20, 100, 50});
    EXPECT_FALSE(task->AnimateTop());

    // Edges are enabled by bits: 3 turns on left and top, while neither {256} nor an empty list
    // turns on width or height.
    task->EnableValues({3});
    EXPECT_TRUE(task->AnimateLeft() && task->AnimateTop());
    task->EnableValues({256});
    task->EnableValues({});
    EXPECT_FALSE(task->AnimateWidth() || task->AnimateHeight());
    task->setAnimateHeight(true);
    EXPECT_TRUE(task->AnimateHeight());
    task->DisableValues({15});
    EXPECT_FALSE(task->AnimateLeft() || task->AnimateTop() || task->AnimateWidth() || task->AnimateHeight());

    task->EnableValues({15});
    // Only the top differs from the present rectangle, so only the top is animated, and the getter
    // returns the destination value.
    task->SetDestination(AnimationKit::IntRect{10, 30, 100, 50});
    EXPECT_FALSE(task->AnimateLeft());
    EXPECT_TRUE(task->AnimateTop());
    EXPECT_EQ(task->Top(), 30);
}

TEST_F(AnimationMove, TaskWithNothingToMoveStillCompletesOnTime)
{
    auto task = move(0.05);
    bool completed = false;
    task->handleCompleted = [&] { completed = true; };
    task->Run(&coordinator);
    control->move(40, 40);  // nothing animated, so nothing is put back
    for (int i = 0; i < 5; ++i)  // the first frame at 10 ms starts the 50 ms
        tickAfter(10);
    EXPECT_FALSE(completed);
    tickAfter(10);
    // The sixth tick is 50 ms after the first frame, so the run completes, and the control keeps
    // the position other code gave it.
    EXPECT_TRUE(completed);
    EXPECT_EQ(control->geometry(), QRect(40, 40, 100, 50));
}

TEST_F(AnimationMove, ZeroDurationPutsTheDestinationAtTheFirstFrame)
{
    auto task = move(0);
    task->setLeft(-30);
    // A zero duration jumps to the destination on the first frame and ends the task at once.
    task->Run(&coordinator);
    tickAfter(10);
    EXPECT_EQ(control->x(), -30);
    EXPECT_TRUE(coordinator.Tasks().empty());
}

TEST_F(AnimationMove, OnlyEnabledEdgesAreSetBackOntoTheCourse)
{
    auto task = move(1.0);
    task->Curve = std::make_shared<StraightCurve>();
    task->setLeft(110);
    task->setTop(120);
    EXPECT_FALSE(task->OriginalRect().has_value());
    task->Run(&coordinator);
    tickAfter(0);
    control->setGeometry(0, 0, 10, 10);  // other code moves the control during the run
    tickAfter(500);
    // Half way along the straight course, left is 10 + 50 = 60 and top is 20 + 50 = 70. Width and
    // height are not animated, so they keep the 10 the other code set.
    EXPECT_EQ(control->geometry(), QRect(60, 70, 10, 10));
    task->setAnimateLeft(false);
    // At 750 ms the top is 20 + 75 = 95, while the disabled left stays at 60.
    tickAfter(250);
    EXPECT_EQ(control->geometry(), QRect(60, 95, 10, 10));
    std::optional<Rect> original = task->OriginalRect();
    original->Top = 999;  // a copy: the task keeps its own
    EXPECT_EQ(task->OriginalRect()->Top, 20);
    EXPECT_EQ(original->Top, 999);
}

TEST_F(AnimationMove, MovesAndResizesAWindow)
{
    window.setGeometry(100, 100, 300, 200);
    // A top-level window is moved in the same way as a child control.
    auto task = std::make_shared<MoveTask>(&window);
    task->DurationInSeconds = 0.1;
    task->setWidth(400);
    task->Run(&coordinator);
    tickAfter(0);
    tickAfter(100);
    EXPECT_EQ(window.geometry(), QRect(100, 100, 400, 200));
}

TEST_F(AnimationMove, MissingCurveEndsTheTaskWithOneReportedError)
{
    auto task = move(1.0);
    task->setTop(200);
    task->Curve = nullptr;
    task->Run(&coordinator);
    // Every one of these ticks needs the curve, yet the error is reported once and the task leaves
    // the coordinator without moving the control.
    for (int i = 0; i < 10; ++i)
        tickAfter(10);
    const auto errors = qmk::test::takeUnhandledErrors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].typeName, "NilObjectError");
    EXPECT_TRUE(coordinator.Tasks().empty());
    EXPECT_EQ(control->y(), 20);

    // The final frame needs no curve.
    auto quick = move(0);
    quick->setTop(200);
    quick->Curve = nullptr;
    quick->Run(&coordinator);
    tickAfter(10);
    EXPECT_EQ(control->y(), 200);
}

TEST_F(AnimationMove, LostOrWrongItemsAreReported)
{
    // A null item is refused at construction.
    EXPECT_THROW(MoveTask(nullptr), AnimationKit::NilObjectError);

    auto task = move(1.0);
    task->setTop(200);
    task->Run(&coordinator);
    tickAfter(0);
    delete control;
    // The next pass finds the item gone and drops the task.
    tickAfter(100);
    EXPECT_TRUE(coordinator.Tasks().empty());
    // Stored, set emptied, then the missing item is reported.
    EXPECT_THROW(task->SetDestination(Rect{1, 2, 3, 4}), AnimationKit::NilObjectError);
    EXPECT_EQ(task->Left(), 1);
    EXPECT_FALSE(task->AnimateTop());

    QObject notAWidget;
    // An item that is not a widget is refused with its own message.
    task->setItem(&notAWidget);
    try {
        task->SetDestination(Rect{1, 2, 3, 4});
        ADD_FAILURE() << "a plain object was accepted";
    } catch (const AnimationKit::UnsupportedOperationError& e) {
        EXPECT_EQ(e.message(), "Item for AnimationKit.MoveTask must be a Window or RectControl.");
    }
}
