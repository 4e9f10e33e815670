#include "fixtures/datafolder.h"
#include "platform/error.h"
#include "security/presetrecord.h"
#include "security/textcipher.h"
#include "security/userrecord.h"
#include "store/libraries.h"
#include "store/settingsfile.h"
#include "store_fixture.h"
#include "common/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <optional>

using namespace qmk::test;
namespace fx = qmk::fixtures;
using qmk::SettingsRecords;

namespace {

QString rec(const QString& name, const QString& rest = QStringLiteral("t|-|f{==}-none-{==}{==}{==}"))
{
    return name + QStringLiteral("{==}") + rest;
}

class Settings : public StoreTest {
protected:
    QString dat() const { return localFile(".system-stack.dat"); }
    QString bak() const { return localFile(".system-stack.dat.bak"); }
    QString tmp() const { return localFile(".system-stack.dat.tmp"); }

    // A local data folder whose product list names `listed` (no ".prefs.txt" when nullopt).
    void makeFolder(const std::optional<QStringList>& listed, const std::optional<SettingsRecords>& stored)
    {
        fx::DataFolderPlan plan;
        plan.writePrefs = listed.has_value();
        plan.users = listed.value_or(QStringList());
        plan.settings = stored;
        fx::writeDataFolder(local(), plan);
    }

