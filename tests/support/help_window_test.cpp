/*
 * Tests of the help window's fixed layout and texts, that only one exists at a time, and which key
 * presses close it. instance() returns the single window, making and showing it when there is
 * none, while existing() only reports it and is null when there is none. The fixture closes any
 * window left over, so each test starts with no window.
 */
#include "support/help.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class HelpWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (winHelp* w = winHelp::existing())
            w->close();
        // Closing leaves the deletion posted; delivering it here destroys the window before the
        // next test checks existing().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

TEST_F(HelpWindow, LayoutAndTexts)
{
    winHelp* w = winHelp::instance();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Quillmark Vuvazod Azoved Help");
    EXPECT_EQ(w->size(), QSize(637, 302));
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    struct Row {
        const char* name;
        QRect rect;
        bool heading;
    };
    // Headings are bold, 16 pixels and unwrapped, while body labels wrap.
    const Row rows[] = {
        {"StaticText1", {20, 4, 291, 38}, true},
        {"StaticText2", {20, 41, 604, 116}, false},
        {"StaticText5", {20, 165, 291, 38}, true},
        {"StaticText3", {20, 202, 604, 80}, false},
    };
    for (const Row& row : rows) {
        auto* label = w->findChild<QLabel*>(row.name);
        ASSERT_NE(label, nullptr) << row.name;
        EXPECT_EQ(label->geometry(), row.rect) << row.name;
        EXPECT_EQ(label->font().bold(), row.heading) << row.name;
        EXPECT_EQ(label->wordWrap(), !row.heading) << row.name;
        if (row.heading) {
            EXPECT_EQ(label->font().pixelSize(), 16) << row.name;
        }
    }
    EXPECT_EQ(w->StaticText1->text(), "User Permissions");
    EXPECT_EQ(w->StaticText5->text(), "Auditing");
    EXPECT_TRUE(w->StaticText2->text().contains(
        "\n\n\"Disabled\" clients are completely invisible to the user. \"Read Only\" can be seen, but no "
        "changes saved.\n\n"));
    EXPECT_TRUE(w->StaticText3->text().endsWith(
        "\n\nWhen viewing the Audit Database, you can filter by client, by matter, and by search string."));
}

TEST_F(HelpWindow, OneWindowAtATime)
{
    EXPECT_EQ(winHelp::existing(), nullptr);
    winHelp* w = winHelp::instance();
    w->Show();
    // A second instance() and Show() must reuse the open window, not add another top-level one.
    winHelp::instance()->Show();
    EXPECT_EQ(winHelp::instance(), w);
    int helpWindows = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        helpWindows += qobject_cast<winHelp*>(top) != nullptr;
    EXPECT_EQ(helpWindows, 1);
}

TEST_F(HelpWindow, CommandWClosesWithOrWithoutShift)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool closes;
    };
    // Only W with Control closes it, even with Shift or Alt added; W alone, Shift+W, Control+Q and
    // Escape leave it open.
    const Case cases[] = {
        {Qt::Key_W, Qt::NoModifier, false},
        {Qt::Key_W, Qt::ShiftModifier, false},
        {Qt::Key_Q, Qt::ControlModifier, false},
        {Qt::Key_Escape, Qt::NoModifier, false},
        {Qt::Key_W, Qt::ControlModifier, true},
        {Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, true},
        {Qt::Key_W, Qt::ControlModifier | Qt::AltModifier, true},
    };
    for (const Case& c : cases) {
        // The QPointer turns null only once the window is deleted, so it tells destroyed from
        // merely hidden.
        QPointer<winHelp> w = winHelp::instance();
        QTest::keyClick(w.data(), c.key, c.modifiers);
        // existing() is already null right after the closing key, before the deferred deletion is
        // delivered.
        EXPECT_EQ(winHelp::existing() == nullptr, c.closes) << c.key << " " << c.modifiers.toInt();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(w.isNull(), c.closes);
    }
    // A fresh window after closing, with the same texts.
    EXPECT_EQ(winHelp::instance()->StaticText1->text(), "User Permissions");
}
