#include "common/test_support.h"
#include "platform/error.h"
#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qmk;
using qmk::test::permissionsOf;

namespace {
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeWithMode(const QString& path, const QByteArray& bytes, mode_t mode)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

bool isRegularFile(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whatever another account of the shared folder could put at a name, with what a message calls it.
// `outside` holds a private file of this account, which nothing written in the folder may touch.
struct Planted {
    const char* what;
    const char* kind;
    std::function<void(const QString& at, const QString& outside)> plant;
};

const Planted kPlanted[] = {
    {"a link to a private file", "a symbolic link",
     [](const QString& at, const QString& outside) { QFile::link(outside + "/private", at); }},
    {"a dangling link", "a symbolic link",
     [](const QString& at, const QString& outside) { QFile::link(outside + "/made", at); }},
    {"a folder", "a folder", [](const QString& at, const QString&) { QDir().mkpath(at); }},
    {"a named pipe", "a named pipe",
     [](const QString& at, const QString&) { ::mkfifo(QFile::encodeName(at).constData(), 0666); }},
};

// What a hook set while it lives does when the safe write or the lock has made a temporary file whole.
class AtTemporaryReady {
public:
    explicit AtTemporaryReady(std::function<void(const QString& temporary)> action)
    {
        action_ = std::move(action);
        setTemporaryReadyHook([](const QByteArray& name) { action_(QFile::decodeName(name)); });
    }
    ~AtTemporaryReady()
    {
        setTemporaryReadyHook(nullptr);
        action_ = nullptr;
    }
    AtTemporaryReady(const AtTemporaryReady&) = delete;
    AtTemporaryReady& operator=(const AtTemporaryReady&) = delete;

private:
    static inline std::function<void(const QString&)> action_;
};

// The private file kept its bytes and its permissions, and nothing was made where a link led.
void expectOutsideUntouched(const QString& outside)
{
    EXPECT_EQ(readAll(outside + "/private"), "private");
    EXPECT_EQ(permissionsOf(outside + "/private"), 0600);
    EXPECT_FALSE(QFileInfo::exists(outside + "/made"));
}
}  // namespace

TEST(SafeFile, ReplacesAndKeepsTheVersionBefore)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("settings.dat");
    const SafeWriteOptions opts{dir.filePath("settings.dat.tmp"), dir.filePath("settings.dat.bak")};

    writeFileSafely(target, "one", opts);
    EXPECT_EQ(readAll(target), "one");
    EXPECT_FALSE(QFile::exists(opts.backupPath));  // nothing to back up the first time
    writeFileSafely(target, "two", opts);
    EXPECT_EQ(readAll(target), "two");
    EXPECT_EQ(readAll(opts.backupPath), "one");
    writeFileSafely(target, "three", opts);
    EXPECT_EQ(readAll(target), "three");
    EXPECT_EQ(readAll(opts.backupPath), "two");
    EXPECT_FALSE(QFile::exists(opts.tempPath));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST(SafeFile, AFailedWriteLeavesTheOldFileAlone)
{
    // A full disk stops root as it stops anyone; a read-only folder would not.
    QTemporaryDir dir;
    const QString target = dir.filePath("x.dat");
    writeFileSafely(target, "kept");
    {
        qmk::test::DiskFull disk;
        disk.set(true);
        EXPECT_THROW(writeFileSafely(target, QByteArray(4096, 'n')), FileError);
    }
    EXPECT_EQ(readAll(target), "kept");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"x.dat"});
}

TEST(SafeFile, AFailedRenameRemovesTheTemporaryFile)
{
    QTemporaryDir dir;
    // The target is a non-empty folder, so the final rename fails even for root.
    const QString target = dir.filePath("busy");
    ASSERT_TRUE(QDir(dir.path()).mkpath("busy/inner"));
    EXPECT_THROW(writeFileSafely(target, "new"), FileError);
    EXPECT_FALSE(QFile::exists(target + ".tmp"));
    EXPECT_TRUE(QFileInfo(target).isDir());
}