    // Non-initial values everywhere, to see what a read replaces and what it leaves.
    static void setDistinctState()
    {
        Libraries::sysAccess = QStringLiteral("before");
        Libraries::users = {QString(), rec(QStringLiteral("Old User"))};
        Libraries::presets = {QStringLiteral("Old|-|t")};
        Libraries::auditing = true;
        Libraries::requireLogin = true;
        Libraries::lastConsolidation = QStringLiteral("2020-01-01");
        Libraries::availableVersions = {QStringLiteral("2.0")};
        Libraries::requiredVersion = QStringLiteral("2.0");
    }
};

QByteArray prefsListing(const QStringList& users)
{
    fx::DataFolderPlan plan;
    plan.users = users;
    return fx::prefsText(plan).toUtf8();
}

QByteArray longLength(quint8 low)
{
    QByteArray b(8, '\0');
    b[7] = static_cast<char>(low);
    return b;
}

// Built byte by byte from the layout of the nine records, not by the writer.
TEST_F(Settings, WriterProducesTheRecordLayoutByteForByte)
{
    const QString ann = rec(QStringLiteral("Ann"), QStringLiteral("t{==}-none-{==}{==}{==}"));  // 30 characters
    const QString bob = rec(QStringLiteral("Bob"), QStringLiteral("f{==}-none-{==}{==}{==}"));
    ASSERT_EQ(ann.size(), 30);
    ASSERT_EQ(bob.size(), 30);
    QByteArray golden;
    golden += "\x03" "1.9";
    golden += "\x0c" + qmk::Encrypt(qmk::kSettingsKey, "Secret1");  // 7 bytes -> 1 block -> 12 characters
    golden += longLength(0x12) + QByteArray("P1|-|t//\\\\Zo\xc3\xab|-|f");  // 6 + 4 + 8 bytes
    golden += longLength(0x60) + qmk::Encrypt(qmk::kSettingsKey, (ann + "//\\\\" + bob).toUtf8());  // 64 -> 72 -> 96
    golden += QByteArray("\x01\x00", 2);
    golden += longLength(0x18) + qmk::Encrypt(qmk::kSettingsKey, "2026-11-30");  // 10 -> 16 -> 24
    golden += longLength(0x09) + QByteArray("3.4<->3.5");
    golden += longLength(0x03) + QByteArray("3.5");

    Libraries::sysAccess = QStringLiteral("Secret1");
    Libraries::presets = {QStringLiteral("P1|-|t"), QStringLiteral("Zo\u00eb|-|f")};
    Libraries::users = {QString(), ann, bob};
    Libraries::auditing = true;
    Libraries::requireLogin = false;
    Libraries::lastConsolidation = QStringLiteral("2026-11-30");
    Libraries::availableVersions = {QStringLiteral("3.4"), QStringLiteral("3.5")};
    Libraries::requiredVersion = QStringLiteral("3.5");
    const LibrariesSnapshot written;
    QDir().mkpath(local());
    Libraries::writeSettings();
    EXPECT_EQ(fileBytes(dat()), golden);
    EXPECT_EQ(LibrariesSnapshot(), written) << "a write changes no property";

    // And the golden file reads back into the same state.
    fx::writeFile(localFile(".prefs.txt"), prefsListing({"Bob", "Ann"}));
    Libraries::restoreInitialValues();
    Libraries::readSettings();
    EXPECT_EQ(LibrariesSnapshot(), written);
}

TEST_F(Settings, EmptyStateHasEmptyRecords)
{
    QDir().mkpath(local());
    Libraries::presets.clear();
    Libraries::writeSettings();
    QByteArray expected = QByteArray("\x03" "1.9" "\x00", 5) + longLength(0) + longLength(0) + QByteArray(2, '\0') +
                          longLength(0) + longLength(0) + longLength(0);
    EXPECT_EQ(fileBytes(dat()), expected);
}

struct ReadCase {
    const char* name;
    std::optional<QStringList> listed;  // the product user list; nullopt: no ".prefs.txt"
    std::optional<SettingsRecords> stored;
    QStringList users;                      // expected, after the placeholder
    QStringList presets;                    // expected
    std::optional<QStringList> versions;    // expected; nullopt: the initial (empty) list
    QStringList unlisted = {};              // expected records kept unshown
};

SettingsRecords stored(QStringList users, QStringList presets = qmk::defaultPresets(), QStringList versions = {})
{
    SettingsRecords r;
    r.sysAccess = QStringLiteral("pw \u00e9");
    r.users = std::move(users);
    r.presets = std::move(presets);
    r.availableVersions = std::move(versions);
    r.auditing = true;
    r.requireLogin = true;
    r.lastConsolidation = QStringLiteral("2026-10-01");
    r.requiredVersion = QStringLiteral("3.4");
    return r;
}

QStringList numbered(const char* stem, int n)
{
    QStringList l;
    for (int i = 1; i <= n; ++i)
        l.append(QStringLiteral("%1 %2|-|t").arg(QLatin1String(stem)).arg(i));
    return l;
}

TEST_F(Settings, ReadReconcilesStoredRecordsWithTheProductList)
{
    using qmk::defaultUserRecord;
    const QStringList defaults = qmk::defaultPresets();
    const QStringList dv = Libraries::defaultVersions();
    const QString ann = rec(QStringLiteral("Ann")), bob = rec(QStringLiteral("Bob"));
    const ReadCase cases[] = {
        {"three listed users, no settings file", QStringList{"Cy", "Ann", "Bob"}, std::nullopt,
         {defaultUserRecord("Cy"), defaultUserRecord("Ann"), defaultUserRecord("Bob")}, defaults, std::nullopt},
        {"no .prefs.txt and no settings file", std::nullopt, std::nullopt, {}, defaults, std::nullopt},
        {"stored records in file order, new users after them in list order", QStringList{"Dee", "Bob", "Ann", "Cy"},
         stored({ann, bob}), {ann, bob, defaultUserRecord("Dee"), defaultUserRecord("Cy")}, defaults, dv},
        {"users record holding no user record", QStringList{"Bob", "Ann"}, stored({}),
         {defaultUserRecord("Bob"), defaultUserRecord("Ann")}, defaults, dv},
        {"records of users no longer listed are dropped", QStringList{"Ann"}, stored({bob, ann}), {ann}, defaults, dv},
        {"stored name differing only in case survives unchanged", QStringList{"ann lee"},
         stored({rec("ANN Lee")}), {rec("ANN Lee")}, defaults, dv},
        {"a name listed twice gets one default record", QStringList{"Ann", "Bob", "ANN"}, stored({}),
         {defaultUserRecord("Ann"), defaultUserRecord("Bob")}, defaults, dv},
        {"a name listed twice, no settings file", QStringList{"Ann", "ann"}, std::nullopt,
         {defaultUserRecord("Ann")}, defaults, std::nullopt},
        {"two stored records of one listed name both survive", QStringList{"Ann"},
         stored({rec("Ann", "x"), rec("ANN", "y")}), {rec("Ann", "x"), rec("ANN", "y")}, defaults, dv},
        {"50 presets are kept", QStringList{"Ann"}, stored({ann}, numbered("P", 50)), {ann}, numbered("P", 50), dv},
        {"51 presets give the two defaults", QStringList{"Ann"}, stored({ann}, numbered("P", 51)), {ann}, defaults, dv},
        {"an empty presets record gives no presets", QStringList{"Ann"}, stored({ann}, {}), {ann}, {}, dv},
        {"two versions", QStringList{"Ann"}, stored({ann}, defaults, {"3.4", "3.5"}), {ann}, defaults,
         QStringList{"3.4", "3.5"}},
        {"non-ASCII preset followed by intact records", QStringList{"Zo\u00eb", "Ann"},
         stored({rec("Zo\u00eb"), ann}, {"Gr\u00fc\u00dfe \u2022 \u65e5\u672c|-|t|-|f", "Plain|-|f"}, {"3.5\u00df"}),
         {rec("Zo\u00eb"), ann}, {"Gr\u00fc\u00dfe \u2022 \u65e5\u672c|-|t|-|f", "Plain|-|f"}, QStringList{"3.5\u00df"}},
        {"no .prefs.txt: stored records are kept unshown", std::nullopt, stored({ann, bob}), {}, defaults, dv,
         {ann, bob}},
        {"empty user line: stored records are kept unshown", QStringList{}, stored({ann}), {}, defaults, dv, {ann}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(local()).removeRecursively();
        Libraries::restoreInitialValues();
        makeFolder(c.listed, c.stored);
        const QStringList filesBefore = folderEntries(local());
        Libraries::readSettings();
        EXPECT_EQ(Libraries::users, QStringList{QString()} + c.users);
        EXPECT_EQ(Libraries::presets, c.presets);
        EXPECT_EQ(Libraries::availableVersions, c.versions.value_or(QStringList()));
        EXPECT_EQ(Libraries::unlistedUsers, c.unlisted);
        EXPECT_FALSE(Libraries::settingsNotRead);
        const SettingsRecords initial;
        const SettingsRecords& s = c.stored ? *c.stored : initial;
        EXPECT_EQ(Libraries::sysAccess, s.sysAccess);
        EXPECT_EQ(Libraries::auditing, s.auditing);
        EXPECT_EQ(Libraries::requireLogin, s.requireLogin);
        EXPECT_EQ(Libraries::lastConsolidation, s.lastConsolidation);
        EXPECT_EQ(Libraries::requiredVersion, s.requiredVersion);
        EXPECT_EQ(folderEntries(local()), filesBefore) << "a read writes no file";
    }
}

TEST_F(Settings, FirstRunKeepsTheOptionsInMemory)
{
    setDistinctState();
    makeFolder(QStringList{"Ann"}, std::nullopt);
    Libraries::readSettings();
    EXPECT_EQ(Libraries::users, (QStringList{QString(), qmk::defaultUserRecord("Ann")}));
    EXPECT_EQ(Libraries::presets, qmk::defaultPresets());
    EXPECT_EQ(Libraries::sysAccess, "before");
    EXPECT_TRUE(Libraries::auditing && Libraries::requireLogin);
    EXPECT_EQ(Libraries::availableVersions, QStringList{"2.0"});
}

TEST_F(Settings, BackupHoldsThePreviousVersion)
{
    makeFolder(QStringList{"Ann"}, std::nullopt);
    Libraries::readSettings();
    Libraries::writeSettings();
    const QByteArray first = fileBytes(dat());
    EXPECT_EQ(folderEntries(local()), (QStringList{".prefs.txt", ".system-stack.dat", ".system-stack.dat.lock"}));

    Libraries::auditing = true;
    Libraries::writeSettings();
    const QByteArray second = fileBytes(dat());
    EXPECT_NE(second, first);
    EXPECT_EQ(fileBytes(bak()), first);
    EXPECT_EQ(folderEntries(local()),
              (QStringList{".prefs.txt", ".system-stack.dat", ".system-stack.dat.bak", ".system-stack.dat.lock"}));

    Libraries::requiredVersion = QStringLiteral("3.5");
    Libraries::writeSettings();
    EXPECT_EQ(fileBytes(bak()), second);
    EXPECT_EQ(qmk::decodeSettingsFile(fileBytes(dat())).requiredVersion, "3.5");
}

// Each way of making the write fail must leave the settings file exactly as it was.
TEST_F(Settings, FailedWriteLeavesTheOldFileByteForByte)
{
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::function<void()> repair;
    };
    std::optional<FileSizeLimit> full;
    const Case cases[] = {
        {"the backup cannot be made", [&] {
             QFile::remove(bak());
             QDir().mkpath(bak() + "/keep");
         }, [&] { QDir(bak()).removeRecursively(); }},
        {"the disk fills up while writing", [&] { full.emplace(64); }, [&] { full.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(local()).removeRecursively();
        Libraries::restoreInitialValues();
        makeFolder(QStringList{"Ann", "Bob"}, stored({rec("Ann")}));
        Libraries::readSettings();
        Libraries::writeSettings();
        const QByteArray old = fileBytes(dat());
        const QByteArray oldBak = fileBytes(bak());
        Libraries::requireLogin = false;
        c.breakIt();
        EXPECT_THROW(Libraries::writeSettings(), qmk::FileError);
        c.repair();
        EXPECT_EQ(fileBytes(dat()), old);
        EXPECT_FALSE(QFileInfo(tmp()).isFile()) << "the temporary file is removed";
        if (QFileInfo(bak()).isFile()) {
            EXPECT_EQ(fileBytes(bak()), oldBak);
        }
    }
}

// Other accounts read the shared folder: a save under any mask keeps the permissions of the files it
// replaces, gives the backup the file's, and a first settings file takes those of the product's list.
TEST_F(Settings, ASaveKeepsTheSharedFilesPermissionsWhateverTheMask)
{
    for (const mode_t mask : {mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        QDir(local()).removeRecursively();
        Libraries::restoreInitialValues();
        makeFolder(QStringList{"Ann"}, std::nullopt);
        ASSERT_EQ(permissionsOf(localFile(".prefs.txt")), 0644);
        const ProcessMask narrow(mask);
        Libraries::readSettings();
        Libraries::writeSettings();
        EXPECT_EQ(permissionsOf(dat()), 0644);
        EXPECT_EQ(permissionsOf(localFile(".system-stack.dat.lock")), 0666);
        Libraries::auditing = true;
        Libraries::writeSettings();
        EXPECT_EQ(permissionsOf(dat()), 0644);
        EXPECT_EQ(permissionsOf(bak()), 0644);
    }
}

// A link another account put at the lock's or the temporary file's name, to a private file of the
// account that runs the console: the file is never touched, the lock's link is refused by name, and
// the settings file stays a file.
TEST_F(Settings, ALinkAtTheLocksOrTemporarysNameIsNeverFollowed)
{
    QTemporaryDir outside;
    const QString secret = outside.filePath("private");
    fx::writeFile(secret, "private");
    ASSERT_EQ(chmod(QFile::encodeName(secret).constData(), 0600), 0);
    struct Case {
        const char* name;
        bool saved;
    };
    for (const Case c : {Case{".system-stack.dat.lock", false}, Case{".system-stack.dat.tmp", true}}) {
        SCOPED_TRACE(c.name);
        QDir(local()).removeRecursively();
        Libraries::restoreInitialValues();
        makeFolder(QStringList{"Ann"}, stored({rec("Ann")}));
        Libraries::readSettings();
        const QByteArray before = fileBytes(dat());
        ASSERT_TRUE(QFile::link(secret, localFile(c.name)));
        Libraries::requireLogin = !Libraries::requireLogin;
        QString message;
        try {
            Libraries::writeSettings();
        } catch (const qmk::FileError& e) {
            message = e.message();
        }
        EXPECT_EQ(fileBytes(secret), "private");
        EXPECT_EQ(permissionsOf(secret), 0600);
        EXPECT_TRUE(QFileInfo(dat()).isFile() && !QFileInfo(dat()).isSymLink());
        EXPECT_EQ(fileBytes(dat()) != before, c.saved);
        EXPECT_EQ(message.contains(localFile(c.name)), !c.saved) << message.toStdString();
    }
}

TEST_F(Settings, FailedWriteReachesTheErrorHandler)
{
    // No local data folder: nothing can be written, and that is said.
    EXPECT_FALSE(qmk::guarded(QStringLiteral("winMain.saveUser"), [] { Libraries::writeSettings(); }));
    const auto errors = takeUnhandledErrors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].typeName, "DataFolderMissingError");
    EXPECT_FALSE(QFileInfo::exists(local()));
}

// A data folder that is not there is the administrator's to mend: where a window can tell it, a change
// is undone and told with the folder and the way on, the close's write is told too, nothing reaches the
// error dialog, and no folder is made.
TEST_F(Settings, NoDataFolderIsToldNotRaised)
{
    QStringList told;
    Libraries::dataFolderMissing = [&told](const QString& text) { told.append(text); };
    Libraries::sysAccess = QStringLiteral("first run");
    Libraries::requireLogin = true;
    bool undone = false;
    Libraries::saveChange([&] {
        undone = true;
        Libraries::requireLogin = false;
    });
    EXPECT_TRUE(undone);
    EXPECT_FALSE(Libraries::writeSettingsOrReadAgain());
    Libraries::dataFolderMissing = nullptr;

    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told[0].startsWith("Your change was not saved, so it has been undone. ")) << told[0].toStdString();
    EXPECT_TRUE(told[1].startsWith("The settings were not saved. ")) << told[1].toStdString();
    for (const QString& text : told) {
        EXPECT_TRUE(text.contains(u'"' + local() + u'"')) << text.toStdString();
        EXPECT_TRUE(text.contains("path bar")) << text.toStdString();
    }
    EXPECT_TRUE(takeUnhandledErrors().isEmpty());
    EXPECT_EQ(folderEntries(prefsFolder()), QStringList());
}

TEST_F(Settings, PasswordThatDoesNotFitIsRefusedBeforeAnyFileIsTouched)
{
    const QString folder = shared();
    Libraries::prefsFile = folder;
    Libraries::setNetworking = true;
    struct Case {
        QString password;
        bool fits;
    };
    // 183 bytes encipher to 248 characters, 184 to 256.
    const Case cases[] = {
        {QString(183, u'x'), true},
        {QString(184, u'x'), false},
        {QString(91, u'\u00e9') + u'x', true},  // 183 bytes in UTF-8
        {QString(92, u'\u00e9'), false},        // 184 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.size());
        QFile::remove(Libraries::pointerFilePath());
        QFile::remove(folder + "/.system-stack.dat");
        QFile::remove(folder + "/.system-stack.dat.lock");
        // The folder as it is now, without the file the case before wrote.
        Libraries::readSettings();
        Libraries::sysAccess = c.password;
        if (c.fits) {
            Libraries::writeSettings();
            Libraries::readSettings();
            EXPECT_EQ(Libraries::sysAccess, c.password);
        } else {
            EXPECT_THROW(Libraries::writeSettings(), qmk::PasswordTooLongError);
            EXPECT_FALSE(QFileInfo::exists(Libraries::pointerFilePath()));
            EXPECT_TRUE(folderEntries(folder).isEmpty());
        }
    }
}

TEST_F(Settings, WriteWithASharedFolderRewritesThePointerFile)
{
    const QString folder = shared();
    Libraries::prefsFile = folder;
    Libraries::setNetworking = true;
    fx::writeFile(Libraries::pointerFilePath(), "stale contents that are longer than the new line\n");
    Libraries::writeSettings();
    EXPECT_EQ(fileBytes(Libraries::pointerFilePath()), (Libraries::savedLocation(folder) + "\n").toUtf8());
    EXPECT_TRUE(QFileInfo::exists(folder + "/.system-stack.dat"));
    EXPECT_FALSE(QFileInfo::exists(Libraries::pointerFilePath() + ".tmp"));

    // The next start finds the same folder.
    Libraries::restoreInitialValues();
    Libraries::readFilePath();
    EXPECT_EQ(Libraries::prefsFile, folder);
    EXPECT_TRUE(Libraries::setNetworking);
}

TEST_F(Settings, PointerFileIsLeftAloneWithoutASharedFolderInUse)
{
    QDir().mkpath(local());
    Libraries::prefsFile = shared();  // named, but not in use
    Libraries::writeSettings();
    EXPECT_FALSE(QFileInfo::exists(Libraries::pointerFilePath()));
    EXPECT_TRUE(QFileInfo::exists(dat()));

    // In use but gone: no pointer file, and the settings have nowhere to go.
    Libraries::prefsFile = prefsFolder() + "/gone/Quillmark Data";
    Libraries::setNetworking = true;
    EXPECT_THROW(Libraries::writeSettings(), qmk::FileError);
    EXPECT_FALSE(QFileInfo::exists(Libraries::pointerFilePath()));
}

TEST_F(Settings, PointerFileThatCannotBeReplacedStopsTheWrite)
{
    const QString folder = shared();
    Libraries::prefsFile = folder;
    Libraries::setNetworking = true;
    // A folder that is not empty cannot be renamed over, by root either.
    QDir().mkpath(Libraries::pointerFilePath() + "/keep");
    EXPECT_THROW(Libraries::writeSettings(), qmk::FileError);
    EXPECT_TRUE(QFileInfo::exists(Libraries::pointerFilePath() + "/keep"));
    EXPECT_TRUE(folderEntries(folder).isEmpty()) << "no settings file is written";
}

// Damaged files: every length is checked before it is used, and nothing of the file is applied.
TEST_F(Settings, DamagedFileRaisesAndChangesNoProperty)
{
    SettingsRecords good = stored({rec("Ann")});
    good.sysAccess = QStringLiteral("pw");
    const QByteArray bytes = qmk::encodeSettingsFile(good);
    const qsizetype presetsAt = 1 + 3 + 1 + 12;  // after records 1 and 2
    const QByteArray presets = good.presets.join("//\\\\").toUtf8();
    const qsizetype usersAt = presetsAt + 8 + presets.size();

    auto withLength = [&](qsizetype at, QByteArray length) { return bytes.left(at) + length + bytes.mid(at + 8); };
    struct Case {
        QString name;
        QByteArray file;
    };
    QList<Case> cases = {
        {"negative length", withLength(presetsAt, QByteArray::fromHex("ffffffffffffff00"))},
        {"length one past the end", withLength(presetsAt, longLength(0).left(6) + QByteArray::fromHex("ffff"))},
        {"enormous length", withLength(presetsAt, QByteArray::fromHex("7fffffffffffffff"))},
        {"users record that does not decipher",
         bytes.left(usersAt) + longLength(8) + QByteArray("not b64!") + bytes.mid(usersAt + 8 + 8)},
        {"users record that is not a whole number of blocks",
         bytes.left(usersAt) + longLength(4) + QByteArray("AAAA") + bytes.mid(usersAt + 8 + 4)},
        {"password record badly padded", QByteArray("\x03" "1.9" "\x0c", 5) + qmk::Encrypt(qmk::kAuditKey, "pw") +
                                             bytes.mid(presetsAt)},
    };
    for (qsizetype cut = 0; cut < bytes.size(); ++cut)
        cases.append({QStringLiteral("cut to %1 bytes").arg(cut), bytes.left(cut)});

    makeFolder(QStringList{"Ann"}, good);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        fx::writeFile(dat(), c.file);
        Libraries::restoreInitialValues();
        setDistinctState();
        const LibrariesSnapshot before;
        EXPECT_THROW(Libraries::readSettings(), qmk::DamagedFileError);
        EXPECT_EQ(LibrariesSnapshot(), before);

        // The damaged file stays for repair: no write replaces it.
        EXPECT_THROW(Libraries::writeSettings(), qmk::SettingsNotReadError);
        EXPECT_EQ(fileBytes(dat()), c.file);
        EXPECT_FALSE(QFileInfo::exists(bak()));
    }

