#include "app_fixture.h"

#include <QCloseEvent>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>

namespace qmk::test {
namespace {

TEST_F(AppTest, ClosingOneWindowAndOpeningAnotherInOneHandlerDoesNotQuit)
{
    app::setQuitOnLastWindowClosed(true);
    QWidget* main = newWindow("main");
    showActive(main);
    QPointer<QWidget> signIn;
    // As a change of data folder does: the main window closes and a new sign-in window opens.
    app::bindMenuHandler(main, QStringLiteral("FileSetQuillmarkDataFolder"), [main, &signIn] {
        main->close();
        signIn = newWindow("signIn");
        signIn->show();
        return true;
    });
    app::dispatchMenuCommand(QStringLiteral("FileSetQuillmarkDataFolder"));
    settle();
    EXPECT_TRUE(quits.empty());
    EXPECT_EQ(app::openWindows(), QList<QWidget*>{signIn.data()});

    signIn->close();
    settle();
    EXPECT_EQ(quits, std::vector<int>{0});
}

TEST_F(AppTest, OnlyProgramWindowsKeepTheProgramRunning)
{
    QWidget* main = newWindow("main");
    main->show();
    main->hide();  // hidden by the lockdown, still open
    auto* sheet = new QDialog(main);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    QMessageBox box;
    box.show();
    EXPECT_EQ(app::openWindows(), QList<QWidget*>{main});

    // Quitting on the last window is off until the sign-in wait is over.
    main->close();
    settle();
    EXPECT_EQ(app::openWindowCount(), 0);
    EXPECT_TRUE(quits.empty());
}

// A window that refuses to close while told to (the main window during a consolidation).
class StubbornWindow : public QWidget {
public:
    StubbornWindow() { setAttribute(Qt::WA_DeleteOnClose); }
    bool refuse = true;
    int asked = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++asked;
        event->setAccepted(!refuse);
    }
};

TEST_F(AppTest, QuitAsksEveryWindowAndStopsAtARefusal)
{
    QPointer<QWidget> feedback = newWindow("feedback");
    feedback->show();
    QPointer<StubbornWindow> main = new StubbornWindow;
    showActive(main);

    // The front window is asked first; its refusal leaves everything open.
    app::enableMenuItems();
    app::menuEntry(QStringLiteral("FileQuit"))->trigger();
    settle();
    EXPECT_EQ(main->asked, 1);
    EXPECT_FALSE(feedback.isNull());
    EXPECT_TRUE(quits.empty());

    main->refuse = false;
    app::setExitStatus(3);
    EXPECT_TRUE(app::quitApplication());
    settle();
    EXPECT_TRUE(main.isNull());
    EXPECT_TRUE(feedback.isNull());
    EXPECT_EQ(quits, std::vector<int>{3});
}

TEST_F(AppTest, AHiddenWindowThatRefusesToQuitLeavesTheFrontWindowOpen)
{
    // A locked-down main window while the audit database is compressed, and the sign-in in front.
    QPointer<StubbornWindow> main = new StubbornWindow;
    main->show();
    main->hide();
    main->refuse = true;
    QPointer<QWidget> signIn = newWindow("signIn");
    showActive(signIn);

    EXPECT_FALSE(app::quitApplication());
    settle();
    EXPECT_EQ(main->asked, 1);
    ASSERT_FALSE(signIn.isNull());
    EXPECT_TRUE(signIn->isVisible());
    EXPECT_TRUE(quits.empty());
}

}  // namespace
}  // namespace qmk::test
