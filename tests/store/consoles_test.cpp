// Two consoles on one data folder: each writes the settings file whole from its own copy, so a write
// must never land on a file the other changed since this one read it.

#include "fixtures/datafolder.h"
#include "platform/safefile.h"
#include "store/libraries.h"
#include "store/settingsfile.h"
#include "store_fixture.h"

#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qmk::test;
namespace fx = qmk::fixtures;
using qmk::SettingsRecords;

namespace {

class Consoles : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        plan.users = {QStringLiteral("Ann"), QStringLiteral("Bob")};
        plan.settings = fx::settingsFor(plan.users, {}, 0, QStringLiteral("pw"));
        fx::writeDataFolder(local(), plan);
        Libraries::readSettings();
    }
    void TearDown() override { Libraries::settingsReadAgain = nullptr; }

    QString dat() const { return localFile(".system-stack.dat"); }
    static SettingsRecords onDisk(const QString& path) { return qmk::decodeSettingsFile(fileBytes(path)); }

    // What the other console stores: the folder's records with security switched on.
    SettingsRecords othersChange() const
    {
        SettingsRecords r = *plan.settings;
        r.requireLogin = true;
        return r;
    }

    fx::DataFolderPlan plan;
};

struct Console {
    QStringList users = Libraries::users;
    bool requireLogin = Libraries::requireLogin;
    std::optional<qmk::FileVersion> version = Libraries::settingsVersion;
    QString versionPath = Libraries::settingsVersionPath;

    void makeCurrent() const
    {
        Libraries::users = users;
        Libraries::requireLogin = requireLogin;
        Libraries::settingsVersion = version;
        Libraries::settingsVersionPath = versionPath;
    }
};

