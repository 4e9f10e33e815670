#pragma once

// A preferences folder of its own for every test, the shared state at its start values, and the
// sign-in window's hooks recorded instead of quitting or showing a main window.

#include "common/test_support.h"
#include "platform/timer.h"
#include "signin/pathbar.h"
#include "signin/winchangepassword.h"
#include "signin/winlogin.h"
#include "common/prefs_fixture.h"
#include "store/libraries.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qmk::test {


class SignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(prefs_.isValid());
        winLogin::setQuitHandler([this] {
            ++quits;
            // What quitting does to a window waiting in exec(): its loop ends.
            if (winLogin* w = winLogin::existing())
                w->close();
        });
        winLogin::setHandOver([this](bool rebuild) { handOvers.push_back(rebuild); });
        winLogin::setUnlockPlayer([this] { ++unlockSounds; });
    }
    void TearDown() override
    {
        delete winLogin::existing();
        delete winChangePassword::existing();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        winLogin::setQuitHandler({});
        winLogin::setHandOver({});
        winLogin::setUnlockPlayer({});
    }

    // Where a control stands in its window's content area.
    static QPoint contentPos(const QWidget* w) { return w->mapTo(w->window(), QPoint(0, 0)); }

    FreshPreferences prefs_;
    int quits = 0;
    int unlockSounds = 0;
    std::vector<bool> handOvers;
};

}  // namespace qmk::test
