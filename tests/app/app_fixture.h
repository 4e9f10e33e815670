#pragma once

#include "app/menus.h"
#include "app/windows.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace qmk::test {

// Windows, quitting and menu bindings are application-wide: each test starts from quitting off, a
// zero exit status and a recorder in place of quitting, and leaves the application object unbound.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app::MenuBar1::instance();
        app::watchWindows();
        app::setQuitOnLastWindowClosed(false);
        app::setExitStatus(0);
        previousQuit_ = app::setQuitFunction([this](int status) { quits.push_back(status); });
    }

    void TearDown() override
    {
        for (QWidget* w : app::openWindows())
            delete w;
        settle();
        app::setQuitFunction(previousQuit_);
        app::setQuitOnLastWindowClosed(false);
        app::setExitStatus(0);
        for (const app::MenuBar1::EntrySpec& spec : app::MenuBar1::entrySpecs())
            app::bindMenuHandler(qApp, spec.name, {});
        app::bindEnableMenuItems(qApp, {});
    }

public:
    // Lets closed windows go and queued checks run.
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // A program window: deleted when closed, so it counts as open while it exists.
    static QWidget* newWindow(const char* name)
    {
        auto* w = new QWidget;
        w->setObjectName(QString::fromLatin1(name));
        w->setAttribute(Qt::WA_DeleteOnClose);
        return w;
    }

    static void showActive(QWidget* w)
    {
        w->show();
        QApplication::setActiveWindow(w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }

protected:
    std::vector<int> quits;

private:
    app::QuitFunction previousQuit_;
};

}  // namespace qmk::test
