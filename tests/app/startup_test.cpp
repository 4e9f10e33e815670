/*
 * Tests how start-up chooses the data folder, when quitting on the last window closed is switched
 * on, and how a damaged settings file ends the program. StartupTest points the per-user
 * configuration folder at a temporary folder and replaces the sign-in step with a hook. That hook
 * records the prefs file, networking flag, administrator password and quit flag as they stood when
 * sign-in came, then runs the test's own signIn callback. Each test builds data folders with the
 * fixtures helpers, runs app::runOpenEvent, settles the event loop, and checks the sign-in
 * snapshot, the alerts, the quit codes and that no file changed.
 */
#include "app_fixture.h"

#include "app/app.h"
#include "common/test_support.h"
#include "fixtures/datafolder.h"
#include "security/textcipher.h"
#include "store/libraries.h"
#include "support/errordialog.h"
#include "support/feedbackwindow.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <optional>

namespace qmk::test {
// Put back as the last-chance hook once start-up has run under the error-dialog hook, so errors
// raised while settling are recorded again.
void recordUnhandledError(const ErrorReport& report);

namespace {

// Every file under a folder with its bytes, to show that start-up wrote nothing.
std::map<QString, QByteArray> filesUnder(const QString& folder)
{
    std::map<QString, QByteArray> files;
    // Hidden files are included because the settings file, .system-stack.dat, starts with a dot.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        // An unreadable file still gets an entry, so a file that turns unreadable still changes
        // the map.
        files[path] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return files;
}

class StartupTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // Both temporary folders must exist, because prefs_ holds the local data folder and
        // elsewhere_ holds the shared and gone ones.
        ASSERT_TRUE(prefs_.isValid() && elsewhere_.isValid());
        savedConfig_ = qgetenv("XDG_CONFIG_HOME");
        // Start-up's per-user configuration is looked up under prefs_ instead of the real home;
        // the old value is saved so TearDown can put it back.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(prefs_.path()));
        // The Libraries globals are reset before each test, because the sign-in hook reads them
        // and earlier tests may have changed them.
        Libraries::restoreInitialValues();
        // The sign-in step notes what start-up had done by the time it came.
        app::setSignInStep([this] {
            // The snapshot is taken before signIn runs, so it shows start-up's own choices and not
            // what the test's sign-in did afterwards.
            signInSaw = SignInView{Libraries::prefsFile, Libraries::setNetworking, Libraries::sysAccess,
                                   app::quitOnLastWindowClosed()};
            if (signIn)
                signIn();
        });
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: the hook is dropped, the globals are reset,
        // and only then is the environment restored.
        app::setSignInStep({});
        Libraries::restoreInitialValues();
        qputenv("XDG_CONFIG_HOME", savedConfig_);
        AppTest::TearDown();
    }

    QString local() const { return prefs_.path() + QStringLiteral("/Quillmark Data"); }
    QString shared() const { return elsewhere_.path() + QStringLiteral("/Shared/Quillmark Data"); }
    // Nothing ever creates this folder; a pointer file naming it stands for a data folder that has
    // gone.
    QString gone() const { return elsewhere_.path() + QStringLiteral("/Gone/Quillmark Data"); }

    // A data folder whose settings hold this administrator password, so a test sees where they came from.
    static void dataFolderWithPassword(const QString& folder, const QString& password,
                                       std::optional<QString> netreg = std::nullopt,
                                       const QString& netregFirstLine = QStringLiteral("true"))
    {
        fixtures::DataFolderPlan spec;
        spec.users = {QStringLiteral("Ann"), QStringLiteral("Bob")};
        spec.settings = fixtures::settingsFor(spec.users, {}, 0, password);
        // With a folder given, a networking file is written whose first line is netregFirstLine;
        // "true" switches it on.
        spec.netregFolder = std::move(netreg);
        spec.netregFirstLine = netregFirstLine;
        fixtures::writeDataFolder(folder, spec);
    }
    void writePointerFile(const QString& folder)
    {
        // The pointer file holds the saved form of the folder, ending with a newline.
        fixtures::writeFile(Libraries::pointerFilePath(), Libraries::savedLocation(folder).toUtf8() + '\n');
    }

