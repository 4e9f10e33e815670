/*
 * Tests for SweetButton: the fixture hosts one button in a window with its own background colour
 * and logs the button's four signals in the order they are raised. Tests set the hover and pressed
 * flags directly or drive the button with simulated mouse events, then check the flags, the signal
 * log and pixels read from a grab of the button. The last test uses its own window to check when
 * Open is raised.
 */
#include "mainwindow/sweetbutton.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QImage>
#include <QStringList>
#include <QTest>

#include <memory>

namespace {

// Four distinct colours, so each pixel check shows which one was drawn; kWindow is the host's
// background and shows wherever the button draws nothing.
const QColor kBg(0x20, 0x60, 0xC0);
const QColor kClick(0xC0, 0x30, 0x50);
const QColor kOutline(0x10, 0xE0, 0x10);
const QColor kWindow(0xF0, 0xD0, 0x90);

// A window with one button at (40, 30), 120 x 25, recording the button's signals in order.
class SweetButtonTest : public ::testing::Test {
protected:
    // The host owns the button through parenting, so resetting host deletes it too.
    void SetUp() override
    {
        host = std::make_unique<QWidget>();
        host->resize(240, 120);
        QPalette pal = host->palette();
        pal.setColor(QPalette::Window, kWindow);
        host->setPalette(pal);
        host->setAutoFillBackground(true);
        button = new SweetButton(host.get());
        button->setGeometry(40, 30, 120, 25);
        QObject::connect(button, &SweetButton::MouseIn, [this] { events << "In"; });
        QObject::connect(button, &SweetButton::MouseOut, [this] { events << "Out"; });
        QObject::connect(button, &SweetButton::MouseClicked, [this] { events << "Clicked"; });
        QObject::connect(button, &SweetButton::Open, [this] { events << "Open"; });
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        // Showing the host can already raise signals such as Open, so the log is cleared to start
        // each test empty.
        events.clear();
    }

    // Replaces the default colours so pixel checks compare against the constants above; tests that
    // only check signals or compare whole images skip it.
    void useTestColours()
    {
        button->bgColor = kBg;
        button->clickColor = kClick;
        button->outlineColor = kOutline;
    }
    // The fill in the middle and the outline at the middle of the top edge.
    QColor centre() const { return button->grab().toImage().pixelColor(60, 12); }
    QColor topEdge() const { return button->grab().toImage().pixelColor(60, 0); }

    // moveTo takes host coordinates, the other three button coordinates. With the button at (40,
    // 30), host point (100, 40) is button point (60, 10), and host (10, 10) lies outside it.
    void moveTo(QPoint inHost) { QTest::mouseMove(host.get(), inHost); }
    void press(QPoint inButton) { QTest::mousePress(button, Qt::LeftButton, {}, inButton); }
    void dragTo(QPoint inButton) { QTest::mouseMove(button, inButton); }
    void release(QPoint inButton) { QTest::mouseRelease(button, Qt::LeftButton, {}, inButton); }

    std::unique_ptr<QWidget> host;
    SweetButton* button = nullptr;
    QStringList events;
};

TEST_F(SweetButtonTest, StartsWithTheGivenDefaults)
{
    // A button with no parent, never shown, so only its initial field values are checked.
    SweetButton b;
    EXPECT_EQ(b.bgColor, QColor(0x62, 0x62, 0x62));
    EXPECT_EQ(b.clickColor, QColor(0x31, 0x31, 0x31));
    EXPECT_EQ(b.outlineColor, QColor(0x9C, 0x9C, 0x9C));
    EXPECT_EQ(b.captionColor, QColor(0xFF, 0xFF, 0xFF));
    EXPECT_FALSE(b.showClickGuide || b.showClickGuideActive || b.alwaysDrawBG);
    EXPECT_TRUE(b.tag.isEmpty() && b.caption.isEmpty());
}

TEST_F(SweetButtonTest, LookOfEachState)
{
    struct Case {
        const char* state;
        bool hover, active, alwaysBG, enabled;
        QColor fill;  // the window's own colour where nothing but the outline is drawn
    };
    // Hover beats pressed when both are set, and a disabled button draws no fill even with
    // alwaysDrawBG, yet every case keeps the outline.
    const Case cases[] = {
        {"rest", false, false, false, true, kWindow},
        {"hovered", true, false, false, true, kBg},
        {"pressed", false, true, false, true, kClick},
        {"hover wins over pressed", true, true, false, true, kBg},
        {"always filled, rest", false, false, true, true, kBg},
        {"always filled, hovered", true, false, true, true, kBg},
        {"always filled, pressed", false, true, true, true, kClick},
        {"disabled while hovered", true, false, true, false, kWindow},
        {"disabled while pressed", false, true, true, false, kWindow},
    };
    useTestColours();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        button->showClickGuide = c.hover;
        button->showClickGuideActive = c.active;
        button->alwaysDrawBG = c.alwaysBG;
        button->setEnabled(c.enabled);
        const QImage img = button->grab().toImage();
        EXPECT_EQ(img.pixelColor(60, 12), c.fill);
        EXPECT_EQ(img.pixelColor(60, 0), kOutline);
        EXPECT_EQ(img.pixelColor(0, 12), kOutline);
        // x = 119 is the last column of the 120-wide button, and 24 / 2 = 12 is its middle row.
        EXPECT_EQ(img.pixelColor(119, 24 / 2), kOutline);
        // The rounded corners leave the window's background showing.
        EXPECT_EQ(img.pixelColor(0, 0), kWindow);
        // The bottom-right corner pixel, matching the top-left one checked above.
        EXPECT_EQ(img.pixelColor(119, 24), kWindow);
    }
}

