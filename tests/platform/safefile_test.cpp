#include "platform/error.h"
#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qmk;

namespace {
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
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
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    QTemporaryDir dir;
    const QString target = dir.filePath("x.dat");
    writeFileSafely(target, "kept");
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0500), 0);
    EXPECT_THROW(writeFileSafely(target, "new"), FileError);
    chmod(QFile::encodeName(dir.path()).constData(), 0700);
    EXPECT_EQ(readAll(target), "kept");
    EXPECT_FALSE(QFile::exists(target + ".tmp"));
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
