/*
 * Tests how Libraries finds its data folder: the local folder, unless setNetworking is on, in
 * which case the shared folder that prefsFile names. Two files can name that shared folder: the
 * pointer file, read by readFilePath, whose first line holds the savedLocation text of the path;
 * and the local .netreg file, read by readNetworkingInfo, whose first line must be true in any
 * letter case and whose next line names the folder. A named folder that no longer exists is kept
 * in prefsFile but leaves networking off. The tests expect each one to start from the initial
 * values and empty temporary folders.
 */
#include "fixtures/datafolder.h"
#include "store/libraries.h"
#include "store_fixture.h"

#include <QDir>

#include <functional>

using namespace qmk::test;
namespace fx = qmk::fixtures;

namespace {

class Location : public StoreTest {};

TEST_F(Location, PropertiesStartWithTheirInitialValues)
{
    EXPECT_TRUE(Libraries::prefsFile.isEmpty());
    EXPECT_FALSE(Libraries::setNetworking);
    EXPECT_EQ(Libraries::users, QStringList{QString()});
    EXPECT_EQ(Libraries::presets, QStringList{QString()});
    EXPECT_TRUE(Libraries::availableVersions.isEmpty());
    EXPECT_TRUE(Libraries::sysAccess.isEmpty());
    EXPECT_FALSE(Libraries::auditing || Libraries::requireLogin || Libraries::showPasswords || Libraries::changedDB);
    EXPECT_TRUE(Libraries::lastConsolidation.isEmpty() && Libraries::requiredVersion.isEmpty());
}

TEST_F(Location, DataFolderIsFormedAfreshAtEveryAccess)
{
    // With networking off, dataFolder is the local folder, and dataFile appends a slash and the
    // file name to it.
    EXPECT_EQ(Libraries::dataFolder(), local());
    EXPECT_EQ(Libraries::dataFile(QStringLiteral(".lo.dat")), local() + QStringLiteral("/.lo.dat"));

    // A shared folder that is not in use is ignored.
    Libraries::prefsFile = shared();
    EXPECT_EQ(Libraries::dataFolder(), local());

    Libraries::setNetworking = true;
    EXPECT_EQ(Libraries::dataFolder(), shared());
    const QString other = shared(QStringLiteral("elsewhere/Quillmark Data"));
    Libraries::prefsFile = other;
    // Nothing is cached: changing prefsFile changes the very next dataFile result.
    EXPECT_EQ(Libraries::dataFile(QStringLiteral(".prefs.txt")), other + QStringLiteral("/.prefs.txt"));

    // The preferences folder itself is asked again too.
    Libraries::setNetworking = false;
    QTemporaryDir moved;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(moved.path()));
    // Moving the configuration home moves the local folder at once, so dataFolder asks for the
    // standard location again on every call.
    EXPECT_EQ(Libraries::dataFolder(), moved.path() + QStringLiteral("/Quillmark Data"));
}