TEST_F(SweetButtonTest, CaptionIsNeverDrawn)
{
    button->alwaysDrawBG = true;
    const QImage before = button->grab().toImage();
    button->caption = QStringLiteral("Set Password");
    button->captionColor = QColor(0xFF, 0x00, 0x00);
    // The grabs match pixel for pixel: neither caption nor captionColor changes what is painted.
    EXPECT_EQ(button->grab().toImage(), before);
}

TEST_F(SweetButtonTest, PlainClickRaisesClickedOnceAndLeavesTheRestLookUnderThePointer)
{
    useTestColours();
    // Starting outside the button makes the next move a real entry wherever the pointer was left,
    // so exactly one In is logged.
    moveTo({10, 10});
    moveTo({100, 40});
    EXPECT_EQ(events, QStringList{"In"});
    EXPECT_TRUE(button->showClickGuide);
    EXPECT_EQ(centre(), kBg);

    press({60, 10});
    EXPECT_FALSE(button->showClickGuide);
    EXPECT_TRUE(button->showClickGuideActive);
    EXPECT_EQ(centre(), kClick);

    // The release resets both flags, so the fill goes back to the window colour even though the
    // pointer is still over the button.
    release({60, 10});
    EXPECT_EQ(events, (QStringList{"In", "Clicked"}));
    EXPECT_FALSE(button->showClickGuide || button->showClickGuideActive);
    EXPECT_EQ(centre(), kWindow);

    // The hover look needs the pointer to leave and come back.
    moveTo({100, 45});
    // Host (100, 45) is button (60, 15), still inside, so no In is raised and the hover look stays
    // off.
    EXPECT_EQ(centre(), kWindow);
    moveTo({10, 10});
    moveTo({100, 40});
    EXPECT_EQ(centre(), kBg);
    EXPECT_EQ(events, (QStringList{"In", "Clicked", "Out", "In"}));
}

TEST_F(SweetButtonTest, DragOutAndBackBeforeTheRelease)
{
    useTestColours();
    press({60, 10});
    // (60, -20) is above the button: Out is raised and the pressed look is dropped while the
    // button is still held.
    dragTo({60, -20});
    EXPECT_FALSE(button->showClickGuideActive);
    EXPECT_EQ(centre(), kWindow);
    // Another move that stays outside raises a second Out.
    dragTo({200, 10});
    EXPECT_EQ(events, (QStringList{"Out", "Out"}));

    // Coming back inside during the press restores the pressed look and raises In.
    dragTo({60, 10});
    EXPECT_EQ(events, (QStringList{"Out", "Out", "In"}));
    EXPECT_TRUE(button->showClickGuideActive);
    EXPECT_EQ(centre(), kClick);

    release({60, 10});
    EXPECT_EQ(events.last(), "Clicked");
    EXPECT_EQ(events.count("Clicked"), 1);
}

TEST_F(SweetButtonTest, ReleaseOutsideRaisesNoClick)
{
    press({60, 10});
    dragTo({60, 60});
    release({60, 60});
    EXPECT_FALSE(events.contains("Clicked"));
    EXPECT_TRUE(events.startsWith("Out"));
    EXPECT_FALSE(button->showClickGuide || button->showClickGuideActive);
}

TEST_F(SweetButtonTest, FarEdgesCountAsInside)
{
    struct Case {
        QPoint at;
        bool clicked;
    };
    // The button is 120 x 25, yet (120, 25) still counts as inside; only points one past that, or
    // negative ones, are outside.
    const Case cases[] = {
        {{120, 25}, true}, {{0, 0}, true}, {{121, 10}, false}, {{60, 26}, false}, {{-1, 10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        events.clear();
        press({60, 10});
        release(c.at);
        EXPECT_EQ(events.contains("Clicked"), c.clicked);
        // Puts the pointer back outside so every case starts from the same hover state.
        moveTo({10, 10});
    }
}

TEST_F(SweetButtonTest, PointerEnteringDuringAPressKeepsThePressedLook)
{
    useTestColours();
    // Whether the pointer already hovers depends on where earlier tests left it: start from no hover.
    button->showClickGuide = false;
    button->showClickGuideActive = true;
    // Local (5, 5) plus the button's offset (40, 30) gives the host and window position (45, 35).
    QEnterEvent enter(QPointF(5, 5), QPointF(45, 35), QPointF(45, 35));
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_EQ(events, QStringList{"In"});
    EXPECT_FALSE(button->showClickGuide);
    EXPECT_EQ(centre(), kClick);
}

// The hidden button still gets Open, and hiding and showing the window again raises Open no more.
TEST(SweetButtonOpen, RaisedOnceWhenTheWindowFirstShowsEvenForAHiddenButton)
{
    QWidget window;
    auto* shown = new SweetButton(&window);
    auto* hidden = new SweetButton(&window);
    hidden->hide();
    QStringList opened;
    QObject::connect(shown, &SweetButton::Open, [&] { opened << "shown"; });
    QObject::connect(hidden, &SweetButton::Open, [&] { opened << "hidden"; });
    EXPECT_TRUE(opened.isEmpty());
    window.show();
    window.hide();
    window.show();
    EXPECT_EQ(opened, (QStringList{"shown", "hidden"}));
}

}  // namespace
