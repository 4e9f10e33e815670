#include "common/http_test_server.h"
#include "common/test_support.h"
#include "mainwindow/winmain_fixture.h"

#include "app/windows.h"
#include "mainwindow/maintoolbar.h"
#include "platform/popupmenu.h"
#include "platform/safefile.h"
#include "platform/timer.h"
#include "platform/picturecanvas.h"
#include "resources/pictures.h"
#include "security/lockoutpage.h"
#include "security/versionlist.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QWindow>

#include <functional>

using namespace qmk;

namespace {

using qmk::test::waitFor;

class LockoutHostingTest : public qmk::test::MainWindowTest {};

// This console's window over a data folder that another console shares: the other console's writes
// are made here to the files, as it makes them.
class LockoutConsolesTest : public LockoutHostingTest {
protected:
    // A folder whose settings require `version`, with `lockFile` in ".lo.dat" (none when empty), and
    // this console's window on its Lockout page.
    winMain* openOn(const QByteArray& lockFile, const QString& version = QStringLiteral("3.5"))
    {
        plan.settings->requiredVersion = version;
        fixtures::writeDataFolder(Libraries::localDataFolder(), plan);
        QFile::remove(lockPath());
        if (!lockFile.isEmpty())
            fixtures::writeFile(lockPath(), lockFile);
        Libraries::readSettings();
        qmk::test::fakeDialogs().messages.clear();
        winMain* w = frontWindow();
        Libraries::writeSettings();  // as the consoles store it: the stored versions list filled in
        w->lockoutPage->siteUrl = site.baseUrl();
        w->mainToolbar1->toolLockout->trigger();
        return w;
    }
    static QString lockPath() { return Libraries::dataFile(QStringLiteral(".lo.dat")); }
    static QByteArray lockFile() { return QFile::exists(lockPath()) ? qmk::test::fileBytes(lockPath()) : "<absent>"; }
    static SettingsRecords stored() { return decodeSettingsFile(qmk::test::fileBytes(settingsPath())); }
    // The other console stores its change to the settings, and names `lockVersion` in the lock file
    // when one is given, as its page does.
    static void otherConsoleStores(const std::function<void(SettingsRecords&)>& change, const char* lockVersion = nullptr)
    {
        SettingsRecords r = stored();
        change(r);
        writeFileSafely(settingsPath(), encodeSettingsFile(r));
        if (lockVersion)
            writeFileSafely(lockPath(), QByteArray(lockVersion) + '\n');
    }
    // The administrator picks `version` from the pop-up.
    static void choose(LockoutPage* page, const QString& version)
    {
        for (int row = 0; row < page->popRequiredVersion->rowCount(); ++row)
            if (page->popRequiredVersion->rowText(row) == version)
                page->popRequiredVersion->setListIndex(row);
    }
    static qsizetype toldElsewhere()
    {
        return qmk::test::fakeDialogs().messages.filter(QStringLiteral("changed by another console")).size();
    }

