#include "winmain_fixture.h"

#include "common/planted.h"

#include "app/app.h"
#include "audit/task.h"
#include "mainwindow/maintoolbar.h"
#include "platform/picturecanvas.h"
#include "security/lockoutpage.h"

#include <QAction>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

namespace qmk::test {
namespace {

class SharedReadsTest : public MainWindowTest {
protected:
    // The files directly in the data folder, with their bytes: only regular ones, links not followed.
    static QList<QByteArray> folderFiles()
    {
        QList<QByteArray> files;
        QDirIterator it(Libraries::localDataFolder(), QDir::Files | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode))
                files.append(fileBytes(path));
        }
        return files;
    }

    // The shared state at its start and the data folder written anew from `plan`, with no pointer file
    // and no message told yet.
    static QString freshDataFolder(const fixtures::DataFolderPlan& plan)
    {
        Libraries::restoreInitialValues();
        const QString folder = Libraries::localDataFolder();
        QDir(folder).removeRecursively();
        QFile::remove(Libraries::pointerFilePath());
        fixtures::writeDataFolder(folder, plan);
        fakeDialogs().messages.clear();
        return folder;
    }

    // The start as the program makes it, with a sign-in with the folder's password: what the sign-in
    // window told and which page it showed, and the main window if one opened.
    struct SignedIn {
        QString notice;
        int signInPage = -1;
        winMain* window = nullptr;
    };
    static SignedIn startAndSignIn()
    {
        SignedIn in;
        app::setSignInStep([&] {
            winLogin* signIn = winLogin::instance();
            signIn->show();
            in.notice = signIn->lblProblem->text();
            in.signInPage = signIn->PagePanel1->currentIndex();
            signIn->fldLogin->setText(QStringLiteral("pw"));
            signIn->btnLogin->click();
        });
        app::runOpenEvent();
        app::setSignInStep({});
        app::setQuitOnLastWindowClosed(false);
        settle();
        delete winLogin::existing();
        in.window = winMain::existing();
        return in;
    }

    // Refresh on the User Permissions page and on the Lockout page, then the window's close.
    static void refreshBothPages(winMain* w)
    {
        w->canRefresh = true;
        w->PagePanel1->setCurrentIndex(winMain::kUserPermissionsPage);
        w->mainToolbar1->toolRefresh->trigger();
        settle();
        w->PagePanel1->setCurrentIndex(winMain::kLockoutPage);
        w->mainToolbar1->toolRefresh->trigger();
        settle();
    }

    // The window is gone afterwards: it is deleted once closed.
    static void refreshBothPagesAndClose(winMain* w)
    {
        refreshBothPages(w);
        w->close();
        settle();
    }
};