    // A read that succeeds again lifts the guard.
    fx::writeFile(dat(), bytes);
    Libraries::readSettings();
    Libraries::writeSettings();
    EXPECT_EQ(fileBytes(bak()), bytes);
}

// Nothing follows the last record of a file the console wrote. A file of zeros (what a crash leaves on
// some file systems) would otherwise read as nine empty records and then a folder without an
// administrator password, offered to whoever signs in first: it is damage, told with the good backup
// beside it, and neither the close nor any other write replaces the file or the backup.
TEST_F(Settings, AnythingAfterTheLastRecordIsDamageAndKeepsTheBackup)
{
    const QByteArray good = qmk::encodeSettingsFile(stored({rec("Ann")}));
    const struct {
        const char* name;
        QByteArray file;
    } cases[] = {
        {"4,096 zero bytes", QByteArray(4096, '\0')},
        {"text after a whole file", good + "extra"},
        {"one zero byte after a whole file", good + QByteArray(1, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(local()).removeRecursively();
        Libraries::restoreInitialValues();
        makeFolder(QStringList{"Ann"}, std::nullopt);
        fx::writeFile(bak(), good);
        fx::writeFile(dat(), c.file);

        try {
            Libraries::readSettings();
            ADD_FAILURE() << "read as settings";
        } catch (const qmk::DamagedFileError& e) {
            EXPECT_TRUE(e.message().contains("after its last record")) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("Its backup \"%1\"").arg(QDir::toNativeSeparators(bak()))))
                << e.message().toStdString();
        }
        EXPECT_TRUE(Libraries::settingsNotRead) << "taken for a first run";
        EXPECT_FALSE(Libraries::writeSettingsOrReadAgain());
        EXPECT_THROW(Libraries::writeSettings(), qmk::SettingsNotReadError);
        EXPECT_EQ(fileBytes(dat()), c.file);
        EXPECT_EQ(fileBytes(bak()), good);
    }
    // The console's own file reads as it was written.
    fx::writeFile(dat(), good);
    Libraries::readSettings();
    EXPECT_EQ(Libraries::users, (QStringList{QString(), rec("Ann")}));
}

