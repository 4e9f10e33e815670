/*
 * Tests three widget classes with a live event loop: Timer modes and restarts, PopupMenu's
 * ampersand handling and selection signal, and ProgressWheel turning only while shown and enabled.
 * Timing checks wait up to 2000 ms so that a slow machine does not fail them.
 */
#include "common/test_support.h"

#include "platform/popupmenu.h"
#include "platform/progresswheel.h"
#include "platform/timer.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace qmk;

TEST(Timer, SettingSingleOrMultipleRestartsTheCount)
{
    for (Timer::Mode mode : {Timer::Mode::Single, Timer::Mode::Multiple}) {
        Timer t(nullptr, QStringLiteral("tmrTest"), 400, mode);
        // After 250 of 400 ms about 150 ms remain, so more than 300 remaining proves that setting
        // the mode again restarted the count.
        QTest::qWait(250);
        t.setMode(mode);
        EXPECT_GT(t.remainingTime(), 300) << "the count started again";
        t.setMode(Timer::Mode::Off);
        EXPECT_FALSE(t.isRunning());
        t.reset();
        EXPECT_FALSE(t.isRunning()) << "resetting an off timer does not start it";
    }
}

TEST(Timer, SingleFiresOnceAndIsOffInItsActionMultipleRepeats)
{
    Timer single(nullptr, QStringLiteral("tmrOnce"), 10, Timer::Mode::Single);
    Timer::Mode modeInAction = Timer::Mode::Single;
    // Connected before the spy; recording the mode inside the action shows that a Single timer is
    // already Off when its action runs.
    QObject::connect(&single, &Timer::action, [&] { modeInAction = single.mode(); });
    QSignalSpy fired(&single, &Timer::action);
    Timer repeating(nullptr, QStringLiteral("tmrMany"), 10, Timer::Mode::Multiple);
    QSignalSpy repeats(&repeating, &Timer::action);

    EXPECT_TRUE(fired.wait(2000));
    // Three repeats of a 10 ms timer give the single timer time to fire again, so a count of 1
    // shows it fired once.
    QTRY_VERIFY_WITH_TIMEOUT(repeats.count() >= 3, 2000);
    EXPECT_EQ(fired.count(), 1);
    EXPECT_EQ(modeInAction, Timer::Mode::Off);
    EXPECT_FALSE(single.isRunning());
    EXPECT_TRUE(repeating.isRunning());
}

TEST(PopupMenu, KeepsTheTextAsAddedAndShowsDoubledAmpersandsOnce)
{
    PopupMenu pop;
    QSignalSpy change(&pop, &QComboBox::currentIndexChanged);
    pop.addRow(QStringLiteral("ALL"));
    // The first row added to an empty pop-up is selected and raises currentIndexChanged once.
    EXPECT_EQ(pop.listIndex(), 0) << "the first row of an empty pop-up is selected, as in any pop-up";
    EXPECT_EQ(change.count(), 1);
    pop.addSeparator();
    pop.addRow(QStringLiteral("Smith && Jones"));
    pop.addRow(QStringLiteral("A&&&&B"));
    // Cleared so that only the later selection by the program is counted.
    change.clear();

    // itemText is what is shown, where "&&" shows as "&"; "A&&&&B" shows as "A&&B", each pair
    // halved, while rowText keeps the text as added.
    EXPECT_EQ(pop.itemText(2), "Smith & Jones");
    EXPECT_EQ(pop.itemText(3), "A&&B");
    EXPECT_EQ(pop.rowText(2), "Smith && Jones");
    EXPECT_EQ(pop.rowText(1), "-");
    EXPECT_EQ(pop.rowCount(), 4);

    pop.setListIndex(2);
    EXPECT_EQ(pop.text(), "Smith && Jones");
    EXPECT_EQ(change.count(), 1) << "a selection by the program is a change too";
    pop.deleteAllRows();
    EXPECT_EQ(pop.listIndex(), -1);
    EXPECT_EQ(pop.text(), "");
    // Once every row is deleted, no index is valid, and selecting one throws.
    EXPECT_THROW(pop.setListIndex(0), OutOfBoundsError);
}

TEST(ProgressWheel, TurnsOnlyWhileShownAndEnabled)
{
    QWidget host;
    auto* wheel = new ProgressWheel(&host);
    // Given a size so that grab at the end has pixels to render.
    wheel->setGeometry(0, 0, 36, 36);
    host.show();
    EXPECT_TRUE(wheel->isSpinning());
    const int first = wheel->step();
    // The step changing over time is what shows the wheel turning.
    QTRY_VERIFY_WITH_TIMEOUT(wheel->step() != first, 2000);

    wheel->setEnabled(false);
    EXPECT_FALSE(wheel->isSpinning());
    wheel->setEnabled(true);
    wheel->hide();
    EXPECT_FALSE(wheel->isSpinning());
    wheel->show();
    EXPECT_TRUE(wheel->isSpinning());
    EXPECT_FALSE(wheel->grab().toImage().isNull());
}
