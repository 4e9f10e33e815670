/*
 * Pixel and event tests for ActionBar placed in a host window. The fixture builds a bar at (20,
 * 40) with a chosen set of buttons, records the Add, Remove and Action signals as names in events,
 * and grabs an image once the window is exposed. Tests compare exact pixel colours to check button
 * ranges, separators, background, glyph positions and the pressed look. They also check which
 * signal a press, drag and release sequence raises, that CustomPaint draws last, and how
 * FindWhichButton tracks the pointer.
 */
#include "mainwindow/actionbar.h"

#include "resources/pictures.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// The bar's default colours; the tests compare them exactly, so any change to the bar's palette
// must be mirrored here.
const QColor kBg(0x76, 0x76, 0x76);
const QColor kSeparator(0x61, 0x61, 0x65);
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kPressedGlyph(0x3D, 0x3D, 0x3D);

// A window with a bar at (20, 40), 267 wide, recording the bar's signals in order.
class ActionBarTest : public ::testing::Test {
protected:
    // Each call replaces host, and the old bar goes with it as its child. buttonSize is set to 30,
    // yet the first test expects 35 after the first paint, which is the bar's height.
    void build(bool add, bool remove, bool action, int height = 35)
    {
        host = std::make_unique<QWidget>();
        host->resize(320, 120);
        bar = new ActionBar(host.get());
        bar->setGeometry(20, 40, 267, height);
        bar->hasAddButton = add;
        bar->hasRemoveButton = remove;
        bar->hasActionMenu = action;
        bar->buttonSize = 30;
        QObject::connect(bar, &ActionBar::AddButtonPressed, [this] { events << "Add"; });
        QObject::connect(bar, &ActionBar::RemoveButtonPressed, [this] { events << "Remove"; });
        QObject::connect(bar, &ActionBar::ActionButtonAction, [this] { events << "Action"; });
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        // Grabbing forces a paint, which is also what sets the button ranges and buttonSize read
        // by the tests.
        image = bar->grab().toImage();  // also makes sure the bar has painted once
    }

