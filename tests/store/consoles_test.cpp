// Two consoles on one data folder: each writes the settings file whole from its own copy, so a write
// must never land on a file the other changed since this one read it.

#include "common/test_support.h"
#include "fixtures/datafolder.h"
#include "platform/safefile.h"
#include "store/libraries.h"
#include "store/settingsfile.h"
#include "store_fixture.h"

#include <QFile>

#include <QDir>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/fsuid.h>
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

// A write kept with what it replaced is put back byte for byte (a file the product or another console
// wrote, which this console would store otherwise) only while the file still holds what that write left:
// another console's change since, or a later write of this one, stays, and a file that was not there
// before is never removed.
TEST_F(Consoles, AWriteIsPutBackOnlyWhileTheFileHoldsWhatItLeft)
{
    struct Case {
        const char* what;
        std::function<void()> since;
        bool startsAbsent = false;
        bool putBack = false;
    };
    const Case cases[] = {
        {"nothing written since", [] {}, false, true},
        {"another console wrote since",
         [this] { qmk::writeFileSafely(dat(), qmk::encodeSettingsFile(othersChange())); }},
        {"this console wrote again since",
         [] {
             Libraries::auditing = true;
             Libraries::writeSettings();
         }},
        {"no file before", [] {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(dat());
        if (!c.startsAbsent)
            fx::writeFile(dat(), qmk::encodeSettingsFile(*plan.settings));
        Libraries::readSettings();
        const QByteArray before = c.startsAbsent ? QByteArray() : fileBytes(dat());
        Libraries::requiredVersion = QStringLiteral("3.3");
        const Libraries::SettingsReplaced replaced = Libraries::writeSettingsKeepingBefore();
        ASSERT_EQ(onDisk(dat()).requiredVersion, QStringLiteral("3.3"));
        c.since();
        const QByteArray left = fileBytes(dat());

        EXPECT_EQ(Libraries::putSettingsBack(replaced), c.putBack);
        EXPECT_TRUE(fileBytes(dat()) == (c.putBack ? before : left));
        if (!c.putBack)
            continue;
        // What stands there is the version this console knows: its next write is no refused one.
        Libraries::requireLogin = true;
        EXPECT_NO_THROW(Libraries::writeSettings());
        EXPECT_TRUE(onDisk(dat()).requireLogin);
    }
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
    // The lock file, which consoles rewrite whole too, is checked and written under the same lock.
    const QString lockFile = localFile(".lo.dat");
    fx::writeFile(lockFile, "3.4\n");
    const qmk::FileVersion lockFileRead = qmk::fileVersion(lockFile);
    EXPECT_THROW(Libraries::writeIfStillVersion(lockFile, lockFileRead, QByteArray("all\n"), {}, false, true),
                 qmk::FileBusyError);
    EXPECT_EQ(fileBytes(lockFile), "3.4\n");

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    holder.pid = 0;
    Libraries::users[1] = QStringLiteral("Ann{==}changed here");
    Libraries::writeSettings();
    EXPECT_EQ(onDisk(dat()).users.value(0), QStringLiteral("Ann{==}changed here"));
    EXPECT_TRUE(Libraries::writeIfStillVersion(lockFile, lockFileRead, QByteArray("all\n"), {}, false, true));
    EXPECT_EQ(fileBytes(lockFile), "all\n");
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

// A console that died while saving left temporary files, each a whole copy of the settings: a save
// (which holds the settings lock, as every save does) removes them, and only them. A name of another
// form, or anything but a file at one of theirs, is somebody else's, and so is a name of another file's
// (".lo.dat", also written under that lock).
TEST_F(Consoles, ASaveRemovesWhatDeadConsolesSavesLeftAndNothingElse)
{
    QTemporaryDir outside;
    fx::writeFile(outside.filePath("private"), "private");
    const QStringList dead = {".system-stack.dat.0123456789abcdef.tmp", ".system-stack.dat.bak.00000000deadbeef.tmp",
                              ".system-stack.dat.lock.fedcba9876543210.tmp"};
    const QStringList lookAlikes = {".system-stack.dat.tmp",
                                    ".system-stack.dat.0123456789ABCDEF.tmp",
                                    ".system-stack.dat.0123456789abcde.tmp",
                                    ".system-stack.dat.0123456789abcdef0.tmp",
                                    ".system-stack.dat.0123456789abcdef.tmp~",
                                    "x.system-stack.dat.0123456789abcdef.tmp",
                                    ".system-stack.dat.bak.0123456789abcdef",
                                    ".lo.dat.0123456789abcdef"};
    const QString folderThere = QStringLiteral(".system-stack.dat.1111111111111111.tmp");
    const QString linkThere = QStringLiteral(".system-stack.dat.2222222222222222.tmp");
    QStringList kept = folderEntries(local()) + lookAlikes + QStringList{folderThere, linkThere};
    for (const QString& name : dead + lookAlikes)
        fx::writeFile(local() + u'/' + name, "settings of a console that died");
    ASSERT_TRUE(QDir().mkpath(local() + u'/' + folderThere + "/inside"));
    ASSERT_TRUE(QFile::link(outside.filePath("private"), local() + u'/' + linkThere));

    Libraries::requireLogin = true;
    Libraries::saveChange([] { ADD_FAILURE() << "undone"; });
    EXPECT_TRUE(onDisk(dat()).requireLogin);
    kept << ".system-stack.dat.bak" << ".system-stack.dat.lock";
    kept.removeDuplicates();
    kept.sort();
    EXPECT_EQ(folderEntries(local()), kept);
    EXPECT_TRUE(QFileInfo::exists(local() + u'/' + folderThere + "/inside"));
    EXPECT_EQ(fileBytes(outside.filePath("private")), "private");
}

// Another account takes the settings' temporary file's name between its write and its rename: what
// the rename put at the settings' name is not what was written, so the change is not saved, is undone
// and says so, as any failed write does.
TEST_F(Consoles, ASaveWhoseTemporaryWasTakenIsUndone)
{
    static QString privateFile;
    QTemporaryDir outside;
    privateFile = outside.filePath("private");
    fx::writeFile(privateFile, "private");
    qmk::setTemporaryReadyHook([](const QByteArray& temporary) {
        if (!temporary.contains(".system-stack.dat.") || temporary.contains(".lock."))
            return;
        ::unlink(temporary.constData());
        (void)!::symlink(QFile::encodeName(privateFile).constData(), temporary.constData());
    });
    const QByteArray before = fileBytes(dat());
    const QStringList users = Libraries::users;
    Libraries::users[1] = QStringLiteral("Ann{==}changed here");
    bool undone = false;
    try {
        Libraries::saveChange([&] {
            undone = true;
            Libraries::users = users;
        });
        ADD_FAILURE() << "told as saved";
    } catch (const qmk::SettingsNotSavedError& e) {
        EXPECT_TRUE(e.message().contains("was not saved")) << e.message().toStdString();
    }
    qmk::setTemporaryReadyHook(nullptr);
    EXPECT_TRUE(undone);
    EXPECT_EQ(Libraries::users, users);
    EXPECT_EQ(fileBytes(localFile(".system-stack.dat.bak")), before);
    EXPECT_EQ(fileBytes(privateFile), "private");
}

// A lock file left by a console of another account that could not make it open to everyone (an
// earlier console that died before it set its permissions): this account cannot open it. The change
// is undone and the administrator is told who can mend it and how, not shown a program error; once it
// is mended, saves go through.
TEST_F(Consoles, ALockFileThisAccountCannotOpenIsToldWithWhatToDo)
{
    const QString lock = localFile(".system-stack.dat.lock");
    fx::writeFile(lock, "");
    const bool root = ::geteuid() == 0;
    // Root is let in everywhere: this thread opens files as nobody instead. Anyone else is kept out of
    // a file of its own that it may not write.
    ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), root ? 0644 : 0444), 0);
    struct AsNobody {
        AsNobody()
        {
            ::setfsgid(65534);
            ::setfsuid(65534);
        }
        ~AsNobody()
        {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    };
    // A shared folder, which everyone can write.
    if (root) {
        ASSERT_EQ(::chmod(QFile::encodeName(prefsFolder()).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(local()).constData(), 0777), 0);
    }
    const QByteArray before = fileBytes(dat());
    const QStringList users = Libraries::users;
    const auto tries = [&](const std::function<void()>& save) {
        std::optional<AsNobody> nobody;
        if (root)
            nobody.emplace();
        save();
    };
    Libraries::users[1] = QStringLiteral("Ann{==}changed here");
    bool undone = false;
    tries([&] {
        Libraries::saveChange([&] {
            undone = true;
            Libraries::users = users;
        });
    });
    tries([] { EXPECT_FALSE(Libraries::writeSettingsOrReadAgain()); });
    EXPECT_TRUE(undone);
    EXPECT_EQ(fileBytes(dat()), before);
    const QStringList told = fakeDialogs().messages;
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told[0].startsWith("Settings Not Saved\n\nYour change was not saved, so it has been undone. The lock "
                                   "file \"" + lock + "\" cannot be opened by your account"))
        << told[0].toStdString();
    EXPECT_TRUE(told[1].startsWith("Settings Not Saved\n\nThe settings were not saved. The lock file")) << told[1].toStdString();
    for (const QString& text : told) {
        EXPECT_TRUE(text.contains(root ? "it belongs to root" : "it belongs to ")) << text.toStdString();
        EXPECT_TRUE(text.contains("chmod a+rw")) << text.toStdString();
    }

    ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0666), 0);
    Libraries::users[1] = QStringLiteral("Ann{==}changed here");
    tries([] { Libraries::saveChange([] { ADD_FAILURE() << "undone"; }); });
    EXPECT_EQ(onDisk(dat()).users.value(0), QStringLiteral("Ann{==}changed here"));
}

}  // namespace
