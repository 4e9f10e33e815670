/*
 * Checks how errors thrown in guarded code reach the last-chance hook as reports with module, type
 * name, message and call stack, including exceptions not derived from Error. It also covers timer
 * actions wrapped by guard, a paint handler caught by the application's backstop, and swapping the
 * hook. Reports collected during a test are drained with test::takeUnhandledErrors.
 */
#include "common/test_support.h"

#include "platform/error.h"
#include "platform/guardedapplication.h"

#include <QCoreApplication>
#include <QTimer>
#include <QPaintEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace qmk;

namespace {

QMK_DECLARE_ERROR(SampleError, Error);

class ThrowingWidget : public QWidget {
protected:
    // Throws from a paint handler that no guard wraps.
    void paintEvent(QPaintEvent*) override { throw std::runtime_error("paint failed"); }
};

}  // namespace

// Outside the anonymous namespace so that its name reaches the call-stack text.
[[gnu::noinline]] void raiseSample()
{
    throw SampleError(QStringLiteral("it broke"));
}

TEST(Errors, GuardHandsTheErrorToTheHookWithTypeAndStack)
{
    // guarded returns false when the action threw, after handing the report to the hook.
    EXPECT_FALSE(guarded(QStringLiteral("winTest.btnGo_Action"), [] { raiseSample(); }));
    const auto errors = test::takeUnhandledErrors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].module, "winTest.btnGo_Action");
    EXPECT_EQ(errors[0].typeName, "SampleError");
    EXPECT_EQ(errors[0].message, "it broke");
    EXPECT_TRUE(errors[0].stack.contains("raiseSample")) << errors[0].stack.toStdString();

    // A quiet action returns true and records nothing.
    EXPECT_TRUE(guarded(QStringLiteral("quiet"), [] {}));
    EXPECT_TRUE(test::takeUnhandledErrors().isEmpty());
}

TEST(Errors, ForeignExceptionsAreNamedToo)
{
    guarded(QStringLiteral("m"), [] { throw std::out_of_range("index 9"); });
    // A thrown int has no message, so only its type name is checked.
    guarded(QStringLiteral("m"), [] { throw 42; });
    const auto errors = test::takeUnhandledErrors();
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0].typeName, "std::out_of_range");
    EXPECT_EQ(errors[0].message, "index 9");
    EXPECT_EQ(errors[1].typeName, "int");
}

TEST(Errors, TimerActionsAndPaintHandlersNeverLetAnErrorThroughQt)
{
    QTimer timer;
    timer.setSingleShot(true);
    bool ran = false;
    QObject::connect(&timer, &QTimer::timeout, guard(QStringLiteral("tmrTest_Action"), [&] {
                         ran = true;
                         raiseSample();
                     }));
    timer.start(0);
    // Spins the event loop until the zero-delay timer has fired and its guarded action has run.
    while (!ran)
        QCoreApplication::processEvents();

    // An unguarded paint handler is caught by the application's own backstop.
    ThrowingWidget w;
    w.resize(40, 40);
    QPaintEvent paint(QRect(0, 0, 40, 40));
    // The event is sent straight to the widget, so only the application's own backstop can catch
    // the throw.
    QCoreApplication::sendEvent(&w, &paint);

    const auto errors = test::takeUnhandledErrors();
    // At least two reports are expected, so the last one is read with back() rather than by a
    // fixed index.
    ASSERT_GE(errors.size(), 2);
    EXPECT_EQ(errors[0].module, "tmrTest_Action");
    EXPECT_EQ(errors[0].typeName, "SampleError");
    EXPECT_EQ(errors.back().typeName, "std::runtime_error");
}

TEST(Errors, HookCanBeReplaced)
{
    QList<ErrorReport> mine;
    setLastChanceHook([&](const ErrorReport& r) { mine.append(r); });
    guarded(QStringLiteral("x"), [] { raiseSample(); });
    // Passing nullptr restores the default hook, which prints the report to stderr instead of
    // recording it.
    setLastChanceHook(nullptr);
    // Back on the default hook: printed, not recorded.
    testing::internal::CaptureStderr();
    guarded(QStringLiteral("y"), [] { raiseSample(); });
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mine.size(), 1);
    EXPECT_NE(printed.find("SampleError"), std::string::npos);
}
