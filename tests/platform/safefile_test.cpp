#include "platform/error.h"
#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