// Each name the write and its lock make beside the file, taken first by something else: the lock
// refuses whatever is not a file, and says where; the temporary and the backup are made new whatever
// stands there. Nothing is written through a link, and the file is a file with the new bytes, or the
// old ones when the write was refused.
TEST(SafeFile, NothingPutAtANameIsFollowedOrWrittenThrough)
{
    struct Name {
        const char* name;
        std::function<bool(const Planted&)> refuses;
    };
    const Name names[] = {
        {"settings.dat.lock", [](const Planted&) { return true; }},
        {"settings.dat.tmp", [](const Planted&) { return false; }},
        {"settings.dat.bak", [](const Planted& p) { return QByteArray(p.kind) == "a folder"; }},
    };
    for (const Name& n : names) {
        for (const Planted& p : kPlanted) {
            SCOPED_TRACE(std::string(n.name) + ", " + p.what);
            QTemporaryDir folder;
            QTemporaryDir outside;
            writeWithMode(outside.filePath("private"), "private", 0600);
            const QString dat = folder.filePath("settings.dat");
            const QString bak = folder.filePath("settings.dat.bak");
            writeWithMode(dat, "old", 0644);
            const QString at = folder.filePath(n.name);
            p.plant(at, outside.path());

            QString message;
            try {
                const FileLock lock(folder.filePath("settings.dat.lock"), std::chrono::milliseconds(0));
                writeFileSafely(dat, "new", {folder.filePath("settings.dat.tmp"), bak});
            } catch (const FileError& e) {
                message = e.message();
            }

            expectOutsideUntouched(outside.path());
            EXPECT_TRUE(isRegularFile(dat));
            if (n.refuses(p)) {
                EXPECT_TRUE(message.contains(at)) << message.toStdString();
                EXPECT_EQ(readAll(dat), "old");
            } else {
                EXPECT_EQ(message, QString());
                EXPECT_EQ(readAll(dat), "new");
                EXPECT_TRUE(isRegularFile(bak));
                EXPECT_EQ(readAll(bak), "old");
            }
            if (QByteArray(n.name).endsWith(".lock")) {
                EXPECT_TRUE(message.contains(QString::fromLatin1(p.kind))) << message.toStdString();
            }
            // Nothing is left beside the file but what stood there and what the write keeps.
            QStringList expected{"settings.dat", "settings.dat.lock"};
            if (!message.isEmpty() || QByteArray(n.name).endsWith(".tmp"))
                expected << n.name;
            if (message.isEmpty())
                expected << "settings.dat.bak";
            expected.removeDuplicates();
            expected.sort();
            EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
                      expected);
        }
    }
}

// A link at the file's own name is replaced by the new file, as the rename does; it is never kept as
// the backup, which would lead wherever the link leads.
TEST(SafeFile, ALinkAtTheFilesNameIsReplacedAndNeverKept)
{
    for (const Planted& p : kPlanted) {
        if (QByteArray(p.kind) == "a folder")
            continue;  // a folder at the name: the rename fails, as AFailedRenameRemovesTheTemporaryFile shows
        SCOPED_TRACE(p.what);
        QTemporaryDir folder;
        QTemporaryDir outside;
        writeWithMode(outside.filePath("private"), "private", 0600);
        const QString dat = folder.filePath("settings.dat");
        p.plant(dat, outside.path());
        writeFileSafely(dat, "new", {QString(), folder.filePath("settings.dat.bak")});
        expectOutsideUntouched(outside.path());
        EXPECT_TRUE(isRegularFile(dat));
        EXPECT_EQ(readAll(dat), "new");
        EXPECT_EQ(permissionsOf(folder.filePath("settings.dat.bak")), -1);
    }
}

// Other accounts read what the folder holds: a replaced file keeps its permissions, a backup takes the
// file's, a new file those of the file it is like, whatever the process's mask.
TEST(SafeFile, PermissionsOutlastTheProcessMask)
{
    // Another file system, to which no hard link reaches: the backup is a copy there. Where there is
    // none, only the copy goes unchecked.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/qmk-safefile-XXXXXX"));
    QTemporaryDir here;
    struct stat a {}, b {};
    const bool copies = elsewhere.isValid() && ::stat(QFile::encodeName(here.path()).constData(), &a) == 0 &&
                        ::stat(QFile::encodeName(elsewhere.path()).constData(), &b) == 0 && a.st_dev != b.st_dev;
    for (const mode_t mask : {mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        QTemporaryDir folder;
        const QString dat = folder.filePath("settings.dat");
        const QString linked = folder.filePath("settings.dat.bak");
        const QString copied = elsewhere.filePath(QStringLiteral("settings-%1.bak").arg(mask));
        writeWithMode(dat, "old", 0664);
        {
            const qmk::test::ProcessMask narrow(mask);
            writeFileSafely(dat, "new", {QString(), linked});
            if (copies)
                writeFileSafely(dat, "newer", {QString(), copied});
            SafeWriteOptions like;
            like.modeLike = dat;
            writeFileSafely(folder.filePath("like.dat"), "x", like);
            writeFileSafely(folder.filePath("plain.dat"), "x");
            writeFileSafely(folder.filePath("given.dat"), "x", {QString(), QString(), 0604});
        }
        EXPECT_EQ(permissionsOf(dat), 0664);
        EXPECT_EQ(permissionsOf(linked), 0664);
        if (copies) {
            EXPECT_EQ(permissionsOf(copied), 0664);
            EXPECT_EQ(readAll(copied), "new");
            EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files).filter(".tmp"), QStringList());
        }
        EXPECT_EQ(permissionsOf(folder.filePath("like.dat")), 0664);
        EXPECT_EQ(permissionsOf(folder.filePath("plain.dat")), static_cast<int>(0666 & ~mask));
        EXPECT_EQ(permissionsOf(folder.filePath("given.dat")), 0604);
    }
}