    qmk::test::HttpTestServer site;
};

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

// Whatever the two consoles do in turn, the lock file names the version the settings require: a
// version chosen here is stored when it is chosen, one chosen over the other console's is undone and
// told, and a lockout change over the other console's is not made and is told.
TEST_F(LockoutConsolesTest, TheLockFileAndTheSettingsNameTheSameVersion)
{
    struct Case {
        const char* what;
        std::function<void(winMain*)> steps;
        QString version;
        qsizetype told;
        bool auditing = false;  // what the other console stored beside the version stays
    };
    const auto auditingOn = [](SettingsRecords& r) { r.auditing = true; };
    const auto requires33 = [](SettingsRecords& r) { r.requiredVersion = QStringLiteral("3.3"); };
    const Case cases[] = {
        {"chosen here, the lock file written, another change there",
         [&](winMain* w) {
             choose(w->lockoutPage, QStringLiteral("3.4"));
             w->lockoutPage->writePendingChange();
             otherConsoleStores(auditingOn);
         },
         QStringLiteral("3.4"), 0, true},
        {"chosen there, then every user and back here",
         [&](winMain* w) {
             otherConsoleStores(requires33, "3.3");
             QTest::mouseClick(w->lockoutPage->btnLockAll, Qt::LeftButton);
             QTest::mouseClick(w->lockoutPage->btnLockOld, Qt::LeftButton);
             w->lockoutPage->writePendingChange();
         },
         QStringLiteral("3.3"), 1},
        {"chosen here over the one chosen there",
         [&](winMain* w) {
             otherConsoleStores(requires33, "3.3");
             choose(w->lockoutPage, QStringLiteral("3.4"));
             settle();
             EXPECT_EQ(w->lockoutPage->popRequiredVersion->text(), QStringLiteral("3.3"));
             w->lockoutPage->writePendingChange();
         },
         QStringLiteral("3.3"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        winMain* w = openOn("3.5\n");
        c.steps(w);
        w->close();
        settle();
        EXPECT_EQ(stored().requiredVersion, c.version);
        EXPECT_EQ(lockFile(), c.version.toUtf8() + '\n');
        EXPECT_EQ(toldElsewhere(), c.told);
        EXPECT_EQ(stored().auditing, c.auditing);
        EXPECT_TRUE(qmk::test::takeUnhandledErrors().isEmpty());
    }
}

// Lockout switched on here after the other console stored a change of its own: the version the page
// shows is the one the lock file and the settings name, at once and after the close, and the other
// console's change stays. Settings that name no version yet take the one shown.
TEST_F(LockoutConsolesTest, SwitchedOnAfterAnotherConsolesChangeStoresTheVersionShown)
{
    struct Case {
        const char* what;
        QString stored;  // the settings' required version before
        QString shown;
    };
    const Case cases[] = {
        {"no version stored yet", QString(), QStringLiteral("3.0")},
        {"a version stored", QStringLiteral("3.4"), QStringLiteral("3.4")},
    };
    const QString bobsRecord = QStringLiteral("Bob{==}t|-|t{==}-none-{==}{==}{==}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        site.answer = {200, "3.0\n3.4\n3.5"};
        winMain* w = openOn({}, c.stored);
        LockoutPage* page = w->lockoutPage;
        otherConsoleStores([&](SettingsRecords& r) { r.users[1] = bobsRecord; });
        QTest::mouseClick(page->cnvLockout, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !page->versionRequest->isRunning(); }));
        EXPECT_EQ(page->popRequiredVersion->text(), c.shown);
        page->writePendingChange();
        settle();
        EXPECT_TRUE(page->lockout);
        EXPECT_EQ(page->popRequiredVersion->text(), c.shown);
        for (const bool closed : {false, true}) {
            SCOPED_TRACE(closed ? "closed" : "open");
            EXPECT_EQ(lockFile(), c.shown.toUtf8() + '\n');
            EXPECT_EQ(stored().requiredVersion, c.shown);
            EXPECT_EQ(stored().users.value(1), bobsRecord);
            EXPECT_EQ(toldElsewhere(), 0);
            EXPECT_TRUE(qmk::test::takeUnhandledErrors().isEmpty());
            if (!closed) {
                w->close();
                settle();
            }
        }
    }
}

// Refresh reads the lock file again, wherever it is pressed, and the Lockout page shows what another
// console left there: on for every user, on for the version it chose (stored in the settings too),
// or off. Nothing is written for it.
TEST_F(LockoutConsolesTest, RefreshShowsWhatTheOtherConsoleLeftInTheLockFile)
{
    struct Case {
        const char* what;
        QByteArray atOpen;
        std::function<void()> other;
        bool on, all;
        QString version;
    };
    const Case cases[] = {
        {"switched on for every user", {}, [] { writeFileSafely(lockPath(), "all\n"); }, true, true, "3.5"},
        {"switched on for a version it chose", {},
         [] { otherConsoleStores([](SettingsRecords& r) { r.requiredVersion = QStringLiteral("3.3"); }, "3.3"); },
         true, false, "3.3"},
        {"switched off", "all\n", [] { QFile::remove(lockPath()); }, false, false, "3.5"},
    };
    for (const int refreshedOn : {winMain::kLockoutPage, winMain::kUserPermissionsPage}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " on page " << refreshedOn);
            winMain* w = openOn(c.atOpen);
            LockoutPage* page = w->lockoutPage;
            c.other();
            const QByteArray settings = qmk::test::fileBytes(settingsPath());
            const QByteArray lock = lockFile();
            w->PagePanel1->setCurrentIndex(refreshedOn);
            emit w->tmrRefresh->action();
            w->mainToolbar1->toolRefresh->trigger();
            settle();
            EXPECT_EQ(page->lockout, c.on);
            EXPECT_EQ(page->lblLockout->text(), c.on ? "Lockout Enabled" : "Lockout Disabled");
            EXPECT_EQ(page->cnvLockout->backdrop(), c.on ? &poweron : &poweroff);
            if (c.on) {
                EXPECT_EQ(page->btnLockAll->isChecked(), c.all);
                EXPECT_EQ(page->popRequiredVersion->isEnabled(), !c.all);
            }
            EXPECT_EQ(page->popRequiredVersion->text(), c.version);
            EXPECT_EQ(Libraries::requiredVersion, c.version);
            EXPECT_FALSE(page->doUpdateLockFile);
            EXPECT_EQ(qmk::test::fileBytes(settingsPath()), settings);
            EXPECT_EQ(lockFile(), lock);
            EXPECT_EQ(toldElsewhere(), 0);
            EXPECT_TRUE(qmk::test::takeUnhandledErrors().isEmpty());
            w->dontSave = true;
            w->close();
            settle();
        }
    }
}