// Nine empty records (44 zero bytes) read whole, as settings without an administrator password: a
// first run, where whoever signs in first sets one. Beside a backup that holds a password they are no
// first run but damage, told with the backup, and neither the close nor any other write replaces the
// file or the backup. Without such a backup they stay a first run.
TEST_F(Settings, SettingsWithoutAPasswordBesideABackupWithOneAreDamage)
{
    const SettingsRecords withPassword = stored({rec("Ann")});
    SettingsRecords withoutPassword = withPassword;
    withoutPassword.sysAccess.clear();
    const QByteArray zeros(44, '\0');
    const QByteArray good = qmk::encodeSettingsFile(withPassword);
    const struct {
        const char* name;
        QByteArray file;
        std::optional<QByteArray> backup;
        bool damaged;
    } cases[] = {
        {"44 zero bytes beside a backup with a password", zeros, good, true},
        {"the console's own file without a password beside one with", qmk::encodeSettingsFile(withoutPassword), good,
         true},
        {"44 zero bytes beside a backup without a password", zeros, qmk::encodeSettingsFile(withoutPassword), false},
        {"44 zero bytes alone", zeros, std::nullopt, false},
        {"44 zero bytes beside a damaged backup", zeros, good.left(20), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(local()).removeRecursively();
        Libraries::restoreInitialValues();
        makeFolder(QStringList{"Ann"}, std::nullopt);
        fx::writeFile(dat(), c.file);
        if (c.backup)
            fx::writeFile(bak(), *c.backup);

        if (!c.damaged) {
            Libraries::readSettings();
            EXPECT_TRUE(Libraries::sysAccess.isEmpty());
            EXPECT_FALSE(Libraries::settingsNotRead);
            continue;
        }
        try {
            Libraries::readSettings();
            ADD_FAILURE() << "taken for a first run";
        } catch (const qmk::DamagedFileError& e) {
            EXPECT_TRUE(e.message().startsWith(
                QStringLiteral("The settings file \"%1\" is damaged: it holds no administrator password").arg(dat())))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("Its backup \"%1\"").arg(QDir::toNativeSeparators(bak()))))
                << e.message().toStdString();
        }
        EXPECT_TRUE(Libraries::settingsNotRead);
        EXPECT_FALSE(Libraries::writeSettingsOrReadAgain());
        EXPECT_THROW(Libraries::writeSettings(), qmk::SettingsNotReadError);
        EXPECT_EQ(fileBytes(dat()), c.file);
        EXPECT_EQ(fileBytes(bak()), *c.backup);
    }
}

