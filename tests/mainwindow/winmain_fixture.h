#pragma once

// A main window over a small data folder of its own: users Ann and Bob, clients Smith and Jones, the
// administrator password "pw". Quitting is recorded instead of done, and every window the test left
// open goes at its end.

#include "app/menus.h"
#include "app/windows.h"
#include "common/prefs_fixture.h"
#include "common/test_support.h"
#include "fixtures/datafolder.h"
#include "mainwindow/winmain.h"
#include "security/copylistbox.h"
#include "signin/winlogin.h"
#include "store/libraries.h"
#include "store/settingsfile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace qmk::test {

// The user records stored in a folder's settings file.
inline QStringList storedUsers(const QString& folder)
{
    return decodeSettingsFile(fileBytes(QDir(folder).filePath(QString::fromLatin1(kSettingsFileName)))).users;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(prefs_.isValid());
        app::MenuBar1::instance();
        app::watchWindows();
        app::setQuitOnLastWindowClosed(false);
        previousQuit_ = app::setQuitFunction([this](int status) { quits.push_back(status); });
        winLogin::setQuitHandler([] {});
        winLogin::setHandOver(&winMain::signInHandOver);
        winLogin::setFolderChangeGuard(&winMain::refuseFolderChange);
        // Signing in again plays no sound: the tests open no audio device.
        winLogin::setUnlockPlayer([] {});

        plan.users = {QStringLiteral("Ann"), QStringLiteral("Bob")};
        plan.clients = {QStringLiteral("Smith"), QStringLiteral("Jones")};
        plan.settings = fixtures::settingsFor(plan.users, {}, 0, QStringLiteral("pw"));
        fixtures::writeDataFolder(Libraries::localDataFolder(), plan);
        Libraries::readSettings();
        Libraries::sysAccess = QStringLiteral("pw");
    }

    void TearDown() override
    {
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->testAttribute(Qt::WA_DeleteOnClose))
                windows.append(w);
        for (const QPointer<QWidget>& w : windows)
            delete w.data();
        settle();
        winLogin::setQuitHandler({});
        winLogin::setHandOver({});
        winLogin::setFolderChangeGuard({});
        winLogin::setUnlockPlayer({});
        app::setQuitFunction(previousQuit_);
        app::setQuitOnLastWindowClosed(false);
    }

    // Lets closed windows go and queued work run.
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // The main window, shown and in front, so that menu commands reach it.
    winMain* frontWindow()
    {
        winMain* w = winMain::instance();
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        return w;
    }

    static QString settingsPath() { return Libraries::dataFile(QString::fromLatin1(kSettingsFileName)); }

    // Where a control stands in the window's content area.
    static QPoint contentPos(const QWidget* w) { return w->mapTo(w->window()->findChild<QWidget*>(QStringLiteral("content")), QPoint(0, 0)); }

    fixtures::DataFolderPlan plan;
    std::vector<int> quits;

private:
    FreshPreferences prefs_;
    app::QuitFunction previousQuit_;
};

}  // namespace qmk::test
