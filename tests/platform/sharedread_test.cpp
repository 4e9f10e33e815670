#include "common/planted.h"
#include "common/prefs_fixture.h"
#include "common/test_support.h"
#include "platform/error.h"
#include "platform/safefile.h"
#include "platform/sharedread.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace qmk;
using qmk::test::fileBytes;
using qmk::test::permissionsOf;

namespace {

using Found = SharedFileRead::Found;

void writeWithMode(const QString& path, const QByteArray& bytes, mode_t mode)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A file is read whole or up to a limit, with its version; a missing one is told apart from one that
// cannot be read. The folder on the way may be a link.
TEST(SharedRead, ReadsAFileAndTellsAMissingOne)
{
    QTemporaryDir dir;
    const QString real = dir.filePath("real");
    ASSERT_TRUE(QDir().mkpath(real));
    const QString path = real + "/settings";
    writeWithMode(path, "one\ntwo\n", 0640);
    ASSERT_TRUE(QFile::link(real, dir.filePath("linked")));

    const SharedFileRead whole = readSharedFile(dir.filePath("linked/settings"), {.version = true});
    ASSERT_EQ(whole.found, Found::File);
    EXPECT_EQ(whole.bytes, "one\ntwo\n");
    EXPECT_EQ(whole.size, 8);
    EXPECT_EQ(whole.mode & 0777, 0640u);
    EXPECT_EQ(whole.version, fileVersion(path));

    const SharedFileRead head = readSharedFile(path, {.limit = 3});
    EXPECT_EQ(head.bytes, "one");
    EXPECT_EQ(head.size, 8);

    const SharedFileRead missing = readSharedFile(dir.filePath("none"));
    EXPECT_EQ(missing.found, Found::Nothing);
    EXPECT_TRUE(missing.bytes.isEmpty());
}

// A file larger than the size asked for at most is named with its size and not read, whatever the
// size it claims: one byte past the limit is refused, the limit itself read whole.
TEST(SharedRead, RefusesAFileOverItsSizeAndNamesIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(".prefs.txt");
    QFile sparse(path);
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64(50) * 1024 * 1024 * 1024));
    sparse.close();
    const SharedFileRead huge = readSharedFile(path, {.maxSize = 64 * 1024 * 1024, .version = true});
    EXPECT_EQ(huge.found, Found::TooLarge);
    EXPECT_TRUE(huge.bytes.isEmpty());
    EXPECT_EQ(huge.bytes.capacity(), 0);
    EXPECT_EQ(huge.problem,
              QStringLiteral("\"%1\" is 50 GB, more than the 64 MB such a file ever holds, so it is not read").arg(path));
    // A read of the head alone is bounded already and needs no size.
    EXPECT_EQ(readSharedFile(path, {.limit = 3}).bytes, QByteArray(3, '\0'));

    writeWithMode(path, "12345", 0644);
    EXPECT_EQ(readSharedFile(path, {.maxSize = 5}).bytes, "12345");
    const SharedFileRead over = readSharedFile(path, {.maxSize = 4});
    EXPECT_EQ(over.found, Found::TooLarge);
    EXPECT_EQ(over.problem, QStringLiteral("\"%1\" is 5 bytes, more than the 4 bytes such a file ever holds, so it "
                                           "is not read").arg(path));

    EXPECT_EQ(sizeText(1), "1 byte");
    EXPECT_EQ(sizeText(1023), "1023 bytes");
    EXPECT_EQ(sizeText(64 * 1024), "64 KB");
    EXPECT_EQ(sizeText(qint64(2) * 1024 * 1024 * 1024 + 100 * 1024 * 1024), "2.1 GB");
}

// Whatever stands at the name instead of a file is named and not read: a link is not followed, a
// pipe not waited on. Nothing outside is read, changed or made.
TEST(SharedRead, RefusesWhatIsNotAFileAndNamesIt)
{
    for (const test::Planted& p : test::kPlantedKinds) {
        SCOPED_TRACE(p.what);
        QTemporaryDir folder;
        QTemporaryDir outside;
        const QString privateFile = outside.filePath("private");
        const QString madeAt = outside.filePath("made");
        writeWithMode(privateFile, "private", 0600);
        const QString at = folder.filePath(".prefs.txt");
        p.plant(at, privateFile, madeAt);
        test::PipeWatch watch(at);

        const SharedFileRead read = readSharedFile(at, {.version = true});
        EXPECT_EQ(read.found, Found::NotAFile);
        EXPECT_TRUE(read.bytes.isEmpty());
        EXPECT_EQ(read.why, p.told(privateFile, madeAt));
        EXPECT_EQ(read.problem, QStringLiteral("\"%1\" is %2, not a file, so it is not read").arg(at, read.why));
        // Earlier, fileVersion followed a link and waited on a pipe.
        EXPECT_THROW(fileVersion(at), FileError);

        EXPECT_EQ(watch.readersSeen(), 0);
        EXPECT_EQ(fileBytes(privateFile), "private");
        EXPECT_EQ(permissionsOf(privateFile), 0600);
        EXPECT_FALSE(QFileInfo::exists(madeAt));
    }
}

// A settings file replaced by a link to a copy of the very bytes this console read is not the version
// it read: the name no longer holds a file, and a write there must not go ahead as if it did.
TEST(SharedRead, ALinkAtTheNameIsNoVersionOfTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.dat");
    const QString copy = dir.filePath("copy");
    writeFileSafely(path, "settings");
    const FileVersion read = fileVersion(path);
    ASSERT_TRUE(QFile::copy(path, copy));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(copy, path));
    EXPECT_FALSE(fileIsVersion(path, read));
    EXPECT_FALSE(fileIsVersion(path, FileVersion()));
}

}  // namespace