namespace {

// What the Lockout page shows, as the administrator reads it.
struct LockoutShown {
    bool on = false;
    bool all = false;
    QString version;  // the version it holds users to, where it holds them to one

    bool operator==(const LockoutShown&) const = default;
};

LockoutShown shownOn(const LockoutPage* page)
{
    LockoutShown s;
    s.on = page->lockout && page->lblLockout->text() == QStringLiteral("Lockout Enabled") &&
           page->cnvLockout->backdrop() == &poweron;
    s.all = s.on && page->btnLockAll->isChecked();
    if (s.on && !s.all && page->popRequiredVersion->isEnabled())
        s.version = page->popRequiredVersion->text();
    return s;
}

void PrintTo(const LockoutShown& s, std::ostream* os)
{
    *os << (s.on ? (s.all ? "on for every user" : "on for version " + s.version.toStdString()) : "off");
}

}  // namespace

// Both consoles showed Lockout on for 3.4; the other console changed the lockout (off, every user, or
// a version of its own), then this one, not refreshed, changes it too: the other's change stays in the
// lock file, this console's is not made and is told once, and the page shows the lockout stored. Made
// again, it is written.
TEST_F(LockoutConsolesTest, AChangeOverTheOtherConsolesLockoutIsNotMadeAndIsTold)
{
    struct Other {
        const char* what;
        std::function<void()> change;
        LockoutShown stored;
    };
    const Other others[] = {
        {"switched off", [] { ASSERT_TRUE(QFile::remove(lockPath())); }, {}},
        {"every user", [] { writeFileSafely(lockPath(), "all\n"); }, {true, true, {}}},
        {"chose 3.5", [] { otherConsoleStores([](SettingsRecords& r) { r.requiredVersion = QStringLiteral("3.5"); }, "3.5"); },
         {true, false, QStringLiteral("3.5")}},
    };
    struct Here {
        const char* what;
        std::function<void(LockoutPage*)> change;
    };
    const Here heres[] = {
        {"switches off", [](LockoutPage* p) { QTest::mouseClick(p->cnvLockout, Qt::LeftButton); }},
        {"chooses 3.3", [](LockoutPage* p) { choose(p, QStringLiteral("3.3")); }},
        {"locks out every user", [](LockoutPage* p) { QTest::mouseClick(p->btnLockAll, Qt::LeftButton); }},
    };
    site.answer = {200, "3.3\n3.4\n3.5"};
    for (const Other& other : others) {
        for (const Here& here : heres) {
            SCOPED_TRACE(testing::Message() << "the other console " << other.what << ", this one " << here.what);
            winMain* w = openOn("3.4\n", QStringLiteral("3.4"));
            LockoutPage* page = w->lockoutPage;
            ASSERT_TRUE(waitFor([&] { return !page->versionRequest->isRunning(); }));
            ASSERT_EQ(shownOn(page), (LockoutShown{true, false, QStringLiteral("3.4")}));
            other.change();
            const QByteArray lock = lockFile();
            const QString version = stored().requiredVersion;

            here.change(page);
            page->writePendingChange();
            settle();
            EXPECT_EQ(lockFile(), lock);
            EXPECT_EQ(stored().requiredVersion, version);
            EXPECT_EQ(toldElsewhere(), 1);
            EXPECT_EQ(qmk::test::fakeDialogs().messages.size(), 1);
            LockoutShown expected = other.stored;
            if (expected.on && !expected.all)
                expected.version = version;
            EXPECT_EQ(shownOn(page), expected);
            EXPECT_FALSE(page->doUpdateLockFile);
            EXPECT_TRUE(qmk::test::takeUnhandledErrors().isEmpty());

            // The page now holds what is stored: a switch made over it is written.
            QTest::mouseClick(page->cnvLockout, Qt::LeftButton);
            page->writePendingChange();
            settle();
            EXPECT_EQ(lockFile(), expected.on ? QByteArray("<absent>") : version.toUtf8() + '\n');
            EXPECT_EQ(toldElsewhere(), 1);
            EXPECT_TRUE(qmk::test::takeUnhandledErrors().isEmpty());
            w->dontSave = true;
            w->close();
            settle();
        }
    }
}