// The pointer file as the console writes it, and as others may have left it.
TEST_F(Location, PointerFileNamesTheSharedFolder)
{
    const QString existing = shared();
    const QString missing = prefsFolder() + QStringLiteral("/gone/Quillmark Data");
    const QString b64 = Libraries::savedLocation(existing);
    struct Case {
        const char* name;
        std::optional<QByteArray> content;  // nullopt: no pointer file
        QString prefsFile;                  // expected afterwards; the test starts from "/old"
        bool setNetworking;
    };
    const Case cases[] = {
        {"LF", (b64 + "\n").toUtf8(), existing, true},
        {"CRLF", (b64 + "\r\n").toUtf8(), existing, true},
        {"CR", (b64 + "\r").toUtf8(), existing, true},
        {"no line end", b64.toUtf8(), existing, true},
        {"only the first line counts", (b64 + "\nnot base64 at all\n").toUtf8(), existing, true},
        {"folder no longer exists", (Libraries::savedLocation(missing) + "\n").toUtf8(), missing, false},
        {"not base64", QByteArray("%%%\n"), QString(), false},
        {"empty file", QByteArray(), QString(), false},
        {"relative path", QByteArray("UXVpbGxtYXJrIERhdGE=\n"), QString(), false},
        // A folder of the program's built-in resources is no folder on disk.
        {"resource path", QByteArray(":/").toBase64() + "\n", QString(), false},
        {"no pointer file", std::nullopt, QStringLiteral("/old"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from "/old" so that a case that reads nothing keeps it, while a pointer
        // file that is rejected clears prefsFile to empty.
        Libraries::restoreInitialValues();
        Libraries::prefsFile = QStringLiteral("/old");
        // Removes the pointer file the previous case wrote, so the nullopt case really has none.
        QFile::remove(Libraries::pointerFilePath());
        if (c.content)
            fx::writeFile(Libraries::pointerFilePath(), *c.content);
        Libraries::readFilePath();
        EXPECT_EQ(Libraries::prefsFile, c.prefsFile);
        EXPECT_EQ(Libraries::setNetworking, c.setNetworking);
    }
}

TEST_F(Location, UnreadablePointerFileChangesNothing)
{
    // A folder at the pointer file's path cannot be read; unlike a rejected content, this keeps
    // prefsFile as "/old" instead of clearing it.
    QDir().mkpath(Libraries::pointerFilePath());  // a folder where the file should be
    Libraries::prefsFile = QStringLiteral("/old");
    Libraries::readFilePath();
    EXPECT_EQ(Libraries::prefsFile, "/old");
    EXPECT_FALSE(Libraries::setNetworking);
}

TEST_F(Location, NetworkingFileNamesTheSharedFolder)
{
    const QString existing = shared();
    const QString missing = prefsFolder() + QStringLiteral("/gone/Quillmark Data");
    struct Case {
        const char* name;
        QString firstLine;
        QString folder;
        QString lineEnd;
        QString prefsFile;  // expected afterwards
        bool setNetworking;
    };
    const Case cases[] = {
        {"true, LF", "true", existing, "\n", existing, true},
        {"capitals, CRLF", "TRUE", existing, "\r\n", existing, true},
        {"capital first letter, CR", "True", existing, "\r", existing, true},
        {"false", "false", existing, "\n", QString(), false},
        {"anything but true", "yes", existing, "\r\n", QString(), false},
        {"folder no longer exists", "true", missing, "\n", missing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Libraries::restoreInitialValues();
        fx::DataFolderPlan plan;
        // Only the .netreg file is wanted here, so no preferences text is written.
        plan.writePrefs = false;
        plan.netregFolder = c.folder;
        plan.netregFirstLine = c.firstLine;
        plan.lineEnd = c.lineEnd;
        fx::writeDataFolder(local(), plan);
        Libraries::readNetworkingInfo();
        EXPECT_EQ(Libraries::prefsFile, c.prefsFile);
        EXPECT_EQ(Libraries::setNetworking, c.setNetworking);
        // dataFolder follows setNetworking, not prefsFile; the missing-folder case therefore still
        // gives the local folder.
        EXPECT_EQ(Libraries::dataFolder(), c.setNetworking ? c.folder : local());
    }
}

TEST_F(Location, NetworkingFileWithoutASecondLineOrWithoutTheFile)
{
    Libraries::readNetworkingInfo();  // no local data folder at all
    EXPECT_TRUE(Libraries::prefsFile.isEmpty());
    EXPECT_FALSE(Libraries::setNetworking);

    QDir().mkpath(local());
    fx::writeFile(localFile(".netreg"), "true\n");
    // "/old" shows that a .netreg holding true but no folder line clears prefsFile instead of
    // leaving it.
    Libraries::prefsFile = QStringLiteral("/old");
    Libraries::readNetworkingInfo();
    EXPECT_TRUE(Libraries::prefsFile.isEmpty());
    EXPECT_FALSE(Libraries::setNetworking);
}

TEST_F(Location, NetworkingFileIsReadFromTheLocalFolderOnly)
{
    fx::DataFolderPlan plan;
    plan.netregFolder = shared(QStringLiteral("third/Quillmark Data"));
    fx::writeDataFolder(shared(), plan);
    Libraries::prefsFile = shared();
    Libraries::setNetworking = true;
    // Even with networking on, only the local folder's .netreg is read; there is none, so the
    // shared folder's file naming a third folder is ignored and prefsFile keeps its value.
    Libraries::readNetworkingInfo();
    EXPECT_EQ(Libraries::prefsFile, shared());
}

}  // namespace
