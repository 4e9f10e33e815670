#pragma once

// The main window over the small data folder of the main window's tests, with helpers to find where
// its controls stand and to resize its content area.

#include "mainwindow/winmain_fixture.h"

#include <QRect>
#include <QSize>
#include <QWidget>

#include <string>

namespace qmk::test {

class PagesTest : public MainWindowTest {
protected:
    static QWidget* content(winMain* w) { return w->findChild<QWidget*>(QStringLiteral("content")); }

    // Where a control stands in the content area.
    static QRect placed(const QWidget* control) { return QRect(contentPos(control), control->size()); }

    // Resizes the window so that its content area gets this size.
    static void resizeContent(winMain* w, QSize size)
    {
        const QSize frame = w->size() - content(w)->size();
        w->resize(size + frame);
        QCoreApplication::processEvents();
        ASSERT_EQ(content(w)->size(), size);
    }

    // Writes the data folder's settings file again with these switch states and reads it back, as
    // the sign-in does before the main window opens.
    void storeSwitches(bool requireLogin, bool auditing)
    {
        plan.settings->requireLogin = requireLogin;
        plan.settings->auditing = auditing;
        fixtures::writeDataFolder(Libraries::localDataFolder(), plan);
        Libraries::readSettings();
    }

    static QString backupPath() { return Libraries::dataFile(QString::fromLatin1(kSettingsBackupName)); }
    static SettingsRecords stored() { return decodeSettingsFile(fileBytes(settingsPath())); }
};

// One control's place at the design size, at the smallest size and at a larger one.
struct Placement {
    QWidget* control;
    QRect design;   // 671 x 563
    QRect minimum;  // 670 x 420
    QRect larger;   // 871 x 663
};

inline constexpr QSize kDesignSize(671, 563);
inline constexpr QSize kMinimumSize(670, 420);
inline constexpr QSize kLargerSize(871, 663);

}  // namespace qmk::test