// The data folder renamed away, or replaced by a file, while the Lockout page shows: every lockout
// change is told as a folder not found, the page goes on showing what is stored, and once the folder
// is back nothing in it was written.
TEST_F(LockoutConsolesTest, ALockoutChangeWithTheDataFolderGoneIsToldAndNotShownAsDone)
{
    struct Case {
        const char* what;
        QByteArray atOpen;
        std::function<void(LockoutPage*)> change;
        LockoutShown shown;
    };
    const Case cases[] = {
        {"switched on", {}, [](LockoutPage* p) { QTest::mouseClick(p->cnvLockout, Qt::LeftButton); }, {}},
        {"switched off", "3.4\n", [](LockoutPage* p) { QTest::mouseClick(p->cnvLockout, Qt::LeftButton); },
         {true, false, QStringLiteral("3.4")}},
        {"every user", "3.4\n", [](LockoutPage* p) { QTest::mouseClick(p->btnLockAll, Qt::LeftButton); },
         {true, false, QStringLiteral("3.4")}},
        {"a version chosen", "3.4\n", [](LockoutPage* p) { choose(p, QStringLiteral("3.3")); },
         {true, false, QStringLiteral("3.4")}},
        {"switched off from every user", "all\n", [](LockoutPage* p) { QTest::mouseClick(p->cnvLockout, Qt::LeftButton); },
         {true, true, {}}},
    };
    site.answer = {200, "3.3\n3.4\n3.5"};
    for (const bool replacedByAFile : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (replacedByAFile ? ", a file in the folder's place" : ", folder away"));
            winMain* w = openOn(c.atOpen, QStringLiteral("3.4"));
            LockoutPage* page = w->lockoutPage;
            ASSERT_TRUE(waitFor([&] { return !page->versionRequest->isRunning(); }));
            ASSERT_EQ(shownOn(page), c.shown);
            const QString folder = Libraries::dataFolder();
            const QString away = folder + QStringLiteral(" (away)");
            const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            const QByteArray lock = lockFile();
            const QByteArray settings = qmk::test::fileBytes(settingsPath());
            ASSERT_TRUE(QDir().rename(folder, away));
            if (replacedByAFile)
                fixtures::writeFile(folder, "not a folder");

            c.change(page);
            page->writePendingChange();
            settle();
            const QStringList told = qmk::test::fakeDialogs().messages;
            ASSERT_EQ(told.size(), 1) << told.join(u'|').toStdString();
            EXPECT_TRUE(told[0].startsWith(QStringLiteral("Data Folder Not Found\n\nYour change was not saved, so it "
                                                          "has been undone. The data folder \"") +
                                           folder + QStringLiteral("\" does not exist")))
                << told[0].toStdString();
            EXPECT_EQ(shownOn(page), c.shown);
            EXPECT_FALSE(page->doUpdateLockFile);
            EXPECT_TRUE(qmk::test::takeUnhandledErrors().isEmpty());

            if (replacedByAFile) {
                ASSERT_TRUE(QFile::remove(folder));
            }
            ASSERT_TRUE(QDir().rename(away, folder));
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
            EXPECT_EQ(lockFile(), lock);
            EXPECT_EQ(qmk::test::fileBytes(settingsPath()), settings);
            w->dontSave = true;
            w->close();
            settle();
        }
    }
}