    // Whether any pixel of the column range [x0, x1) has exactly this colour.
    static bool anyPixel(const QImage& img, int x0, int x1, QColor colour)
    {
        // Matching needs exact equality, so blended edge pixels of a glyph never count.
        for (int y = 0; y < img.height(); ++y)
            for (int x = x0; x < x1; ++x)
                if (img.pixelColor(x, y) == colour)
                    return true;
        return false;
    }
    // The lowest row holding a pixel of this colour in [x0, x1), or -1.
    static int lowestRow(const QImage& img, int x0, int x1, QColor colour)
    {
        // Rows are scanned from the bottom, so the first hit is the lowest row.
        for (int y = img.height() - 1; y >= 0; --y)
            for (int x = x0; x < x1; ++x)
                if (img.pixelColor(x, y) == colour)
                    return y;
        return -1;
    }
    // The picture drawn over the bar's background at (x, y), as the bar should show it.
    static QImage expectedIcon(const QPixmap& icon, QColor bg)
    {
        // Drawing the icon over a filled background gives the pixels the bar should show; callers
        // convert the result to the grab's format because the comparison also checks format.
        QImage img(icon.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(bg);
        QPainter p(&img);
        p.drawPixmap(0, 0, icon);
        return img;
    }

    std::unique_ptr<QWidget> host;
    ActionBar* bar = nullptr;
    QImage image;
    QStringList events;
};

TEST_F(ActionBarTest, AllThreeButtonsArePackedFromTheLeftWithSeparators)
{
    build(true, true, true);
    // Buttons are 35 wide and packed from x = 1: + spans 1–36, - spans 36–71 and the action button
    // 71–106. Each separator sits at end − 1, at 35, 70 and 105.
    EXPECT_EQ(bar->buttonSize, 35);
    EXPECT_EQ((std::vector<qint64>{bar->AddX, bar->AddXEnd, bar->DeleteX, bar->DeleteXEnd,
                                   bar->ActionX, bar->ActionXEnd}),
              (std::vector<qint64>{1, 36, 36, 71, 71, 106}));
    for (int x : {35, 70, 105})
        for (int y : {0, 17, 34})
            EXPECT_EQ(image.pixelColor(x, y), kSeparator) << x << "," << y;
    for (int x : {0, 34, 106, 150, 266})
        EXPECT_EQ(image.pixelColor(x, 1), kBg) << x;
    // Right of the last separator there is only background, and no border anywhere.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 106; x < image.width(); ++x)
            ASSERT_EQ(image.pixelColor(x, y), kBg) << x << "," << y;
    EXPECT_TRUE(anyPixel(image, 11, 34, kWhite));
    EXPECT_TRUE(anyPixel(image, 47, 69, kWhite));
    // The action glyph is drawn unchanged at (78, 8) over the background.
    EXPECT_EQ(image.copy(78, 8, ActionIcon().width(), ActionIcon().height()),
              expectedIcon(ActionIcon(), kBg).convertToFormat(image.format()));
}

TEST_F(ActionBarTest, AbsentButtonsLeaveNoGap)
{
    // Without +, - takes the first slot at 1–36, the action button moves to 36–71, and the + range
    // stays at 0 to 0.
    build(false, true, true);
    EXPECT_EQ((std::vector<qint64>{bar->DeleteX, bar->DeleteXEnd, bar->ActionX, bar->ActionXEnd}),
              (std::vector<qint64>{1, 36, 36, 71}));
    EXPECT_EQ(bar->AddX, 0);
    EXPECT_EQ(bar->AddXEnd, 0);
    EXPECT_EQ(image.pixelColor(35, 10), kSeparator);
    EXPECT_EQ(image.pixelColor(70, 10), kSeparator);
    // With only two buttons there is no third separator at 105.
    EXPECT_NE(image.pixelColor(105, 10), kSeparator);
    EXPECT_TRUE(anyPixel(image, 12, 34, kWhite));
    EXPECT_EQ(image.copy(43, 8, ActionIcon().width(), ActionIcon().height()),
              expectedIcon(ActionIcon(), kBg).convertToFormat(image.format()));
}

TEST_F(ActionBarTest, ColoursAreTheOwnersAndTheGlyphsSitHigherOnA25HighBar)
{
    build(true, false, false);
    // Records the glyph's lowest row at height 35; at 25 the glyph sits 5 rows higher, while at 26
    // it is back in place, so the change comes between 25 and 26.
    const int lowOn35 = lowestRow(image, 11, 34, kWhite);
    bar->bgColor = QColor(0, 0, 0);
    bar->separatorColor = QColor(0xBD, 0xBD, 0xBE);
    bar->resize(267, 25);
    const QImage img = bar->grab().toImage();
    EXPECT_EQ(img.pixelColor(100, 3), QColor(0, 0, 0));
    EXPECT_EQ(img.pixelColor(35, 3), QColor(0xBD, 0xBD, 0xBE));
    EXPECT_EQ(lowestRow(img, 11, 34, kWhite), lowOn35 - 5);
    bar->resize(267, 26);
    EXPECT_EQ(lowestRow(bar->grab().toImage(), 11, 34, kWhite), lowOn35);
}

TEST_F(ActionBarTest, HeldButtonIsDrawnPressed)
{
    build(true, true, false);
    // (15, 17) lies in the + range 1–36.
    QTest::mousePress(bar, Qt::LeftButton, {}, {15, 17});
    EXPECT_TRUE(bar->showClickGuide);
    EXPECT_EQ(bar->WhichButtonClicked, "Add");
    QImage img = bar->grab().toImage();
    // Pressing swaps the white glyph for the darker pressed one, only on the held button; - at
    // 47–69 stays white.
    EXPECT_TRUE(anyPixel(img, 11, 34, kPressedGlyph));
    EXPECT_FALSE(anyPixel(img, 11, 34, kWhite));
    EXPECT_TRUE(anyPixel(img, 47, 69, kWhite));

    // To the empty part of the bar: "+" stays pressed.
    QTest::mouseMove(bar, {200, 17});
    EXPECT_FALSE(anyPixel(bar->grab().toImage(), 11, 34, kWhite));
    // Out of the bar: nothing is pressed.
    QTest::mouseMove(bar, {200, 60});
    img = bar->grab().toImage();
    EXPECT_TRUE(anyPixel(img, 11, 34, kWhite));
    EXPECT_FALSE(anyPixel(img, 11, 34, kPressedGlyph));
    // Releasing outside ends the press without raising a signal.
    QTest::mouseRelease(bar, Qt::LeftButton, {}, {200, 60});
}

TEST_F(ActionBarTest, EventsOfPressDragAndRelease)
{
    enum Kind { Press, Drag, Release };
    struct Step {
        Kind kind;
        QPoint at;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        QStringList raised;
    };
    // x = 15, 50 and 85 fall inside +, - and action; 200 is empty bar; (50, 60) is below the bar.
    const QPoint plus(15, 17), minus(50, 17), action(85, 17), empty(200, 17), outside(50, 60);
    const Case cases[] = {
        {"click on +", {{Press, plus}, {Release, plus}}, {"Add"}},
        {"click on -", {{Press, minus}, {Release, minus}}, {"Remove"}},
        {"+ dragged onto -", {{Press, plus}, {Drag, minus}, {Release, minus}}, {"Remove"}},
        {"+ dragged onto action", {{Press, plus}, {Drag, action}, {Release, action}}, {"Action"}},
        {"+ dragged to the empty part", {{Press, plus}, {Drag, empty}, {Release, empty}}, {"Add"}},
        {"+ dragged out, released outside", {{Press, plus}, {Drag, outside}, {Release, outside}}, {}},
        {"+ dragged out and back",
         {{Press, plus}, {Drag, outside}, {Drag, plus}, {Release, plus}},
         {"Add"}},
        {"+ released on the far corner", {{Press, plus}, {Release, {267, 35}}}, {"Add"}},
        {"+ released just beyond the bar", {{Press, plus}, {Release, {268, 17}}}, {}},
        {"press right of the buttons", {{Press, empty}, {Release, empty}}, {}},
        {"shared edge goes to +", {{Press, {36, 17}}, {Release, {36, 17}}}, {"Add"}},
        {"shared edge goes to -", {{Press, {71, 17}}, {Release, {71, 17}}}, {"Remove"}},
        {"action fires on the press alone", {{Press, action}}, {"Action"}},
        {"action press takes no release", {{Press, action}, {Drag, plus}, {Release, plus}}, {"Action"}},
    };
    build(true, true, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        bool pressed = false;
        for (const Step& s : c.steps) {
            if (s.kind == Press)
                QTest::mousePress(bar, Qt::LeftButton, {}, s.at);
            else if (s.kind == Drag)
                QTest::mouseMove(bar, s.at);
            else
                QTest::mouseRelease(bar, Qt::LeftButton, {}, s.at);
            // pressed stays true only when the case's last step was a press.
            pressed = s.kind == Press;
        }
        if (pressed)  // end a press whose release the case does not look at
            QTest::mouseRelease(bar, Qt::LeftButton, {}, c.steps.back().at);
        EXPECT_EQ(events, c.raised);
        // Every case must leave the pressed state cleared, whatever it raised.
        EXPECT_FALSE(bar->showClickGuide);
        EXPECT_TRUE(bar->WhichButtonClicked.isEmpty());
        // (5, 5) in host coordinates lies outside the bar at (20, 40), so each case starts with
        // the pointer off the bar.
        QTest::mouseMove(host.get(), {5, 5});
    }
}

TEST_F(ActionBarTest, ActionButtonFiresOnThePressWithThePressedPictureOnShow)
{
    build(false, false, true);
    QImage during;
    bool guide = false;
    QString which;
    // The state is read inside the handler because the bar clears it once the signal returns.
    QObject::connect(bar, &ActionBar::ActionButtonAction, [&] {
        guide = bar->showClickGuide;
        which = bar->WhichButtonClicked;
        during = bar->grab().toImage();
    });
    QTest::mousePress(bar, Qt::LeftButton, {}, {20, 17});
    EXPECT_EQ(events, QStringList{"Action"});
    EXPECT_TRUE(guide);
    EXPECT_EQ(which, "Action");
    EXPECT_FALSE(bar->showClickGuide);
    EXPECT_TRUE(bar->WhichButtonClicked.isEmpty());
    // 35 x 0.26 = 9.1: the pressed picture sits at (8, 9).
    EXPECT_EQ(during.copy(8, 9, ActionIconClicked().width(), ActionIconClicked().height()),
              expectedIcon(ActionIconClicked(), kBg).convertToFormat(during.format()));
    // Once the handler is done the bar shows its rest look again.
    EXPECT_EQ(bar->grab().toImage(), image);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, {20, 17});
    // The release after the press raises no second Action.
    EXPECT_EQ(events, QStringList{"Action"});
}