// The first user's name would otherwise lose its mark and no longer match the product's list.
TEST_F(Settings, RecordsBeginningWithAByteOrderMarkReadBackWhole)
{
    const QString bom = QStringLiteral("\uFEFF");
    SettingsRecords r = stored({rec(bom + "Ann"), rec("Bob")}, {bom + "Preset|-|t"}, {bom + "3.5"});
    r.sysAccess = bom + "pw";
    r.lastConsolidation = bom + "2024-01-31";
    r.requiredVersion = bom + "3.5";
    EXPECT_EQ(qmk::decodeSettingsFile(qmk::encodeSettingsFile(r)), r);
}

// A write must never store an emptied user list over records that no window has shown.
TEST_F(Settings, RecordsWithoutAProductListSurviveTheNextWrite)
{
    const QStringList records = {rec("Ann"), rec("Bob")};
    makeFolder(std::nullopt, stored(records));
    Libraries::readSettings();
    ASSERT_EQ(Libraries::users, QStringList{QString()});
    Libraries::requireLogin = false;
    Libraries::writeSettings();
    EXPECT_EQ(qmk::decodeSettingsFile(fileBytes(dat())).users, records);

    // Once the product lists its users again, they are shown and written as usual.
    fx::writeFile(localFile(".prefs.txt"), prefsListing({"Bob"}));
    Libraries::readSettings();
    EXPECT_EQ(Libraries::users, (QStringList{QString(), rec("Bob")}));
    EXPECT_TRUE(Libraries::unlistedUsers.isEmpty());
    Libraries::writeSettings();
    EXPECT_EQ(qmk::decodeSettingsFile(fileBytes(dat())).users, QStringList{rec("Bob")});
}