// Every name the console reads in the data folder and in the preferences folder, with something other
// than a file put there by another account, before the start or once the window is open: the start,
// the sign-in, a Refresh on each page and the close neither hang nor reach the error dialog; the
// administrator is told where and what stands there; and nothing of a private file a link leads to
// ends up in the folder. The settings and the product's list hold the passwords and users: without
// them nobody can sign in, as for any settings that cannot be read.
TEST_F(SharedReadsTest, NothingAtANameTheConsoleReadsHangsItOrCarriesAPrivateFileIn)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    // Another data folder, of an administrator password nobody here knows.
    const QString elsewhere = outside.filePath("Elsewhere/Quillmark Data");
    fixtures::DataFolderPlan elsewherePlan;
    elsewherePlan.users = {QStringLiteral("Intruder")};
    elsewherePlan.settings = fixtures::settingsFor(elsewherePlan.users, {}, 0, QStringLiteral("private-pw"));
    fixtures::writeDataFolder(elsewhere, elsewherePlan);

    enum When { AtStart, OnceOpen };
    struct Case {
        const char* name;
        When when;
        bool signsIn;
        QByteArray privateBytes;  // what the private file a link leads to holds
    };
    const QByteArray privateSettings = encodeSettingsFile(*elsewherePlan.settings);
    const QByteArray privateList = fixtures::prefsText(elsewherePlan).toUtf8();
    const QByteArray privateLocation = Libraries::savedLocation(elsewhere).toUtf8() + '\n';
    const QString pointer = QStringLiteral("<pointer file>");
    const Case cases[] = {
        {".system-stack.dat", AtStart, false, privateSettings},
        {".system-stack.dat", OnceOpen, true, privateSettings},
        // The backup is read where the settings file is missing.
        {".system-stack.dat.bak", AtStart, false, privateSettings},
        {".prefs.txt", AtStart, false, privateList},
        {".prefs.txt", OnceOpen, true, privateList},
        {".lo.dat", AtStart, true, "all\n# a private lock 7c1e\n"},
        {".lo.dat", OnceOpen, true, "all\n# a private lock 7c1e\n"},
        {".netreg", AtStart, true, "true\n" + privateLocation},
        {"<pointer file>", AtStart, true, privateLocation},
    };
    for (const Case& c : cases) {
        for (const Planted& p : kPlantedKinds) {
            SCOPED_TRACE(std::string(c.name) + (c.when == AtStart ? " at the start, " : " once open, ") + p.what);
            const QString folder = freshDataFolder(plan);
            const QString privateFile = outside.filePath("private");
            const QString madeAt = outside.filePath("made");
            QFile::remove(privateFile);
            fixtures::writeFile(privateFile, c.privateBytes);
            ASSERT_EQ(::chmod(QFile::encodeName(privateFile).constData(), 0600), 0);

            const QString at = c.name == pointer ? Libraries::pointerFilePath() : folder + u'/' + QLatin1String(c.name);
            if (QByteArray(c.name) == ".system-stack.dat.bak") {
                ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/.system-stack.dat")));
            }
            auto plant = [&] {
                QFile::remove(at);
                p.plant(at, privateFile, madeAt);
            };
            if (c.when == AtStart)
                plant();
            std::optional<PipeWatch> watch;
            watch.emplace(at);

            const SignedIn in = startAndSignIn();
            winMain* w = in.window;
            EXPECT_EQ(w != nullptr, c.signsIn);
            // The folder has settings: no new administrator password is offered, whatever stands there.
            EXPECT_EQ(in.signInPage, 1);
            if (w) {
                if (c.when == OnceOpen) {
                    watch.reset();
                    plant();
                    watch.emplace(at);
                }
                refreshBothPagesAndClose(w);
            }

            const QString told = in.notice + u'|' + fakeDialogs().messages.join(u'|');
            const QString named = QStringLiteral("\"%1\" is %2, not a").arg(at, p.told(privateFile, madeAt));
            EXPECT_TRUE(told.contains(named)) << told.toStdString();
            EXPECT_TRUE(takeUnhandledErrors().isEmpty());
            EXPECT_EQ(watch->readersSeen(), 0);
            EXPECT_NE(Libraries::prefsFile, elsewhere);
            EXPECT_EQ(fileBytes(privateFile), c.privateBytes);
            EXPECT_EQ(permissionsOf(privateFile), 0600);
            EXPECT_FALSE(QFileInfo::exists(madeAt));
            for (const QByteArray& bytes : folderFiles())
                EXPECT_FALSE(bytes.contains(c.privateBytes));
            if (QFileInfo(settingsPath()).isFile() && !QFileInfo(settingsPath()).isSymLink()) {
                const SettingsRecords stored = decodeSettingsFile(fileBytes(settingsPath()));
                EXPECT_EQ(stored.sysAccess, QStringLiteral("pw"));
                EXPECT_FALSE(stored.users.join(u'|').contains(QStringLiteral("Intruder")));
            }
            watch.reset();
            QFile::remove(at);
            QDir(at).removeRecursively();
        }
    }
}