    struct SignInView {
        QString prefsFile;
        bool setNetworking;
        QString sysAccess;
        bool quitOnLastWindow;
    };
    std::optional<SignInView> signInSaw;
    std::function<void()> signIn;

    QTemporaryDir prefs_;
    QTemporaryDir elsewhere_;

private:
    QByteArray savedConfig_;
};

TEST_F(StartupTest, PointerFileFirstNetworkingFileOnlyWhenItNamesNothing)
{
    struct Case {
        const char* what;
        bool pointerToShared;
        bool pointerToGone;
        const char* netregFirstLine;  // null: no networking file
        QString expectPrefsFile;      // "shared", "gone" or empty
        bool expectNetworking;
        // The password tells which folder's settings were read; each folder is given its own
        // password.
        QString expectPassword;       // which folder's settings were read
    };
    const std::vector<Case> cases{
        {"pointer to a shared folder; the networking file is not read", true, false, "true", "shared", true, "in shared"},
        {"pointer to a folder that has gone: it is still the data folder", false, true, "true", "gone", true, ""},
        {"no pointer file: the networking file names the shared folder", false, false, "true", "shared", true, "in shared"},
        {"networking file not switched on", false, false, "false", "", false, "in local"},
        {"neither file", false, false, nullptr, "", false, "in local"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Libraries::restoreInitialValues();
        // Both trees are wiped every case, so a pointer file or folder left by an earlier case
        // cannot decide this one; prefs_ is then remade because local() lies under it.
        QDir(prefs_.path()).removeRecursively();
        QDir(elsewhere_.path()).removeRecursively();
        QDir().mkpath(prefs_.path());
        dataFolderWithPassword(shared(), QStringLiteral("in shared"));
        std::optional<QString> netreg;
        if (c.netregFirstLine)
            netreg = shared();
        // The networking file, when read, would lead to the shared folder.
        dataFolderWithPassword(local(), QStringLiteral("in local"), netreg,
                               QString::fromLatin1(c.netregFirstLine ? c.netregFirstLine : ""));
        if (c.pointerToShared)
            writePointerFile(shared());
        if (c.pointerToGone) {
            writePointerFile(gone());
            // Were the networking file read, the shared folder would win.
        }
        signInSaw.reset();

        app::runOpenEvent();

        ASSERT_TRUE(signInSaw.has_value());
        // For example, "gone" expects gone() even though that folder does not exist, and an empty
        // expectation means neither file named a folder.
        const QString expectedFolder = c.expectPrefsFile == QLatin1String("shared") ? shared()
                                       : c.expectPrefsFile == QLatin1String("gone") ? gone()
                                                                                     : QString();
        EXPECT_EQ(signInSaw->prefsFile, expectedFolder);
        EXPECT_EQ(signInSaw->setNetworking, c.expectNetworking);
        // The gone case expects an empty password, since no settings exist there to read.
        EXPECT_EQ(signInSaw->sysAccess, c.expectPassword);
        // Quitting on the last window is off while sign-in runs and is switched on once start-up
        // returns.
        EXPECT_FALSE(signInSaw->quitOnLastWindow);
        EXPECT_TRUE(app::quitOnLastWindowClosed());
        // The flag is switched off again and pending quits are drained, so this case's quits do
        // not reach the next case.
        app::setQuitOnLastWindowClosed(false);
        settle();
        quits.clear();
    }
}

TEST_F(StartupTest, QuittingOnTheLastWindowStartsOnlyAfterTheSignInWait)
{
    dataFolderWithPassword(local(), QStringLiteral("pw"));
    QPointer<QWidget> main;
    // A successful sign-in: the sign-in window closes, then the main window opens.
    signIn = [&main] {
        QWidget* login = newWindow("winLogin");
        login->show();
        // Closing the sign-in window leaves no window open, yet no quit may follow, because the
        // flag is still off during the sign-in wait.
        login->close();
        settle();
        main = newWindow("winMain");
        main->show();
        settle();
    };
    app::runOpenEvent();
    settle();
    EXPECT_TRUE(quits.empty());
    ASSERT_FALSE(main.isNull());

    main->close();
    settle();
    EXPECT_EQ(quits, std::vector<int>{0});
}

TEST_F(StartupTest, WithNoWindowLeftAfterTheSignInTheProgramEnds)
{
    // With no sign-in step, start-up opens no window, and switching the quit flag on then ends the
    // program with status 0.
    app::setSignInStep({});
    app::runOpenEvent();
    settle();
    EXPECT_EQ(quits, std::vector<int>{0});
}

// One user's password that deciphers to bytes that are not text, also of a user Quillmark no longer
// lists, is damage to that one field: start-up reads everything else and asks for the administrator's
// password, and writes nothing.
TEST_F(StartupTest, AUsersPasswordThatIsNotTextLeavesTheSignInOpenAndWritesNothing)
{
    fixtures::DataFolderPlan spec;
    spec.users = {QStringLiteral("Ann"), QStringLiteral("Bob")};
    spec.settings = fixtures::settingsFor(spec.users, {}, 0, QStringLiteral("pw"));
    // The field deciphers cleanly, but to bytes that are never valid UTF-8, so only the password's
    // text is damaged and not its cipher.
    const QString notText = QString::fromLatin1(Encrypt(kSettingsKey, QByteArray(24, '\xfe')));
    // The third {==}-separated field holds the password; Gus is added as a user that the fixture
    // did not list.
    spec.settings->users[1] = QStringLiteral("Bob{==}t{==}%1{==}{==}{==}").arg(notText);
    spec.settings->users.append(QStringLiteral("Gus{==}t{==}%1{==}{==}{==}").arg(notText));
    fixtures::writeDataFolder(local(), spec);
    const auto before = filesUnder(prefs_.path());

    app::runOpenEvent();
    settle();
    EXPECT_TRUE(takeUnhandledErrors().isEmpty());
    ASSERT_TRUE(signInSaw.has_value());
    EXPECT_EQ(signInSaw->sysAccess, QStringLiteral("pw"));
    // The damaged entry is kept exactly as stored, not rewritten or dropped.
    EXPECT_EQ(Libraries::users.value(2), spec.settings->users[1]);
    EXPECT_EQ(filesUnder(prefs_.path()), before);
}

TEST_F(StartupTest, DamagedSettingsFileEndsTheProgramWithAFailureAfterTheDialogAndWritesNothing)
{
    struct Case {
        const char* what;
        int answer;  // 0 "&Send Error Report", 1 "Don't Send"
    };
    const std::vector<Case> cases{{"not sent", 1}, {"sent: the program waits for the feedback window", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dataFolderWithPassword(local(), QStringLiteral("pw"));
        QFile settings(local() + QStringLiteral("/.system-stack.dat"));
        ASSERT_TRUE(settings.open(QIODevice::ReadWrite));
        // Cutting the file to half its length damages it without removing it.
        ASSERT_TRUE(settings.resize(settings.size() / 2));
        settings.close();
        const auto before = filesUnder(prefs_.path());
        fakeDialogs().alerts.clear();
        // Each alert takes the next scripted answer, so this one takes the case's choice.
        fakeDialogs().alertAnswers = {c.answer};
        quits.clear();
        signInSaw.reset();

        support::installErrorDialogHook();
        // Standard error is captured only around start-up, where the message is printed; the
        // last-chance hook is restored afterwards so settling records errors again.
        testing::internal::CaptureStderr();
        app::runOpenEvent();
        const QString printed = QString::fromStdString(testing::internal::GetCapturedStderr());
        setLastChanceHook(&recordUnhandledError);
        settle();

        // Which file, and that it is damaged: in the alert, on standard error and in the report.
        const QString file = QDir::toNativeSeparators(local() + QStringLiteral("/.system-stack.dat"));
        EXPECT_FALSE(signInSaw.has_value());
        ASSERT_EQ(fakeDialogs().alerts.size(), 1u);
        EXPECT_EQ(fakeDialogs().alerts[0].spec.message, QStringLiteral("An Error Has Occurred"));
        const QString detail = fakeDialogs().alerts[0].spec.detail;
        EXPECT_TRUE(detail.contains(file) && detail.contains(QStringLiteral("damaged"))) << detail.toStdString();
        EXPECT_TRUE(printed.contains(detail)) << printed.toStdString();
        // When the report is sent, the feedback window holds the program open, and the failure
        // status 1 comes only once that window closes.
        if (c.answer == 0) {
            const QList<QWidget*> open = app::openWindows();
            ASSERT_EQ(open.size(), 1);
            auto* report = qobject_cast<winFeedback*>(open[0]);
            ASSERT_TRUE(report);
            EXPECT_TRUE(report->errorReport.contains(detail)) << report->errorReport.toStdString();
            EXPECT_TRUE(quits.empty());
            open[0]->close();
            settle();
        }
        EXPECT_EQ(quits, std::vector<int>{1});
        EXPECT_EQ(filesUnder(prefs_.path()), before);
        // The exit status and quit flag are reset so the next case starts from success and with
        // quitting off.
        app::setExitStatus(0);
        app::setQuitOnLastWindowClosed(false);
    }
}

// A damaged settings file ends the console; a backup beside it that reads whole is named with its
// time, as a way back for the administrator. Nothing is taken from it or written.
TEST_F(StartupTest, TheMessageOfADamagedSettingsFileNamesAReadableBackup)
{
    const QString dat = local() + QStringLiteral("/.system-stack.dat");
    const QString bak = local() + QStringLiteral("/.system-stack.dat.bak");
    struct Case {
        const char* what;
        bool backup;
        bool backupDamaged;
    };
    const Case cases[] = {{"a readable backup", true, false}, {"a damaged backup", true, true}, {"no backup", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(local()).removeRecursively();
        dataFolderWithPassword(local(), QStringLiteral("pw"));
        if (c.backup) {
            ASSERT_TRUE(QFile::copy(dat, bak));
            QFile b(bak);
            ASSERT_TRUE(b.open(QIODevice::ReadWrite));
            // A fixed modification time lets the message's timestamp be checked exactly.
            ASSERT_TRUE(b.setFileTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)), QFileDevice::FileModificationTime));
        }
        // In the damaged-backup case both files are halved, so neither one reads whole.
        for (const QString& path : c.backupDamaged ? QStringList{dat, bak} : QStringList{dat}) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.resize(f.size() / 2));
        }
        const auto before = filesUnder(prefs_.path());
        fakeDialogs().alerts.clear();
        fakeDialogs().alertAnswers = {1};
        quits.clear();

        support::installErrorDialogHook();
        testing::internal::CaptureStderr();
        app::runOpenEvent();
        testing::internal::GetCapturedStderr();
        setLastChanceHook(&recordUnhandledError);
        settle();

        ASSERT_EQ(fakeDialogs().alerts.size(), 1u);
        const QString detail = fakeDialogs().alerts[0].spec.detail;
        // The path must be followed by a closing quote and "is damaged", which pins the damage to
        // the settings file itself.
        EXPECT_TRUE(detail.contains(QDir::toNativeSeparators(dat) + QStringLiteral("\" is damaged"))) << detail.toStdString();
        const bool named = detail.contains(QDir::toNativeSeparators(bak)) && detail.contains(QStringLiteral("2026-03-04 05:06:07"));
        // The backup and its time are named only when a backup exists and reads whole.
        EXPECT_EQ(named, c.backup && !c.backupDamaged) << detail.toStdString();
        EXPECT_EQ(quits, std::vector<int>{1});
        EXPECT_EQ(filesUnder(prefs_.path()), before);
        app::setExitStatus(0);
        app::setQuitOnLastWindowClosed(false);
    }
}

TEST_F(StartupTest, AnErrorOnceAWindowIsOpenLetsTheProgramRunOn)
{
    QPointer<QWidget> main;
    signIn = [&main] {
        main = newWindow("winMain");
        main->show();
        // The throw comes after the main window is shown, so the error is recorded while the
        // program keeps running until that window closes.
        throw Error(QStringLiteral("late"));
    };
    app::runOpenEvent();
    settle();
    EXPECT_EQ(takeUnhandledErrors().size(), 1);
    EXPECT_TRUE(quits.empty());
    main->close();
    settle();
    EXPECT_EQ(quits, std::vector<int>{0});
}

}  // namespace
}  // namespace qmk::test