TEST_F(Settings, UnreadableFilesEndTheReadAndGuardTheSettings)
{
    // ".prefs.txt" that cannot be opened (a folder of that name): the read ends before the settings.
    makeFolder(std::nullopt, stored({rec("Ann")}));
    QDir().mkpath(localFile(".prefs.txt"));
    setDistinctState();
    Libraries::readSettings();
    EXPECT_EQ(Libraries::users, QStringList{QString()});
    EXPECT_TRUE(Libraries::presets.isEmpty());
    EXPECT_EQ(Libraries::sysAccess, "before") << "the options keep their values";
    EXPECT_TRUE(Libraries::settingsProblem.contains(QDir::toNativeSeparators(localFile(".prefs.txt"))))
        << Libraries::settingsProblem.toStdString();
    const QByteArray old = fileBytes(dat());
    EXPECT_THROW(Libraries::writeSettings(), qmk::FileError);
    EXPECT_EQ(fileBytes(dat()), old);

    // The same without a settings file: there is nothing to protect, so the first write goes ahead.
    QFile::remove(dat());
    Libraries::readSettings();
    Libraries::writeSettings();
    EXPECT_TRUE(QFileInfo::exists(dat()));

    // A settings file that cannot be opened.
    QDir(local()).removeRecursively();
    makeFolder(QStringList{"Ann"}, std::nullopt);
    QDir().mkpath(dat());
    setDistinctState();
    Libraries::readSettings();
    EXPECT_EQ(Libraries::users, QStringList{QString()});
    EXPECT_TRUE(Libraries::presets.isEmpty());
    EXPECT_TRUE(Libraries::settingsProblem.contains(QDir::toNativeSeparators(dat())))
        << Libraries::settingsProblem.toStdString();
    EXPECT_THROW(Libraries::writeSettings(), qmk::FileError);

    // Once the file reads, nothing is left to tell.
    QDir(dat()).removeRecursively();
    Libraries::readSettings();
    EXPECT_TRUE(Libraries::settingsProblem.isEmpty());
}

