/*
 * Checks AnchoredLayout, which places controls from a table of design rectangles and locked edges
 * and moves them as the content area resizes. Each test builds a Frame, a shown window with a
 * content area, adds rows, then resizes the content and compares geometry. Rows can name a group,
 * page or tab as the container, and a control that lies on another becomes an overlay sibling that
 * follows it. The layout also keeps click order for overlays and throws Error for a row it cannot
 * place.
 */
#include "common/test_support.h"

#include "platform/anchoredlayout.h"

#include <QGroupBox>
#include <QLabel>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace qmk;
using enum qmk::Anchor;

namespace {

// A shown window whose child is the content area, so that resizing the content sends its resize
// event at once, as a real window's content does.
struct Frame {
    // The content is sized to the design before the layout is made, so the first placement sees no
    // change from the design size.
    Frame(QSize design = QSize(200, 100))
    {
        window = std::make_unique<QWidget>();
        content = new QWidget(window.get());
        content->resize(design);
        // The design size is the reference every locked edge is measured from when the content
        // resizes.
        layout = new AnchoredLayout(content, design);
        window->resize(800, 600);
        window->show();
    }
    // The widget has no parent yet; adding its row to the layout reparents it into the container
    // the row names.
    QWidget* make(const char* name)
    {
        auto* w = new QWidget;
        w->setObjectName(QString::fromLatin1(name));
        return w;
    }
    // The window owns the content as its Qt child, so releasing this pointer at the end of each
    // Frame deletes the whole tree.
    std::unique_ptr<QWidget> window;
    QWidget* content;
    AnchoredLayout* layout;
};

// Counts mouse presses so a test can tell which widget a click was delivered to.
class ClickCounter : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Holds the expected start and length on one axis for one set of locked edges.
struct AxisCase {
    const char* name;
    Anchors locks;
    int start, length;  // after growing by 100 x 60
    int minStart, minLength;  // after shrinking to 40 x 20
};

}  // namespace

// Every combination of locked edges: the horizontal and vertical rules are independent, so each pair
// of a horizontal and a vertical case is checked at a larger and at a minimum size.
TEST(AnchoredLayout, EveryCombinationOfLockedEdgesAtLargerAndMinimumSizes)
{
    // Control at 20, 10, 50 x 30 in a 200 x 100 content area.
    const AxisCase horizontal[] = {
        {"free", Anchor::None, 20, 50, 20, 50},
        {"L", Left, 20, 50, 20, 50},
        {"R", Right, 120, 50, -140, 50},
        {"LR", Left | Right, 20, 150, 20, 0},
    };
    // A right or bottom lock moves the start by the change in size, and a lock on both sides
    // changes the length, clamped at 0. For example, R gives 20 + 100 = 120 after growing and 20 -
    // 160 = -140 after shrinking to 40, and LR gives 50 - 160, clamped to 0. TB gives 30 + 60 =
    // 90, then 30 - 80, clamped to 0.
    const AxisCase vertical[] = {
        {"free", Anchor::None, 10, 30, 10, 30},
        {"T", Top, 10, 30, 10, 30},
        {"B", Bottom, 70, 30, -70, 30},
        {"TB", Top | Bottom, 10, 90, 10, 0},
    };
    for (const AxisCase& h : horizontal) {
        for (const AxisCase& v : vertical) {
            SCOPED_TRACE(std::string(h.name) + "+" + v.name);
            Frame f;
            QWidget* c = f.make("ctl");
            // A row gives the control, its container (nullptr for the content area), the page or
            // tab index (-1 for none), the design rectangle and the locked edges.
            f.layout->add({{c, nullptr, -1, {20, 10, 50, 30}, h.locks | v.locks}});
            EXPECT_EQ(c->geometry(), QRect(20, 10, 50, 30));
            f.content->resize(300, 160);
            EXPECT_EQ(c->geometry(), QRect(h.start, v.start, h.length, v.length));
            f.content->resize(40, 20);
            EXPECT_EQ(c->geometry(), QRect(h.minStart, v.minStart, h.minLength, v.minLength));
            // Returning to the design size gives back exactly the design rectangle, so placement
            // is worked out from the design each time rather than step by step.
            f.content->resize(200, 100);
            EXPECT_EQ(c->geometry(), QRect(20, 10, 50, 30));
        }
    }
}