TEST_F(ActionBarTest, LeftEdgeOfABarWithoutPlusNamesNoButton)
{
    // The hidden "+" keeps its never-painted range 0 to 0; a press there must not name it.
    build(false, true, false);
    QTest::mousePress(bar, Qt::LeftButton, {}, {0, 17});
    EXPECT_TRUE(bar->WhichButtonClicked.isEmpty());
    QTest::mouseRelease(bar, Qt::LeftButton, {}, {0, 17});
    // The release at x = 0 raises no signal either.
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(ActionBarTest, PointerLeavingTheBarEndsThePressedLook)
{
    build(true, true, false);
    // Host (40, 55) is bar (20, 15), inside the bar; host (40, 10) is above it, so the second move
    // makes the pointer leave the bar.
    QTest::mouseMove(host.get(), {40, 55});
    bar->showClickGuide = true;
    bar->WhichButtonClicked = QStringLiteral("Remove");
    QTest::mouseMove(host.get(), {40, 10});
    EXPECT_FALSE(bar->showClickGuide);
    EXPECT_TRUE(bar->WhichButtonClicked.isEmpty());
}

TEST_F(ActionBarTest, OwnerPaintsOverTheBarAtTheEndOfEveryPaint)
{
    build(true, false, false);
    int paints = 0;
    // CustomPaint gets the bar's painter after the bar's own drawing, so the red strip covers the
    // background at (2, 2), but row 10 stays background.
    QObject::connect(bar, &ActionBar::CustomPaint, [&](QPainter* g) {
        ++paints;
        g->fillRect(0, 0, 20, 5, QColor(0xFF, 0, 0));
    });
    const QImage img = bar->grab().toImage();
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(img.pixelColor(2, 2), QColor(0xFF, 0, 0));
    EXPECT_EQ(img.pixelColor(2, 10), kBg);
}

TEST_F(ActionBarTest, FindWhichButtonFollowsThePointerAndKeepsTheNameOverNoButton)
{
    build(true, true, true);
    // Some platforms ignore setPos, so the test skips when the pointer did not land at x = 50.
    QCursor::setPos(bar->mapToGlobal(QPoint(50, 5)));
    if (bar->mapFromGlobal(QCursor::pos()).x() != 50)
        GTEST_SKIP() << "the platform cannot place the pointer";
    bar->FindWhichButton();
    EXPECT_EQ(bar->WhichButtonClicked, "Remove");
    QCursor::setPos(bar->mapToGlobal(QPoint(220, 5)));
    // x = 220 is past the action range ending at 106, so no button is there and the earlier name
    // "Remove" stays.
    bar->FindWhichButton();
    EXPECT_EQ(bar->WhichButtonClicked, "Remove");
}

}  // namespace