TEST_F(Settings, SetupNewSystemAppendsTheFirstRunState)
{
    makeFolder(QStringList{"Ann", "Bob"}, std::nullopt);
    Libraries::users = {QString()};
    Libraries::presets.clear();
    Libraries::setupNewSystem();
    EXPECT_EQ(Libraries::users,
              (QStringList{QString(), qmk::defaultUserRecord("Ann"), qmk::defaultUserRecord("Bob")}));
    EXPECT_EQ(Libraries::presets, qmk::defaultPresets());
    EXPECT_EQ(folderEntries(local()), QStringList{".prefs.txt"});
}

}  // namespace

namespace {

// What an interrupted replace by another writer leaves: the backup without the settings file.
TEST_F(Settings, MissingSettingsFileIsReadFromItsBackup)
{
    SettingsRecords old = stored({rec("Ann", "t|-|t{==}-none-{==}{==}{==}")});
    makeFolder(QStringList{"Ann", "Bob"}, old);
    ASSERT_TRUE(QFile::rename(dat(), bak()));
    const QByteArray backup = fileBytes(bak());

    Libraries::readSettings();
    EXPECT_EQ(Libraries::sysAccess, old.sysAccess) << "no new administrator password may be set";
    EXPECT_EQ(Libraries::users,
              (QStringList{QString(), old.users.first(), qmk::defaultUserRecord("Bob")}));
    EXPECT_EQ(Libraries::requiredVersion, old.requiredVersion);
    EXPECT_TRUE(Libraries::settingsFromBackup);
    EXPECT_FALSE(Libraries::settingsNotRead);

    // The next write restores the settings file and leaves the backup as it was; the one after keeps
    // the records in both.
    Libraries::writeSettings();
    EXPECT_EQ(fileBytes(bak()), backup);
    EXPECT_EQ(qmk::decodeSettingsFile(fileBytes(dat())).users.first(), old.users.first());
    Libraries::writeSettings();
    EXPECT_EQ(qmk::decodeSettingsFile(fileBytes(bak())).users.first(), old.users.first());
    Libraries::readSettings();
    EXPECT_FALSE(Libraries::settingsFromBackup);

    // A backup that is damaged guards like a damaged settings file.
    QFile::remove(dat());
    fx::writeFile(bak(), backup.left(10));
    EXPECT_THROW(Libraries::readSettings(), qmk::DamagedFileError);
    EXPECT_THROW(Libraries::writeSettings(), qmk::SettingsNotReadError);
    EXPECT_FALSE(QFileInfo::exists(dat()));
}

// The settings file does not escape its separators, so a listed name holding one would cut its own
// record in two, or plant a record for another listed user.
TEST_F(Settings, NamesHoldingASeparatorGetNoRecord)
{
    const QString planted = QStringLiteral("M//\\\\Eve{==}t|-|t|-|t{==}-none-{==}{==}{==}");
    const QString eve = rec("Eve", "f|-|f{==}-none-{==}{==}{==}");
    struct Case {
        const char* name;
        QStringList listed;
        std::optional<SettingsRecords> stored;
        QStringList users;
        QStringList leftOut;
    };
    const Case cases[] = {
        {"record separator", {"Ann", "X//\\\\Y"}, std::nullopt, {qmk::defaultUserRecord("Ann")}, {"X//\\\\Y"}},
        {"field separator", {"A{==}B", "Ann"}, stored({}), {qmk::defaultUserRecord("Ann")}, {"A{==}B"}},
        {"a planted record for another listed user", {"Eve", planted}, stored({eve}), {eve}, {planted}},
        {"a planted record, first run", {planted, "Eve"}, std::nullopt, {qmk::defaultUserRecord("Eve")}, {planted}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(local()).removeRecursively();
        Libraries::restoreInitialValues();
        makeFolder(c.listed, c.stored);
        Libraries::readSettings();
        EXPECT_EQ(Libraries::users, QStringList{QString()} + c.users);
        EXPECT_EQ(Libraries::leftOutUsers, c.leftOut);
        // What is written reads back the same.
        Libraries::writeSettings();
        Libraries::readSettings();
        EXPECT_EQ(Libraries::users, QStringList{QString()} + c.users);
    }
}

// The administrator password whose bytes are not UTF-8 could never be written back: it is damage where
// it is read. A user's is damage to that one field: the record, and every other, loads as stored.
TEST_F(Settings, AnAdministratorPasswordThatIsNotUtf8IsDamageAUsersIsThatFieldAlone)
{
    const QByteArray notUtf8(100, '\xff');
    const QByteArray good = qmk::encodeSettingsFile(stored({rec("Ann")}));
    const qsizetype presetsAt = 1 + 3 + 1 + static_cast<quint8>(good[4]);
    const QByteArray badAdmin = qmk::Encrypt(qmk::kSettingsKey, notUtf8);
    ASSERT_LE(badAdmin.size(), 255);
    const QByteArray adminFile = good.left(4) + char(badAdmin.size()) + badAdmin + good.mid(presetsAt);
    try {
        qmk::decodeSettingsFile(adminFile);
        ADD_FAILURE() << "no error";
    } catch (const qmk::DamagedFileError& e) {
        EXPECT_TRUE(e.message().contains("administrator password")) << e.message().toStdString();
    }

    // Bob is listed, Gus no longer is; both passwords decipher to bytes that are not text.
    const QString notText = QString::fromLatin1(qmk::Encrypt(qmk::kSettingsKey, notUtf8));
    const QString bob = rec("Bob", "t|-|f{==}" + notText + "{==}Smith{==}{==}Tax Report");
    const QString gus = rec("Gus", "t{==}" + notText + "{==}{==}{==}");
    const SettingsRecords r = stored({rec("Ann"), bob, gus});
    EXPECT_EQ(qmk::decodeSettingsFile(qmk::encodeSettingsFile(r)), r);

    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "Quillmark lists Ann and Bob" : "no product user list");
        QFile::remove(localFile(".prefs.txt"));
        makeFolder(listed ? std::optional<QStringList>(QStringList{"Ann", "Bob"}) : std::nullopt, r);
        const QByteArray before = fileBytes(dat());
        Libraries::readSettings();
        EXPECT_EQ(Libraries::sysAccess, r.sysAccess);
        EXPECT_TRUE(Libraries::requireLogin);
        EXPECT_EQ(Libraries::requiredVersion, QStringLiteral("3.4"));
        if (listed)
            EXPECT_EQ(Libraries::users, (QStringList{QString(), rec("Ann"), bob}));
        else
            EXPECT_EQ(Libraries::unlistedUsers, r.users);
        EXPECT_EQ(fileBytes(dat()), before) << "a read writes nothing";
        // Written back, the records are the ones read, damaged password and all.
        Libraries::writeSettings();
        EXPECT_EQ(qmk::decodeSettingsFile(fileBytes(dat())).users,
                  listed ? QStringList({rec("Ann"), bob}) : r.users);
        QFile::remove(bak());
    }
}

TEST_F(Settings, VersionTextThatDoesNotFitItsLengthByteIsRefused)
{
    SettingsRecords r = stored({rec("Ann")});
    r.version = QString(255, u'9');
    EXPECT_EQ(qmk::decodeSettingsFile(qmk::encodeSettingsFile(r)), r);
    r.version = QString(128, u'\u00e9');  // 256 bytes
    EXPECT_THROW(qmk::encodeSettingsFile(r), qmk::Error);
}

}  // namespace