TEST(AnchoredLayout, ControlsInAGroupBoxAnchorToTheGroupNotTheWindow)
{
    Frame f;
    auto* group = new QGroupBox(QStringLiteral("Password"));
    QWidget* field = f.make("field");   // stretches with the group
    QWidget* button = f.make("button"); // stays at the group's bottom right
    // Rectangles are in content-area coordinates even for controls inside the group, which is why
    // contentRect is used to read them back.
    f.layout->add({
        {group, nullptr, -1, {10, 10, 180, 60}, Left | Top | Right},  // never grows in height
        {field, group, -1, {20, 30, 100, 20}, Left | Top | Right},
        {button, group, -1, {130, 40, 50, 20}, Right | Bottom},
    });
    EXPECT_EQ(field->parentWidget(), group);
    EXPECT_EQ(f.layout->contentRect(field), QRect(20, 30, 100, 20));
    EXPECT_EQ(f.layout->contentRect(button), QRect(130, 40, 50, 20));

    f.content->resize(300, 200);
    EXPECT_EQ(f.layout->contentRect(group), QRect(10, 10, 280, 60));
    EXPECT_EQ(f.layout->contentRect(field), QRect(20, 30, 200, 20));
    // The group grew 100 wider but no taller, so the button locked to its right and bottom moves
    // 100 to the right and stays at y 40.
    EXPECT_EQ(f.layout->contentRect(button), QRect(230, 40, 50, 20)) << "the group kept its height";

    // The field is a Qt child of the group, so disabling the group disables it too.
    group->setEnabled(false);
    EXPECT_FALSE(field->isEnabled());

    // A button the window keeps centred in the group, with its caption lying on it.
    QWidget* centred = f.make("centred");
    auto* caption = new QLabel(QStringLiteral("Set Password"));
    f.layout->add({
        {centred, group, -1, {60, 40, 80, 20}, Left | Top},
        {caption, centred, -1, {60, 42, 80, 16}, Left | Top | Right},
    });
    // The callback receives the rectangle the anchors produced and returns the one actually used.
    // With the group at 10, 10, 280 x 60, x is 10 + (280 - 80) / 2 = 110; at width 500 the group
    // is 480 wide, giving 210.
    f.layout->adjust(centred, [&](const QRect& anchored) {
        const QRect g = f.layout->contentRect(group);
        return QRect(g.x() + (g.width() - anchored.width()) / 2, anchored.y(), anchored.width(), anchored.height());
    });
    EXPECT_EQ(f.layout->contentRect(centred), QRect(110, 40, 80, 20));
    // The caption is placed relative to the button it lies on, so it moves to 110 with the button
    // rather than staying at its design x of 60.
    EXPECT_EQ(f.layout->contentRect(caption), QRect(110, 42, 80, 16)) << "the caption follows its button";
    f.content->resize(500, 200);
    EXPECT_EQ(f.layout->contentRect(centred), QRect(210, 40, 80, 20));
    EXPECT_EQ(f.layout->contentRect(caption), QRect(210, 42, 80, 16));
}