// A sparse file far larger than anything written there (`truncate -s 50G`: it costs its maker no disk)
// at each name the console reads whole, before the start or once the window is open: the start reaches
// the sign-in window, nothing reaches the error dialog, the file is named as too large, and the same
// files keep anyone from signing in as a link there does. The file is never read or written over.
TEST_F(SharedReadsTest, ASparseFileOverItsLimitIsNamedAndNeverRead)
{
    constexpr qint64 kSize = qint64(50) * 1024 * 1024 * 1024;
    enum When { AtStart, OnceOpen };
    const struct {
        const char* name;
        When when;
        bool signsIn;
    } cases[] = {
        {".system-stack.dat", AtStart, false},      {".system-stack.dat", OnceOpen, true},
        {".system-stack.dat.bak", AtStart, false},  {".prefs.txt", AtStart, false},
        {".prefs.txt", OnceOpen, true},             {".netreg", AtStart, true},
        {"<pointer file>", AtStart, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.when == AtStart ? " at the start" : " once open"));
        const QString folder = freshDataFolder(plan);
        const QString at = QByteArray(c.name) == "<pointer file>" ? Libraries::pointerFilePath()
                                                                 : folder + u'/' + QLatin1String(c.name);
        if (QByteArray(c.name) == ".system-stack.dat.bak") {
            ASSERT_TRUE(QFile::remove(settingsPath()));
        }
        auto plant = [&] {
            QFile::remove(at);
            QFile f(at);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(kSize));
        };
        if (c.when == AtStart)
            plant();

        const SignedIn in = startAndSignIn();
        winMain* w = in.window;
        EXPECT_EQ(w != nullptr, c.signsIn);
        EXPECT_EQ(in.signInPage, 1);
        if (w) {
            if (c.when == OnceOpen)
                plant();
            refreshBothPagesAndClose(w);
        }

        const QString told = in.notice + u'|' + fakeDialogs().messages.join(u'|');
        EXPECT_TRUE(told.contains(QStringLiteral("\"%1\" is 50 GB, more than the ").arg(at))) << told.toStdString();
        EXPECT_TRUE(takeUnhandledErrors().isEmpty());
        EXPECT_EQ(QFileInfo(at).size(), kSize);
        QFile::remove(at);
    }
}

// ".prefs.txt" within its size but listing 20 million empty clients (60 MB), before the start or once
// the window is open: the start reaches the sign-in window, which names the file as too large, and
// nobody signs in, as for a file over its size; once open, Refresh names it the same way and shows no
// clients. Nothing reaches the error dialog, the file is left as it is and the settings keep every user.
TEST_F(SharedReadsTest, AProductListOfMoreClientsThanEverReadIsNamedAsTooLarge)
{
    const QByteArray listing = fixtures::prefsText(plan).toUtf8();
    QList<QByteArray> lines = listing.split('\n');
    lines[11] = QByteArray("!=!").repeated(20'000'000);
    const QByteArray tooMany = lines.join('\n');
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "at the start" : "once open");
        const QString folder = freshDataFolder(plan);
        const QString at = folder + QStringLiteral("/.prefs.txt");
        const SettingsRecords settings = decodeSettingsFile(fileBytes(settingsPath()));
        if (atStart)
            fixtures::writeFile(at, tooMany);

        const SignedIn in = startAndSignIn();
        winMain* w = in.window;
        EXPECT_EQ(w != nullptr, !atStart);
        EXPECT_EQ(in.signInPage, 1);
        if (w) {
            ASSERT_GT(w->boxClients->rowCount(), 0);
            fixtures::writeFile(at, tooMany);
            refreshBothPages(w);
            EXPECT_EQ(w->boxClients->rowCount(), 0);
            w->close();
            settle();
        }

        const QString told = in.notice + u'|' + fakeDialogs().messages.join(u'|');
        EXPECT_TRUE(told.contains(QStringLiteral("\"%1\" is too large: it holds more than 1,000,000 clients").arg(at)))
            << told.toStdString();
        EXPECT_TRUE(takeUnhandledErrors().isEmpty());
        EXPECT_EQ(fileBytes(at), tooMany);
        // Refresh stores what the window holds before it reads again: the same settings.
        EXPECT_EQ(decodeSettingsFile(fileBytes(settingsPath())).users, settings.users);
        EXPECT_EQ(decodeSettingsFile(fileBytes(settingsPath())).sysAccess, QStringLiteral("pw"));
    }
}