// Another account takes the temporary file's name between its write and its rename (or the lock
// file's link): what the rename or link put in place is not the file written, so the write is refused
// as not saved, whatever took it; nothing is written through a link and nothing private is copied in.
TEST(SafeFile, ATemporaryTakenBeforeItIsPutInPlaceIsNoSave)
{
    struct Taker {
        const char* what;
        const char* told;
        std::function<void(const QString& at, const QString& outside)> plant;
    };
    const Taker takers[] = {
        {"a link to a private file", "a symbolic link to",
         [](const QString& at, const QString& outside) { QFile::link(outside + "/private", at); }},
        {"a dangling link", "a symbolic link to",
         [](const QString& at, const QString& outside) { QFile::link(outside + "/made", at); }},
        {"another file", "another file",
         [](const QString& at, const QString&) { writeWithMode(at, "planted", 0644); }},
    };
    for (const Taker& t : takers) {
        SCOPED_TRACE(t.what);
        QTemporaryDir folder;
        QTemporaryDir outside;
        writeWithMode(outside.filePath("private"), "private", 0600);
        const QString dat = folder.filePath("settings.dat");
        writeWithMode(dat, "old", 0644);
        const AtTemporaryReady take([&](const QString& temporary) {
            ASSERT_TRUE(QFile::remove(temporary));
            t.plant(temporary, outside.path());
        });

        QString message;
        try {
            writeFileSafely(dat, "new", {folder.filePath("settings.dat.tmp"), folder.filePath("settings.dat.bak")});
        } catch (const FileError& e) {
            message = e.message();
        }
        EXPECT_TRUE(message.contains("\"" + dat + "\" was not saved")) << message.toStdString();
        EXPECT_TRUE(message.contains(t.told)) << message.toStdString();
        EXPECT_EQ(readAll(folder.filePath("settings.dat.bak")), "old");
        expectOutsideUntouched(outside.path());

        // The lock file's link: what it put at the name is never opened as the lock.
        const QString lock = folder.filePath("settings.dat.lock");
        message.clear();
        try {
            const FileLock held(lock, std::chrono::milliseconds(0));
        } catch (const FileError& e) {
            message = e.message();
        }
        if (QByteArray(t.what) == "another file") {
            EXPECT_EQ(message, QString());  // a file at its name is a lock file, as one that stood there is
        } else {
            EXPECT_TRUE(message.contains("not a lock file")) << message.toStdString();
        }
        expectOutsideUntouched(outside.path());
    }
}

// The lock file's name holds nothing until the file has the permissions every account needs: a
// console that dies before cannot leave it narrowed by its mask.
TEST(SafeFile, ALockFileStandsAtItsNameOnlyWithItsFinalPermissions)
{
    QTemporaryDir folder;
    const QString lock = folder.filePath("settings.dat.lock");
    const qmk::test::ProcessMask narrow(077);
    int seen = 0;
    const AtTemporaryReady look([&](const QString& temporary) {
        ++seen;
        EXPECT_EQ(permissionsOf(lock), -1);
        EXPECT_EQ(permissionsOf(temporary), 0666);
    });
    {
        const FileLock held(lock, std::chrono::milliseconds(0));
        EXPECT_TRUE(held.held());
    }
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(permissionsOf(lock), 0666);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"settings.dat.lock"});
}

// The lock file is made for every account; one that stood there keeps whatever its owner gave it.
TEST(SafeFile, OnlyALockFileThisCallMadeIsOpenedToEveryAccount)
{
    QTemporaryDir folder;
    const QString made = folder.filePath("made.lock");
    const QString found = folder.filePath("found.lock");
    writeWithMode(found, "", 0600);
    {
        const qmk::test::ProcessMask narrow(077);
        const FileLock one(made, std::chrono::milliseconds(0));
        const FileLock two(found, std::chrono::milliseconds(0));
    }
    EXPECT_EQ(permissionsOf(made), 0666);
    EXPECT_EQ(permissionsOf(found), 0600);
}

// A version is the file's bytes: a rewrite with the same bytes (a new inode or a new time) is the same
// version, and other bytes are another one even where the status is the old one.
TEST(SafeFile, FileIsVersionGoesByTheBytes)
{
    struct Case {
        const char* what;
        std::function<void(const QString&)> change;
        bool same;
    };
    const auto inPlace = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    const Case cases[] = {
        {"untouched", [](const QString&) {}, true},
        {"same bytes, replaced", [](const QString& path) { writeFileSafely(path, "settings"); }, true},
        {"same bytes, in place, later", [&](const QString& path) {
             struct timespec later[2] = {{0, UTIME_OMIT}, {4102444800, 0}};
             inPlace(path, "settings");
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), later, 0), 0);
         }, true},
        {"other bytes, same size and time", [&](const QString& path) {
             struct stat st {};
             ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
             inPlace(path, "SETTINGS");
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
         }, false},
        {"other size", [](const QString& path) { writeFileSafely(path, "settings!"); }, false},
        {"removed", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.dat");
        writeFileSafely(path, "settings");
        const FileVersion read = fileVersion(path);
        c.change(path);
        EXPECT_EQ(fileIsVersion(path, read), c.same);
    }

    // A file that was missing stays that version only while it is missing.
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.dat");
    EXPECT_TRUE(fileIsVersion(path, fileVersion(path)));
    writeFileSafely(path, "");
    EXPECT_FALSE(fileIsVersion(path, FileVersion()));
}