TEST(AnchoredLayout, PagesAndTabsHoldTheirControlsAtTableCoordinates)
{
    Frame f(QSize(300, 200));
    auto* pages = new QStackedWidget;
    pages->addWidget(new QWidget);
    pages->addWidget(new QWidget);
    auto* tabs = new QTabWidget;
    tabs->addTab(new QWidget, QStringLiteral("System"));
    tabs->addTab(new QWidget, QStringLiteral("Clients"));
    QWidget* onPage = f.make("onPage");
    QWidget* inTab = f.make("inTab");
    // The page or tab index chooses which page of the stack, or which tab of the widget, becomes
    // the control's parent.
    f.layout->add({
        {pages, nullptr, -1, {-1, 20, 302, 181}, Left | Top | Right | Bottom},
        {tabs, pages, 1, {10, 40, 280, 150}, Left | Top | Right | Bottom},
        {onPage, pages, 0, {30, 50, 60, 20}, Left | Top},
        {inTab, tabs, 1, {20, 80, 260, 100}, Left | Top | Right | Bottom},
    });
    pages->setCurrentIndex(1);
    tabs->setCurrentIndex(1);
    // Lets the stack and tab widget finish laying out their pages before visibility and geometry
    // are read.
    QApplication::processEvents();

    EXPECT_EQ(onPage->parentWidget(), pages->widget(0));
    EXPECT_EQ(inTab->parentWidget(), tabs->widget(1));
    EXPECT_EQ(f.layout->contentRect(inTab), QRect(20, 80, 260, 100))
        << "measured from the content area, whatever the tab bar's height";
    EXPECT_TRUE(inTab->isVisible());
    EXPECT_FALSE(onPage->isVisible()) << "shown only with its page";

    f.content->resize(400, 260);
    // Growing by 100 x 60 stretches the control locked on all four sides from 260 x 100 to 360 x
    // 160.
    EXPECT_EQ(f.layout->contentRect(inTab), QRect(20, 80, 360, 160));

    // A refused row leaves its control with the caller.
    QWidget stray, unplaced;
    // Index 5 names no tab, and unplaced is not a container the layout manages, so both rows throw
    // and stray keeps no parent.
    EXPECT_THROW(f.layout->add({&stray, tabs, 5, {0, 0, 1, 1}, Left}), Error);
    EXPECT_THROW(f.layout->add({&stray, &unplaced, -1, {0, 0, 1, 1}, Left}), Error);
    EXPECT_EQ(stray.parentWidget(), nullptr);
}

TEST(AnchoredLayout, OverlaysStackByCreationOrderAndCaptionsLetClicksThrough)
{
    Frame f;
    auto* canvas = new ClickCounter;
    auto* caption = new QLabel(QStringLiteral("Security Disabled"));
    auto* target = new ClickCounter;  // created after the caption: lies above it and takes its clicks
    auto* status = new QLabel(QStringLiteral("status"));
    auto* bar = f.make("bar");
    // Rows are stacked in the order they are added, so target, added last, lies above the caption
    // and canvas.
    f.layout->add({
        {canvas, nullptr, -1, {10, 10, 100, 40}, Left | Top},
        {caption, nullptr, -1, {12, 12, 80, 20}, Left | Top},
        {status, nullptr, -1, {120, 10, 70, 40}, Left | Top | Right},
        {bar, status, -1, {130, 20, 50, 10}, Left | Top | Right},
        {target, nullptr, -1, {60, 12, 20, 20}, Left | Top},
    });
    // The bar names status as its container, but status is a label, so the bar is placed beside it
    // in the content area and lies on top of it.
    EXPECT_EQ(bar->parentWidget(), f.content) << "an overlay is a sibling of what it lies on";
    EXPECT_TRUE(caption->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Only a widget lying over another control is made transparent to the mouse, and status covers
    // none.
    EXPECT_FALSE(status->testAttribute(Qt::WA_TransparentForMouseEvents)) << "lies over no control";

    QWindow* win = f.window->windowHandle();
    ASSERT_NE(win, nullptr);
    // Point (20, 20) falls on the caption, which lets the click pass to the canvas under it.
    QTest::mouseClick(win, Qt::LeftButton, {}, f.content->mapTo(f.window.get(), QPoint(20, 20)));
    EXPECT_EQ(canvas->presses, 1) << "a click on the caption reaches the control under it";
    // Point (65, 20) lies inside target's 60..80 span, so target takes the click and the canvas
    // count stays at 1.
    QTest::mouseClick(win, Qt::LeftButton, {}, f.content->mapTo(f.window.get(), QPoint(65, 20)));
    EXPECT_EQ(target->presses, 1);
    EXPECT_EQ(canvas->presses, 1);

    // The overlay follows what it lies on, and is shown and hidden by itself.
    f.content->resize(300, 100);
    // Status grew by 100, so the bar locked left and right on it grows from 50 to 150.
    EXPECT_EQ(bar->geometry(), QRect(130, 20, 150, 10));
    status->hide();
    // Hiding status leaves the bar shown, because the bar is a sibling and not a child.
    EXPECT_TRUE(bar->isVisible());
}