// ".prefs.txt" grown past its client limit while the window is open, met first by a Refresh (as the
// administrator met it), or by a save that reads the settings again because another console changed
// them: a permission tick, the lockdown, the close. The list is named as too large, and so it is at
// every later save (either switch, a Refresh; the close tells nothing): nothing reaches the error
// dialog, nothing blames the sound settings file or advises removing it, nothing is written, and the
// settings still read with every user.
TEST_F(SharedReadsTest, AProductListGrownPastItsLimitIsTheFileEveryLaterSaveNames)
{
    QList<QByteArray> lines = fixtures::prefsText(plan).toUtf8().split('\n');
    lines[11] = QByteArray("!=!").repeated(kProductPrefsMaxClients);
    const QByteArray tooMany = lines.join('\n');
    enum First { Refresh, Tick, Lockdown, Close };
    const struct {
        const char* what;
        First first;
        bool otherConsole;
    } cases[] = {
        {"a Refresh", Refresh, false},
        {"a Refresh over another console's change", Refresh, true},
        {"a permission tick over another console's change", Tick, true},
        {"the lockdown over another console's change", Lockdown, true},
        {"the close over another console's change", Close, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString at = freshDataFolder(plan) + QStringLiteral("/.prefs.txt");
        const SignedIn in = startAndSignIn();
        winMain* w = in.window;
        ASSERT_NE(w, nullptr);
        w->boxUsers->setListIndex(0);
        fixtures::writeFile(at, tooMany);
        if (c.otherConsole) {
            SettingsRecords other = decodeSettingsFile(fileBytes(settingsPath()));
            other.lastConsolidation = QStringLiteral("2024-05-06");
            writeFileSafely(settingsPath(), encodeSettingsFile(other));
        }
        const QByteArray before = fileBytes(settingsPath());
        fakeDialogs().messages.clear();
        QString notice;
        switch (c.first) {
        case Refresh:
            refreshBothPages(w);
            break;
        case Tick:
            w->boxPermissions->setCellCheck(0, 1, !w->boxPermissions->cellCheck(0, 1));
            emit w->boxPermissions->cellAction(0, 1);
            break;
        case Lockdown:
            QTimer::singleShot(50, [&notice] {
                winLogin* signIn = winLogin::existing();
                ASSERT_NE(signIn, nullptr);
                notice = signIn->lblProblem->text();
                signIn->fldLogin->setText(QStringLiteral("pw"));
                signIn->btnLogin->click();
            });
            w->_FileLockdown_Action();
            break;
        case Close:
            w->close();
            break;
        }
        settle();
        // A Refresh stores what the window holds before it reads again: the same settings.
        const QByteArray settings = fileBytes(settingsPath());
        if (c.otherConsole) {
            EXPECT_EQ(settings, before);
        }
        const QString named = QStringLiteral("\"%1\" is too large: it holds more than 1,000,000 clients").arg(at);
        if (c.first != Close) {
            EXPECT_TRUE((notice + fakeDialogs().messages.join(u'|')).contains(named))
                << fakeDialogs().messages.join(u'|').toStdString();
            ASSERT_EQ(winMain::existing(), w);
            EXPECT_EQ(w->fldUserCount->text(), QStringLiteral("0 Users"));
            emit w->cnvSecurityPower->mouseDown(3, 3);
            emit w->Canvas3->mouseDown(3, 3);
            EXPECT_EQ(w->lblSecurity->text(), QStringLiteral("Security Disabled"));
            EXPECT_EQ(w->lblAuditing->text(), QStringLiteral("Auditing Disabled"));
            refreshBothPagesAndClose(w);
        }

        EXPECT_TRUE(takeUnhandledErrors().isEmpty());
        const QStringList told = QStringList{notice} + fakeDialogs().messages;
        for (const QString& message : told)
            EXPECT_FALSE(message.contains(QStringLiteral(".system-stack.dat"))) << message.toStdString();
        if (c.first != Close) {
            // Each switch was refused, saying why.
            EXPECT_EQ(told.filter(QStringLiteral("Settings Not Read\n\nYour change was not saved, so it has been "
                                                 "undone. ") +
                                  named)
                          .size(),
                      2)
                << told.join(u'|').toStdString();
        }
        EXPECT_EQ(fileBytes(settingsPath()), settings);
        EXPECT_EQ(fileBytes(at), tooMany);
        const SettingsRecords stored = decodeSettingsFile(settings);
        EXPECT_EQ(stored.users, decodeSettingsFile(before).users);
        EXPECT_EQ(stored.sysAccess, QStringLiteral("pw"));
    }
}

// The data folder gone while the window shows it (a share that went away): Refresh on the User
// Permissions page and on the Lockout page, and the Auditing page, each tell it as a missing folder and
// keep what they show, never read it as an empty folder; nothing is made. Once it is back, Refresh
// shows what it holds and the next change is stored, with no other console to be told of.
TEST_F(SharedReadsTest, AFolderGoneWhileTheWindowShowsItIsToldAndNotReadAsEmpty)
{
    const QString folder = Libraries::localDataFolder();
    fixtures::writeFile(folder + QStringLiteral("/.lo.dat"), "3.5\n");
    winMain* w = frontWindow();
    ASSERT_TRUE(w->lockoutPage->lockout);
    const QString away = folder + QStringLiteral(" (away)");
    ASSERT_TRUE(QDir().rename(folder, away));

    const std::function<void()> meetings[] = {
        [w] {
            w->canRefresh = true;
            w->PagePanel1->setCurrentIndex(winMain::kUserPermissionsPage);
            w->mainToolbar1->toolRefresh->trigger();
        },
        [w] {
            w->PagePanel1->setCurrentIndex(winMain::kLockoutPage);
            w->mainToolbar1->toolRefresh->trigger();
        },
        [w] {
            w->PagePanel1->setCurrentIndex(winMain::kAuditingPage);
            ASSERT_TRUE(waitFor([w] { return !w->thrAuditDB->isRunning(); }));
        },
    };
    for (const auto& meet : meetings) {
        fakeDialogs().messages.clear();
        w->PagePanel1->setCurrentIndex(winMain::kUserPermissionsPage);
        settle();
        meet();
        settle();
        ASSERT_EQ(fakeDialogs().messages.size(), 1) << fakeDialogs().messages.join(u'|').toStdString();
        const QString& told = fakeDialogs().messages[0];
        EXPECT_TRUE(told.startsWith(QStringLiteral("Data Folder Not Found\n\n"))) << told.toStdString();
        EXPECT_TRUE(told.contains(u'"' + folder + QStringLiteral("\" does not exist"))) << told.toStdString();
        EXPECT_EQ(w->fldUserCount->text(), QStringLiteral("2 Users"));
        EXPECT_EQ(Libraries::users.size(), 3);
        EXPECT_TRUE(w->lockoutPage->lockout);
        EXPECT_TRUE(takeUnhandledErrors().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(folder));
    }

    // Meanwhile Quillmark listed another user there.
    plan.users.append(QStringLiteral("Cy"));
    fixtures::DataFolderPlan listOnly = plan;
    listOnly.settings.reset();
    fixtures::writeDataFolder(away, listOnly);
    ASSERT_TRUE(QDir().rename(away, folder));
    fakeDialogs().messages.clear();
    w->PagePanel1->setCurrentIndex(winMain::kUserPermissionsPage);
    w->canRefresh = true;
    w->mainToolbar1->toolRefresh->trigger();
    settle();
    EXPECT_EQ(w->fldUserCount->text(), QStringLiteral("3 Users"));
    emit w->cnvSecurityPower->mouseDown(3, 3);
    settle();
    EXPECT_TRUE(decodeSettingsFile(fileBytes(settingsPath())).requireLogin);
    EXPECT_EQ(decodeSettingsFile(fileBytes(settingsPath())).users.size(), 3);
    EXPECT_TRUE(fakeDialogs().messages.isEmpty()) << fakeDialogs().messages.join(u'|').toStdString();
    EXPECT_TRUE(takeUnhandledErrors().isEmpty());
}

}  // namespace
}  // namespace qmk::test