// Another console chose every user, or changed the settings, and this console's stale page then switches
// Lockout off, or switches security on, and the administrator ends the console at once (or locks it down
// and quits on the sign-in): the refusal is told before the console ends, and neither file takes
// anything of the refused change.
TEST_F(LockoutConsolesTest, AChangeRefusedAtTheCloseIsToldBeforeTheConsoleEnds)
{
    struct Change {
        const char* what;
        std::function<void()> other;
        std::function<void(winMain*)> here;
        QString told;
    };
    const Change changes[] = {
        {"lockout switched off over every user", [] { writeFileSafely(lockPath(), "all\n"); },
         [](winMain* w) { QTest::mouseClick(w->lockoutPage->cnvLockout, Qt::LeftButton); },
         QStringLiteral("Lockout Changed by Another Console\n\n")},
        {"security switched on over auditing switched on",
         [] { otherConsoleStores([](SettingsRecords& r) { r.auditing = true; }); },
         [](winMain* w) { emit w->cnvSecurityPower->mouseDown(3, 3); },
         QStringLiteral("Settings Changed by Another Console\n\n")},
    };
    struct Ending {
        const char* what;
        std::function<void(winMain*)> end;
    };
    const Ending endings[] = {
        {"Ctrl+Q", [](winMain* w) { QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier); }},
        {"the close button", [](winMain* w) { w->windowHandle()->close(); }},
        {"the lockdown, then Quit on the sign-in",
         [](winMain*) {
             winLogin::setQuitHandler([] { app::quitApplication(); });
             QTimer::singleShot(50, [] {
                 winLogin* signIn = winLogin::existing();
                 ASSERT_NE(signIn, nullptr);
                 QTest::keyClick(signIn, Qt::Key_Escape);
             });
             app::dispatchMenuCommand(QStringLiteral("FileLockdown"));
         }},
    };
    for (const Change& c : changes) {
        for (const Ending& e : endings) {
            SCOPED_TRACE(testing::Message() << c.what << ", then " << e.what);
            winMain* w = openOn("3.4\n", QStringLiteral("3.4"));
            ASSERT_TRUE(waitFor([&] { return !w->lockoutPage->versionRequest->isRunning(); }));
            app::setQuitOnLastWindowClosed(true);
            // What had been told when the console ended: nothing runs after that.
            std::optional<QStringList> toldAtQuit;
            const app::QuitFunction recordQuit = app::setQuitFunction([&](int) {
                if (!toldAtQuit)
                    toldAtQuit = qmk::test::fakeDialogs().messages;
            });
            c.other();
            const QByteArray lock = lockFile();
            const QByteArray settings = qmk::test::fileBytes(settingsPath());

            c.here(w);
            e.end(w);
            // What the event loop would run next, before the window goes.
            QCoreApplication::processEvents();
            settle();
            app::setQuitFunction(recordQuit);
            app::setQuitOnLastWindowClosed(false);
            ASSERT_TRUE(toldAtQuit.has_value());
            EXPECT_EQ(toldAtQuit->size(), 1) << toldAtQuit->join(u'|').toStdString();
            EXPECT_TRUE(toldAtQuit->value(0).startsWith(c.told)) << toldAtQuit->value(0).toStdString();
            EXPECT_EQ(qmk::test::fakeDialogs().messages.join(u'|').toStdString(), toldAtQuit->join(u'|').toStdString());
            EXPECT_EQ(winMain::existing(), nullptr);
            EXPECT_EQ(lockFile(), lock);
            EXPECT_TRUE(qmk::test::fileBytes(settingsPath()) == settings) << "the settings file changed";
            EXPECT_TRUE(qmk::test::takeUnhandledErrors().isEmpty());
        }
    }
}

