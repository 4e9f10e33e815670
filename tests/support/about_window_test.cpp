/*
 * Tests the about window: its fixed layout and texts, the glide in of logo, firm line and title
 * driven by the shared animation coordinator, its one-at-a-time lifetime, keyboard closing, menu
 * enabling and the site link. Glides are stepped by moving the fake test clock on and calling the
 * coordinator's timer action directly, so each frame position is exact. The fixture's teardown
 * closes any window a test left open and runs one more tick, so the shared coordinator holds no
 * leftover tasks for the next test.
 */
#include "support/about.h"

#include "common/test_support.h"
#include "qmk_config.h"
#include "support/animation.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Stands in for the browser: records every address the program asks to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every address handed to open, in order; the link test expects exactly one.
    QList<QUrl> opened;
public slots:
    // Named as the slot in QDesktopServices::setUrlHandler, so openUrl calls for the site's scheme
    // land here and not in a browser.
    void open(const QUrl& url) { opened.append(url); }
};

// Closing queues the window's deletion; flushing deferred deletes right away destroys it, so
// existing() and any QPointer to it turn null before the next test.
void closeAndDelete(QWidget* w)
{
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class AboutWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (winAbout* w = winAbout::existing())
            closeAndDelete(w);
        // Tasks left behind by a closed window have lost their items and go at the next tick.
        AnimationKit::SharedCoordinator()->Animator_Action();
    }

    // Moves the fake clock on by ms and runs one coordinator tick directly, so each glide position
    // depends only on the total time passed, not on real timers.
    static void tickAfter(double ms)
    {
        qmk::test::fakeClock().advanceMs(ms);
        AnimationKit::SharedCoordinator()->Animator_Action();
    }

    static QColor textColour(const QLabel* label) { return label->palette().color(QPalette::WindowText); }
};

}  // namespace

TEST_F(AboutWindow, LayoutAndTexts)
{
    winAbout* w = winAbout::instance();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(w->windowTitle(), "About Quillmark");
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(w->size(), QSize(616, 259));
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    EXPECT_EQ(w->findChild<QLabel*>("fldTitle")->text(), "Quillmark Vuvazod Azoved 2.2");
    // 36 pixels where the system font allows, never a title cut in two.
    EXPECT_LE(w->fldTitle->font().pixelSize(), 36);
    EXPECT_GE(w->fldTitle->font().pixelSize(), 24);
    // Each label's text, measured in that label's own font, must fit the label's width, or it
    // would be clipped.
    for (const QLabel* label : {w->fldTitle, w->fldCompany, w->Label1, w->Label2})
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width())
            << label->objectName().toStdString();
    EXPECT_TRUE(w->fldTitle->font().bold());
    EXPECT_EQ(textColour(w->fldTitle), QColor(0x2F, 0xAC, 0xE2));
    EXPECT_EQ(w->fldCompany->text(), winAbout::firmLine(QString::fromUtf8(qmk::config::kFirmName)));
    EXPECT_EQ(textColour(w->Label1), QColor(0xFF, 0xFE, 0xFE));
    EXPECT_EQ(w->Label2->text(), QUrl(QString::fromUtf8(qmk::config::kSiteUrl)).host());
    EXPECT_FALSE(w->cnvLogo->pixmap().isNull());
    EXPECT_EQ(w->cnvLogo->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(w->Label1->geometry(), QRect(1, 95, 246, 28));
    EXPECT_EQ(w->Label2->geometry(), QRect(369, 95, 246, 28));
    EXPECT_TRUE(w->fldCredits->isHidden());
    // The credits label lies below the 259-pixel-high window and is hidden as well.
    EXPECT_EQ(w->fldCredits->geometry(), QRect(163, 391, 291, 60));
}

TEST(AboutFirmLine, EveryAmpersandIsDoubled)
{
    // Each ampersand becomes two and " Edition" is appended; "A&B&&C" has three ampersands, so the
    // result has six.
    EXPECT_EQ(winAbout::firmLine("Byrne & Vale"), "Byrne && Vale Edition");
    EXPECT_EQ(winAbout::firmLine("A&B&&C"), "A&&B&&&&C Edition");
    EXPECT_EQ(winAbout::firmLine(""), "") << "no firm name, no edition line";
}

TEST_F(AboutWindow, ThreeControlsGlideInFromOutside)
{
    winAbout* w = winAbout::instance();
    // Out of sight at the start: logo and firm line below the window, the title above it.
    EXPECT_EQ(w->cnvLogo->geometry(), QRect(244, 397, 128, 128));
    EXPECT_EQ(w->fldCompany->geometry(), QRect(1, 297, 616, 28));
    EXPECT_EQ(w->fldTitle->geometry(), QRect(0, -65, 616, 65));

    tickAfter(0);  // the first frame takes the start and changes nothing
    EXPECT_EQ(w->cnvLogo->y(), 397);
    EXPECT_EQ(w->fldTitle->y(), -65);

    // Half way the overshooting curve stands at 0.935 of the distance.
    tickAfter(275);
    EXPECT_EQ(w->cnvLogo->y(), 100);    // 397 - 0.935 * 317 = 100.6
    EXPECT_EQ(w->fldCompany->y(), 223);  // 297 - 0.935 * 79 = 223.1
    EXPECT_EQ(w->fldTitle->y(), 5);      // -65 + 0.935 * 75 = 5.1

    // At three quarters (1.0842188) each has passed its place.
    tickAfter(137.5);
    // 397 - 1.0842188 * 317 = 53.3, 297 - 1.0842188 * 79 = 211.3, -65 + 1.0842188 * 75 = 16.3.
    EXPECT_EQ(w->cnvLogo->y(), 53);
    EXPECT_EQ(w->fldCompany->y(), 211);
    EXPECT_EQ(w->fldTitle->y(), 16);

    tickAfter(137.5);
    // At 550 ms the curve reaches 1, so each control rests exactly in its place.
    EXPECT_EQ(w->cnvLogo->geometry(), QRect(244, 80, 128, 128));
    EXPECT_EQ(w->fldCompany->geometry(), QRect(1, 218, 616, 28));
    EXPECT_EQ(w->fldTitle->geometry(), QRect(0, 10, 616, 65));
    // Only the tops moved.
    EXPECT_EQ(w->cnvLogo->x(), 244);
}

