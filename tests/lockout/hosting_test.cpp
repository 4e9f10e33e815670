#include "common/http_test_server.h"
#include "common/test_support.h"
#include "mainwindow/winmain_fixture.h"

#include "mainwindow/maintoolbar.h"
#include "platform/popupmenu.h"
#include "platform/timer.h"
#include "platform/picturecanvas.h"
#include "security/lockoutpage.h"
#include "security/versionlist.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

#include <functional>

using namespace qmk;

namespace {

using qmk::test::waitFor;

class LockoutHostingTest : public qmk::test::MainWindowTest {};

QRect contentRect(const QWidget* w)
{
    return QRect(w->mapTo(w->window()->findChild<QWidget*>(QStringLiteral("content")), QPoint(0, 0)), w->size());
}

}  // namespace

TEST_F(LockoutHostingTest, PageTwoOfTheMainWindowHoldsTheControlsWhereTheTableSays)
{
    winMain* w = frontWindow();
    LockoutPage* page = w->lockoutPage;
    ASSERT_EQ(page->parentWidget(), w->PagePanel1->widget(winMain::kLockoutPage));
    w->mainToolbar1->toolLockout->trigger();
    ASSERT_TRUE(page->isVisible());
    const std::pair<QWidget*, QRect> controls[] = {
        {page->cnvLocked, {7, 77, 256, 256}},         {page->Label1, {262, 77, 388, 132}},
        {page->lblLockout, {416, 226, 189, 32}},      {page->cnvLockout, {314, 221, 99, 47}},
        {page->btnLockAll, {322, 360, 134, 20}},      {page->btnLockOld, {322, 282, 271, 20}},
        {page->lblCurrentVersion, {425, 329, 151, 20}}, {page->Label2, {346, 305, 113, 20}},
        {page->popRequiredVersion, {461, 306, 115, 20}}, {page->btnCheckVersion, {346, 328, 80, 20}},
    };
    for (const QSize grow : {QSize(0, 0), QSize(300, 200)}) {
        w->resize(w->size() + grow);
        QCoreApplication::processEvents();
        for (const auto& [control, rect] : controls)
            EXPECT_EQ(contentRect(control), rect) << control->objectName().toStdString();
    }
}

TEST_F(LockoutHostingTest, WindowFlagReachesThePageAndCloseWritesThePendingChange)
{
    qmk::test::HttpTestServer server;
    server.answer = {200, "3.4\n3.5"};
    winMain* w = frontWindow();
    LockoutPage* page = w->lockoutPage;
    page->siteUrl = server.baseUrl();
    Libraries::requiredVersion = "3.5";
    w->mainToolbar1->toolLockout->trigger();

    // While the window fills its controls, a change only shows.
    w->userChanged = false;
    QTest::mouseClick(page->cnvLockout, Qt::LeftButton);
    EXPECT_TRUE(page->lockout);
    EXPECT_FALSE(page->doUpdateLockFile);
    w->userChanged = true;

    QTest::mouseClick(page->btnLockAll, Qt::LeftButton);
    QTest::mouseClick(page->btnLockOld, Qt::LeftButton);
    EXPECT_TRUE(page->tmrSetLockoutFile->isRunning());
    EXPECT_TRUE(waitFor([&] { return !page->versionRequest->isRunning(); }));
    w->close();
    EXPECT_EQ(qmk::test::fileBytes(Libraries::dataFile(".lo.dat")), "3.5\n");
    settle();
}