// This console chose a version for the lockout its page shows, and it was stored in the settings at
// once; the other console had switched Lockout off, or chosen every user, and its write reached the lock
// file first. The choice is not made: it is told, and the settings are left byte for byte as they were
// before it, whether the refusal comes at the lock-file write, at a choice made again, or at the close.
TEST_F(LockoutConsolesTest, AVersionRefusedForTheOtherConsolesLockoutLeavesTheSettingsAsTheyWere)
{
    struct Other {
        const char* what;
        std::function<void()> change;
    };
    const Other others[] = {
        {"switched off", [] { ASSERT_TRUE(QFile::remove(lockPath())); }},
        {"every user", [] { writeFileSafely(lockPath(), "all\n"); }},
    };
    struct Refusal {
        const char* what;
        std::function<void(winMain*)> at;
        bool closes;
    };
    const Refusal refusals[] = {
        {"at the lock-file write", [](winMain* w) { w->lockoutPage->writePendingChange(); }, false},
        {"at another choice", [](winMain* w) { choose(w->lockoutPage, QStringLiteral("3.5")); }, false},
        {"at Ctrl+Q", [](winMain* w) { QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier); }, true},
    };
    site.answer = {200, "3.3\n3.4\n3.5\n3.6"};
    for (const Other& other : others) {
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(testing::Message() << "the other console " << other.what << ", refused " << refusal.what);
            winMain* w = openOn("3.4\n", QStringLiteral("3.4"));
            LockoutPage* page = w->lockoutPage;
            ASSERT_TRUE(waitFor([&] { return !page->versionRequest->isRunning(); }));
            const QByteArray settings = qmk::test::fileBytes(settingsPath());

            choose(page, QStringLiteral("3.3"));
            ASSERT_EQ(stored().requiredVersion, QStringLiteral("3.3"));
            ASSERT_TRUE(page->doUpdateLockFile);
            other.change();
            const QByteArray lock = lockFile();
            refusal.at(w);
            settle();
            EXPECT_TRUE(qmk::test::fileBytes(settingsPath()) == settings) << stored().requiredVersion.toStdString();
            EXPECT_EQ(lockFile(), lock);
            EXPECT_EQ(toldElsewhere(), 1);
            EXPECT_TRUE(qmk::test::takeUnhandledErrors().isEmpty());
            if (refusal.closes) {
                EXPECT_EQ(quits.size(), 1u);
                quits.clear();
                continue;
            }
            EXPECT_EQ(Libraries::requiredVersion, QStringLiteral("3.4"));
            EXPECT_FALSE(page->doUpdateLockFile);
            w->close();
            settle();
            EXPECT_EQ(stored().requiredVersion, QStringLiteral("3.4"));
            EXPECT_EQ(lockFile(), lock);
        }
    }
}