TEST_F(AboutWindow, OneWindowAtATimeAndAFreshOneAfterClosing)
{
    EXPECT_EQ(winAbout::existing(), nullptr);
    // instance() makes and shows the window on first use and hands back the same one while it
    // stays open.
    winAbout* first = winAbout::instance();
    EXPECT_EQ(winAbout::instance(), first);
    EXPECT_EQ(winAbout::existing(), first);

    tickAfter(0);
    tickAfter(200);
    // Closed in mid-glide: gone at once, and its tasks leave the coordinator quietly.
    QPointer<winAbout> gone = first;
    // Two ticks bring the glide to 200 of its 550 ms, so the close comes while its tasks are still
    // running; the test expects the close action to return false.
    EXPECT_FALSE(first->_FileCloseWindow_Action());
    EXPECT_EQ(winAbout::existing(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    tickAfter(10);
    EXPECT_TRUE(AnimationKit::SharedCoordinator()->Tasks().empty());

    winAbout* second = winAbout::instance();
    // A new window starts its glide from the starting position again.
    EXPECT_EQ(second->cnvLogo->y(), 397);  // the glide plays again
}

TEST_F(AboutWindow, ShownModallyItGlidesAndReturnsOnceClosed)
{
    QPointer<winAbout> w = winAbout::instance();
    // The coordinator's own timer has to keep firing inside the nested event loop.
    QTimer::singleShot(30, [] { qmk::test::fakeClock().advanceMs(600); });
    // Polls every 5 ms; Escape is pressed once the logo rests at 80, or after 400 polls, about 2
    // s, so a stalled glide still ends the modal loop.
    QTimer watcher;
    int polls = 0;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (w && (w->cnvLogo->y() == 80 || ++polls > 400))
            QTest::keyClick(w.data(), Qt::Key_Escape);
    });
    watcher.start(5);
    // exec() runs a nested event loop and returns only once Escape has closed the window, which by
    // then is deleted, so the QPointer reads null.
    w->exec();
    EXPECT_LE(polls, 400) << "the glide did not end while the window was modal";
    EXPECT_TRUE(w.isNull());
    EXPECT_EQ(winAbout::existing(), nullptr);
}

TEST_F(AboutWindow, EscapeClosesAndOtherKeysDoNothing)
{
    winAbout* w = winAbout::instance();
    // None of these keys closes the window; only Escape does.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_A, Qt::Key_W}) {
        QTest::keyClick(w, key);
        EXPECT_EQ(winAbout::existing(), w) << "key " << key;
    }
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_EQ(winAbout::existing(), nullptr);
}

TEST_F(AboutWindow, EnablesCloseWindow)
{
    QAction closeWindow(nullptr);
    closeWindow.setEnabled(false);
    // The window turns on the close-window action it is given, even when that action arrives
    // disabled.
    winAbout::instance()->Event_EnableMenuItems(&closeWindow);
    EXPECT_TRUE(closeWindow.isEnabled());
}

TEST_F(AboutWindow, LinkHighlightsAndOpensTheSite)
{
    const QUrl site(QString::fromUtf8(qmk::config::kSiteUrl));
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(site.scheme(), &catcher, "open");
    winAbout* w = winAbout::instance();
    QLabel* link = w->Label2;

    // Hovering turns the link the title's blue and gives it a pointing hand.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(link, &enter);
    EXPECT_EQ(textColour(link), QColor(0x2F, 0xAC, 0xE2));
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);

    // A click opens the site once through the catcher and leaves the link white with an arrow
    // cursor.
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(catcher.opened, QList<QUrl>{site});
    EXPECT_EQ(textColour(link), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(link->cursor().shape(), Qt::ArrowCursor);

    // Hover and leave after the click keep it white with the arrow: the link keeps its clicked
    // look.
    QCoreApplication::sendEvent(link, &enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(link, &leave);
    EXPECT_EQ(textColour(link), QColor(0xFF, 0xFF, 0xFF));  // not back to its first near-white
    EXPECT_EQ(link->cursor().shape(), Qt::ArrowCursor);

    // The logo ignores clicks.
    QTest::mouseClick(w->cnvLogo, Qt::LeftButton);
    EXPECT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(winAbout::existing(), w);
    // Removing the handler stops later openUrl calls from reaching the catcher, which dies with
    // this test.
    QDesktopServices::unsetUrlHandler(site.scheme());
}

#include "about_window_test.moc"
