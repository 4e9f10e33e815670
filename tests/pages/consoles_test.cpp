// Another console changes the settings file while this one's window is open: nothing this window
// does may write its older copy over that change.

#include "pages_fixture.h"

#include "platform/listbox.h"
#include "platform/picturecanvas.h"
#include "platform/safefile.h"
#include "platform/timer.h"
#include "mainwindow/maintoolbar.h"
#include "mainwindow/sweetbutton.h"
#include "security/permissions.h"
#include "security/useraccessrules.h"
#include "security/userrecord.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>

namespace qmk::test {
namespace {

class ConsolesTest : public PagesTest {
protected:
    // The other console stores the file as it is with auditing switched on and Bob allowed
    // everything, replacing it as a console does.
    QByteArray otherConsoleWrites(bool requireLogin = false)
    {
        SettingsRecords r = stored();
        r.auditing = true;
        r.requireLogin = requireLogin;
        r.users[1] = bobsRecordElsewhere();
        writeFileSafely(settingsPath(), encodeSettingsFile(r));
        return fileBytes(settingsPath());
    }
    static QString bobsRecordElsewhere()
    {
        UserRecord bob = UserRecord::parse(defaultUserRecord(QStringLiteral("Bob")));
        bob.flags = writeFlags(QList<bool>(kPermissionCount, true));
        return bob.toText();
    }
    static int toldElsewhere()
    {
        return static_cast<int>(fakeDialogs().messages.filter(QStringLiteral("changed by another console")).size());
    }
};

// Each change made over another console's is undone on screen as a failed write is, the file is read
// again and shown, the administrator is told once, and the change made again is stored beside the
// other console's.
TEST_F(ConsolesTest, AChangeOverAnotherConsolesIsUndoneReadAgainAndToldOnce)
{
    struct Case {
        const char* what;
        int selected;  // the user the change is made for, -1 for none
        std::function<void(winMain*)> change;
        std::function<bool(winMain*, const SettingsRecords&)> made;  // on screen and in the records
    };
    const Case cases[] = {
        {"a permission ticked", 0,
         [](winMain* w) {
             QAbstractItemModel* m = w->boxPermissions->model();
             m->setData(m->index(5, 1), Qt::Checked, Qt::CheckStateRole);
         },
         [](winMain* w, const SettingsRecords& r) {
             return w->boxPermissions->cellCheck(5, 1) && readFlags(UserRecord::parse(r.users[0]).flags, 6)[5];
         }},
        {"security switched on", -1, [](winMain* w) { emit w->cnvSecurityPower->mouseDown(3, 3); },
         [](winMain* w, const SettingsRecords& r) {
             return r.requireLogin && w->lblSecurity->text() == QStringLiteral("Security Enabled");
         }},
        {"a password set", 1,
         [](winMain* w) {
             QTest::mouseClick(w->btnPassword, Qt::LeftButton);
             w->fldPassword1->setText(QStringLiteral("new"));
             w->fldPassword2->setText(QStringLiteral("new"));
             w->btnSetPassword->click();
         },
         [](winMain* w, const SettingsRecords& r) {
             return storedPassword(UserRecord::parse(r.users[1]).password) == QStringLiteral("new") &&
                    w->fldPassword->text() == QStringLiteral("Password: \u2022\u2022\u2022");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::writeDataFolder(Libraries::localDataFolder(), plan);
        Libraries::readSettings();
        fakeDialogs().messages.clear();
        winMain* w = frontWindow();
        w->boxUsers->setListIndex(c.selected);
        const QByteArray others = otherConsoleWrites();

        c.change(w);
        EXPECT_TRUE(takeUnhandledErrors().isEmpty());
        EXPECT_EQ(fileBytes(settingsPath()), others);
        settle();
        EXPECT_EQ(toldElsewhere(), 1);
        EXPECT_FALSE(c.made(w, stored()));
        // What the other console stored is what the page shows now, on the same user.
        EXPECT_EQ(w->boxUsers->rowTag(1).toString(), bobsRecordElsewhere());
        EXPECT_EQ(w->lblAuditing->text(), QStringLiteral("Auditing Enabled"));
        EXPECT_EQ(w->boxUsers->listIndex(), c.selected);

        c.change(w);
        settle();
        EXPECT_TRUE(takeUnhandledErrors().isEmpty());
        EXPECT_TRUE(c.made(w, stored()));
        EXPECT_TRUE(stored().auditing);
        EXPECT_EQ(UserRecord::parse(stored().users[1]).flags, UserRecord::parse(bobsRecordElsewhere()).flags);
        EXPECT_EQ(toldElsewhere(), 1);
        w->dontSave = true;
        w->close();
        settle();
    }
}

// Refresh reads what another console stored rather than writing this window's copy over it, and
// shows it, switches included.
TEST_F(ConsolesTest, RefreshKeepsAnotherConsolesChange)
{
    winMain* w = frontWindow();
    const QByteArray others = otherConsoleWrites(true);
    emit w->tmrRefresh->action();
    w->mainToolbar1->toolRefresh->trigger();
    settle();
    EXPECT_TRUE(takeUnhandledErrors().isEmpty());
    EXPECT_EQ(fileBytes(settingsPath()), others);
    EXPECT_EQ(w->lblSecurity->text(), QStringLiteral("Security Enabled"));
    EXPECT_EQ(w->lblAuditing->text(), QStringLiteral("Auditing Enabled"));
    EXPECT_EQ(w->boxUsers->rowTag(1).toString(), bobsRecordElsewhere());
    EXPECT_EQ(toldElsewhere(), 0);

    // The switch flips from what the file holds.
    emit w->cnvSecurityPower->mouseDown(3, 3);
    EXPECT_FALSE(stored().requireLogin);
    EXPECT_TRUE(stored().auditing);
}

// Closing stores nothing over security switched on by another console meanwhile.
TEST_F(ConsolesTest, ClosingKeepsSecuritySwitchedOnElsewhere)
{
    winMain* w = frontWindow();
    ASSERT_EQ(w->lblSecurity->text(), QStringLiteral("Security Disabled"));
    const QByteArray others = otherConsoleWrites(true);
    w->close();
    settle();
    EXPECT_TRUE(takeUnhandledErrors().isEmpty());
    EXPECT_EQ(fileBytes(settingsPath()), others);
    EXPECT_TRUE(Libraries::requireLogin);
    EXPECT_EQ(toldElsewhere(), 0);
}

}  // namespace
}  // namespace qmk::test