// Every way another console can leave the file: replaced by a rename, rewritten in place, rewritten in
// place with the same size and the old modification time (only the bytes tell), removed, or written
// where there was none. Each stops this console's write, and what the other wrote stays.
TEST_F(Consoles, AWriteOverAFileAnotherConsoleChangedIsRefused)
{
    struct Case {
        const char* what;
        std::function<void(const QString&, const QByteArray&)> change;
        bool startsAbsent = false;
    };
    const Case cases[] = {
        {"replaced", [](const QString& path, const QByteArray& bytes) { qmk::writeFileSafely(path, bytes); }},
        {"rewritten in place", [](const QString& path, const QByteArray& bytes) { fx::writeFile(path, bytes); }},
        {"same size, same time",
         [](const QString& path, const QByteArray&) {
             struct stat st {};
             ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
             QByteArray same = fileBytes(path);
             same[same.size() - 1] = static_cast<char>(same[same.size() - 1] ^ 1);
             fx::writeFile(path, same);
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
         }},
        {"removed", [](const QString& path, const QByteArray&) { ASSERT_TRUE(QFile::remove(path)); }},
        {"written where there was none", [](const QString& path, const QByteArray& bytes) { fx::writeFile(path, bytes); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(dat());
        QFile::remove(localFile(".system-stack.dat.bak"));
        if (!c.startsAbsent)
            fx::writeFile(dat(), qmk::encodeSettingsFile(*plan.settings));
        Libraries::readSettings();
        const QByteArray others = qmk::encodeSettingsFile(othersChange());
        c.change(dat(), others);
        const bool existed = QFile::exists(dat());
        const QByteArray left = existed ? fileBytes(dat()) : QByteArray();

        Libraries::users[1] = QStringLiteral("Ann{==}changed here");
        EXPECT_THROW(Libraries::writeSettings(), qmk::SettingsChangedError);
        EXPECT_EQ(QFile::exists(dat()), existed);
        if (existed) {
            EXPECT_EQ(fileBytes(dat()), left);
        }
    }
}

// A's change is kept; B, who read before it, is refused, undone and read again, and the hook is told
// once; B's change made again is then written over A's, which it keeps.
TEST_F(Consoles, TheSecondOfTwoConsolesIsUndoneAndReadsTheFirstsChange)
{
    const Console b;  // read the same file as A, at the same moment
    // A switches security on.
    Libraries::requireLogin = true;
    Libraries::writeSettings();
    const QByteArray afterA = fileBytes(dat());
    // A writing again finds its own version: it is not refused.
    Libraries::writeSettings();

    b.makeCurrent();
    std::vector<bool> told;
    Libraries::settingsReadAgain = [&told](bool changeUndone) { told.push_back(changeUndone); };
    int undone = 0;
    const QString bobsChange = QStringLiteral("Bob{==}t|-|t{==}-none-{==}{==}{==}");
    Libraries::users[2] = bobsChange;
    Libraries::saveChange([&] {
        ++undone;
        Libraries::users = b.users;
    });
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_EQ(fileBytes(dat()), afterA) << "B wrote over A's change";
    EXPECT_TRUE(Libraries::requireLogin) << "B did not read A's change";
    EXPECT_NE(Libraries::users.value(2), bobsChange);

    // Made again, B's change is stored beside A's.
    Libraries::users[2] = bobsChange;
    Libraries::saveChange([] { ADD_FAILURE() << "undone"; });
    EXPECT_EQ(told.size(), 1u);
    const SettingsRecords stored = onDisk(dat());
    EXPECT_TRUE(stored.requireLogin);
    EXPECT_EQ(stored.users.value(1), bobsChange);
}

// A change that holds beside whatever the other console stored (the Lockout page's required version)
// is made again to what was read and stored with it; it is refused only when the file changes once
// more in between. Each time the window is told to show what was read, and nothing is undone.
TEST_F(Consoles, AChangeMadeAgainOverTheOthersIsStoredBesideIt)
{
    const QString bobsChange = QStringLiteral("Bob{==}t|-|t{==}-none-{==}{==}{==}");
    struct Case {
        const char* what;
        bool leftToStore;
        bool changedOnceMore;
    };
    const Case cases[] = {
        {"stored beside", true, false},
        {"nothing left to store", false, false},
        {"changed once more", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::writeDataFolder(local(), plan);
        Libraries::readSettings();
        const Console b;
        Libraries::requireLogin = true;  // console A
        Libraries::writeSettings();
        b.makeCurrent();
        std::vector<bool> told;
        Libraries::settingsReadAgain = [&told](bool changeUndone) { told.push_back(changeUndone); };
        QByteArray last = fileBytes(dat());
        const auto reapply = [&] {
            EXPECT_TRUE(Libraries::requireLogin) << "A's change was not read";
            Libraries::users[2] = bobsChange;
            if (c.changedOnceMore) {
                SettingsRecords r = onDisk(dat());
                r.auditing = true;
                qmk::writeFileSafely(dat(), qmk::encodeSettingsFile(r));
                last = fileBytes(dat());
            }
            return c.leftToStore;
        };
        if (c.changedOnceMore) {
            EXPECT_THROW(Libraries::writeSettingsOverOthers(reapply), qmk::SettingsChangedError);
        } else {
            Libraries::writeSettingsOverOthers(reapply);
        }
        EXPECT_EQ(told, std::vector<bool>{false});
        EXPECT_TRUE(onDisk(dat()).requireLogin);
        if (c.leftToStore && !c.changedOnceMore) {
            EXPECT_EQ(onDisk(dat()).users.value(1), bobsChange);
        } else {
            EXPECT_EQ(fileBytes(dat()), last);
        }
    }
}

// A close, a lockdown or a Refresh stores the bytes the console read, in a new file with a new time.
// That is no change: the other console's next change is stored, with nothing undone and nothing told.
TEST_F(Consoles, StoringTheSameBytesIsNoChangeForTheOtherConsole)
{
    struct Case {
        const char* what;
        std::function<void()> store;
    };
    const Case cases[] = {
        {"close or lockdown", [] { EXPECT_TRUE(Libraries::writeSettingsOrReadAgain()); }},
        {"Refresh",
         [] {
             Libraries::writeSettings();
             Libraries::readSettings();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::writeDataFolder(local(), plan);
        Libraries::readSettings();
        Libraries::writeSettings();  // as the consoles store it: the stored versions list filled in
        const Console b;
        const QByteArray before = fileBytes(dat());
        c.store();  // console A
        ASSERT_EQ(fileBytes(dat()), before);

        std::vector<bool> told;
        Libraries::settingsReadAgain = [&told](bool changeUndone) { told.push_back(changeUndone); };
        b.makeCurrent();
        Libraries::requireLogin = true;
        Libraries::saveChange([] { ADD_FAILURE() << "undone"; });
        EXPECT_TRUE(onDisk(dat()).requireLogin);
        EXPECT_TRUE(told.empty());
    }
}

// The close and the lockdown have no change of their own to undo: they read the file again rather
// than store an old copy over it.
TEST_F(Consoles, AWriteWithNothingToUndoReadsAgainInstead)
{
    fx::writeFile(dat(), qmk::encodeSettingsFile(othersChange()));
    const QByteArray others = fileBytes(dat());
    std::vector<bool> told;
    Libraries::settingsReadAgain = [&told](bool changeUndone) { told.push_back(changeUndone); };
    EXPECT_FALSE(Libraries::writeSettingsOrReadAgain());
    EXPECT_EQ(told, std::vector<bool>{false});
    EXPECT_EQ(fileBytes(dat()), others);
    EXPECT_TRUE(Libraries::requireLogin);
    EXPECT_TRUE(Libraries::writeSettingsOrReadAgain());
    EXPECT_EQ(told.size(), 1u);

    // While the window still shows the old state, nothing is written from it.
    Libraries::pagesBehindSettings = true;
    const QByteArray before = fileBytes(dat());
    EXPECT_THROW(Libraries::writeSettings(), qmk::SettingsChangedError);
    EXPECT_EQ(fileBytes(dat()), before);
}

// A console that holds the settings lock (a child process here) makes the write wait and then fail
// as a failed write does: undone, the file as it was. Once it lets go, the write goes through.
TEST_F(Consoles, AWriteWaitsForTheLockAndNeverPassesIt)
{
    const QByteArray lockPath = QFile::encodeName(localFile(".system-stack.dat.lock"));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT, 0666);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const char ok = (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0) ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } holder{child};
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(ok, '1');

    const QByteArray before = fileBytes(dat());
    const QStringList users = Libraries::users;
    Libraries::users[1] = QStringLiteral("Ann{==}changed here");
    bool undone = false;
    EXPECT_THROW(Libraries::saveChange([&] {
        undone = true;
        Libraries::users = users;
    }),
                 qmk::SettingsNotSavedError);
    EXPECT_TRUE(undone);
    EXPECT_EQ(fileBytes(dat()), before);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    holder.pid = 0;
    Libraries::users[1] = QStringLiteral("Ann{==}changed here");
    Libraries::writeSettings();
    EXPECT_EQ(onDisk(dat()).users.value(0), QStringLiteral("Ann{==}changed here"));
}

// A console that never read this folder's file (it read another folder's) does not replace it.
TEST_F(Consoles, AFileOfAnotherFolderIsNoVersionOfThisOne)
{
    const QString other = shared();
    fx::writeDataFolder(other, plan);
    const QByteArray before = fileBytes(other + QStringLiteral("/.system-stack.dat"));
    Libraries::prefsFile = other;
    Libraries::setNetworking = true;
    Libraries::requireLogin = true;
    EXPECT_THROW(Libraries::writeSettings(), qmk::SettingsChangedError);
    EXPECT_EQ(fileBytes(other + QStringLiteral("/.system-stack.dat")), before);
    Libraries::readSettings();
    Libraries::requireLogin = true;
    Libraries::writeSettings();
    EXPECT_TRUE(onDisk(other + QStringLiteral("/.system-stack.dat")).requireLogin);
}

}  // namespace
