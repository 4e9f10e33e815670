// A data folder's ".prefs.txt", ".system-stack.dat" and ".system-stack.dat.bak" read through the
// store, then written and read back. The input holds the three files (fuzz_support.h): an absent part
// is a missing file.
//
// A read that fails raises the project's own error, leaves every property as it was but for why the
// settings were not read, which names the file at fault, and keeps the files from being replaced; a
// read that succeeds is consistent with the product's user list and says where the settings came from;
// a write changes no property, keeps the file it replaces as the backup (and a backup it read from as
// it was), and reads back as what was written.

#include "fuzz_support.h"

#include "platform/text.h"
#include "security/userrecord.h"
#include "store/libraries.h"
#include "store/settingsfile.h"

#include <QDir>
#include <QSet>

using namespace qmk;
using qmk::fuzz::shown;

namespace {

struct Properties {
    QString prefsFile;
    bool setNetworking;
    QString sysAccess;
    QStringList users;
    bool auditing;
    QStringList presets;
    bool showPasswords;
    bool requireLogin;
    QString lastConsolidation;
    bool changedDB;
    QString requiredVersion;
    QStringList availableVersions;
    QStringList unlistedUsers;
    bool settingsNotRead;
    QString settingsProblem;
    bool settingsFromBackup;
    QStringList leftOutUsers;

    bool operator==(const Properties&) const = default;

    static Properties now()
    {
        return {Libraries::prefsFile,
                Libraries::setNetworking,
                Libraries::sysAccess,
                Libraries::users,
                Libraries::auditing,
                Libraries::presets,
                Libraries::showPasswords,
                Libraries::requireLogin,
                Libraries::lastConsolidation,
                Libraries::changedDB,
                Libraries::requiredVersion,
                Libraries::availableVersions,
                Libraries::unlistedUsers,
                Libraries::settingsNotRead,
                Libraries::settingsProblem,
                Libraries::settingsFromBackup,
                Libraries::leftOutUsers};
    }

    void apply() const
    {
        Libraries::prefsFile = prefsFile;
        Libraries::setNetworking = setNetworking;
        Libraries::sysAccess = sysAccess;
        Libraries::users = users;
        Libraries::auditing = auditing;
        Libraries::presets = presets;
        Libraries::showPasswords = showPasswords;
        Libraries::requireLogin = requireLogin;
        Libraries::lastConsolidation = lastConsolidation;
        Libraries::changedDB = changedDB;
        Libraries::requiredVersion = requiredVersion;
        Libraries::availableVersions = availableVersions;
        Libraries::unlistedUsers = unlistedUsers;
        Libraries::settingsNotRead = settingsNotRead;
        Libraries::settingsProblem = settingsProblem;
        Libraries::settingsFromBackup = settingsFromBackup;
        Libraries::leftOutUsers = leftOutUsers;
    }

    QString describe() const
    {
        return QStringLiteral("password %1 users %2 unlisted %3 presets %4 switches %5 %6 consolidation %7 versions "
                              "%8 required %9 notRead %10 problem %11 fromBackup %12 leftOut %13")
            .arg(shown(sysAccess), shown(users), shown(unlistedUsers), shown(presets))
            .arg(auditing)
            .arg(requireLogin)
            .arg(shown(lastConsolidation), shown(availableVersions), shown(requiredVersion))
            .arg(settingsNotRead)
            .arg(shown(settingsProblem))
            .arg(settingsFromBackup)
            .arg(shown(leftOutUsers));
    }
};

// What the previous data folder left in memory: a read must replace it or keep it, never mix.
Properties previousFolder()
{
    Properties p = Properties::now();
    p.sysAccess = QStringLiteral("previous password");
    p.users = {QString(), defaultUserRecord(QStringLiteral("Previous User"))};
    p.auditing = true;
    p.presets = {QStringLiteral("Previous|-|t")};
    p.showPasswords = true;
    p.requireLogin = true;
    p.lastConsolidation = QStringLiteral("2020-02-02");
    p.changedDB = true;
    p.requiredVersion = QStringLiteral("9.9");
    p.availableVersions = {QStringLiteral("9.8"), QStringLiteral("9.9")};
    p.unlistedUsers = {};
    p.settingsNotRead = false;
    p.settingsProblem = QStringLiteral("previous problem");
    p.settingsFromBackup = true;
    p.leftOutUsers = {QStringLiteral("Previous//\\\\Name")};
    return p;
}

QString dataPath(const char* name)
{
    return Libraries::dataFile(QString::fromLatin1(name));
}

struct Listed {
    QStringList names;
    QStringList leftOut;  // names holding a separator of the settings file, or too long: they get no record
};

Listed listedNames(const std::optional<QByteArray>& prefs)
{
    Listed listed;
    if (!prefs)
        return listed;
    const QString line = splitLines(QString::fromUtf8(*prefs)).value(6);
    for (const QString& entry : splitFields(line, QStringLiteral("-\u2022-"))) {
        QString name = splitFields(entry, QStringLiteral("][")).value(0);
        const bool separator = name.contains(kRecordSeparator) || name.contains(kUserFieldSeparator);
        // A longer name is held as its first characters and an ellipsis, and is never stored.
        const bool tooLong = name.size() > kSettingsMaxNameLength;
        if (tooLong)
            name = name.left(kSettingsMaxNameLength) + u'\u2026';
        // The sign-in window tells each name left out once, however often it is listed.
        if (!separator && !tooLong)
            listed.names.append(name);
        else if (!listed.leftOut.contains(name))
            listed.leftOut.append(name);
    }
    return listed;
}

bool anyEmpty(const QStringList& records, qsizetype from)
{
    for (qsizetype i = from; i < records.size(); ++i)
        if (records[i].isEmpty())
            return true;
    return false;
}

// Users as a read leaves them: the records of listed users, then a default record for each listed
// name that has none, each name once (letter case ignored).
void checkUsers(const Properties& p, const QStringList& names)
{
    FUZZ_CHECK(!p.users.isEmpty() && p.users.first().isEmpty(), QStringLiteral("users lost element 0: %1").arg(shown(p.users)));
    if (names.isEmpty()) {
        FUZZ_CHECK(p.users.size() == 1, QStringLiteral("users without a user list: %1").arg(shown(p.users)));
        return;
    }
    FUZZ_CHECK(p.unlistedUsers.isEmpty(), QStringLiteral("unlisted users beside a user list: %1").arg(shown(p.unlistedUsers)));
    QSet<QString> listed;
    for (const QString& name : names)
        listed.insert(name.toCaseFolded());
    QSet<QString> kept;
    for (qsizetype i = 1; i < p.users.size(); ++i) {
        const QString name = userName(p.users[i]).toCaseFolded();
        FUZZ_CHECK(listed.contains(name), QStringLiteral("a record of an unlisted user: %1").arg(shown(p.users[i])));
        kept.insert(name);
    }
    for (const QString& name : names)
        FUZZ_CHECK(kept.contains(name.toCaseFolded()), QStringLiteral("no record for listed user %1").arg(shown(name)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::usePreferencesScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parts = fuzz::splitParts(fuzz::input(data, size), 3);
    const std::optional<QByteArray>& prefs = parts[0];
    const std::optional<QByteArray>& settings = parts[1];
    const std::optional<QByteArray>& backup = parts[2];
    const QString settingsPath = dataPath(kSettingsFileName);
    const QString backupPath = dataPath(kSettingsBackupName);
    fuzz::placeFile(dataPath(".prefs.txt"), prefs);
    fuzz::placeFile(settingsPath, settings);
    fuzz::placeFile(backupPath, backup);
    fuzz::placeFile(dataPath(kSettingsTempName), std::nullopt);

    const Properties before = previousFolder();
    before.apply();
    const bool read = fuzz::raisesOnly<FileError>("readSettings", [] { Libraries::readSettings(); });
    const Properties first = Properties::now();

    if (!read) {
        Properties expected = before;
        expected.settingsNotRead = true;
        expected.settingsProblem = first.settingsProblem;
        FUZZ_CHECK(first.settingsProblem.contains(settingsPath) || first.settingsProblem.contains(backupPath),
                   QStringLiteral("a failed read names no settings file: %1").arg(shown(first.settingsProblem)));
        FUZZ_CHECK(first == expected,
                   QStringLiteral("a failed read changed properties:\n  before %1\n  after  %2")
                       .arg(expected.describe(), first.describe()));
        const bool wrote = fuzz::raisesOnly<SettingsNotReadError>("writeSettings", [] { Libraries::writeSettings(); });
        FUZZ_CHECK(!wrote, QStringLiteral("a settings file that could not be read was replaced"));
        FUZZ_CHECK(fuzz::fileBytes(settingsPath) == settings && fuzz::fileBytes(backupPath) == backup,
                   QStringLiteral("the unread settings files changed"));
        return 0;
    }

    const Listed listed = listedNames(prefs);
    checkUsers(first, listed.names);
    FUZZ_CHECK(first.leftOutUsers == listed.leftOut,
               QStringLiteral("names left out: %1, not %2").arg(shown(first.leftOutUsers), shown(listed.leftOut)));
    FUZZ_CHECK(!first.settingsNotRead && first.settingsProblem.isEmpty(),
               QStringLiteral("a read that succeeded still guards the file"));
    FUZZ_CHECK(first.settingsFromBackup == (!settings && backup), QStringLiteral("where the settings came from is wrong"));
    FUZZ_CHECK(first.prefsFile == before.prefsFile && first.setNetworking == before.setNetworking
                   && first.showPasswords == before.showPasswords && first.changedDB == before.changedDB,
               QStringLiteral("a read changed a property that lives in memory only"));
    if (!settings && !backup) {
        // The first run: every listed user gets a default record, the options stay as they were.
        Properties expected = before;
        expected.users = first.users;
        expected.presets = first.presets;
        expected.settingsProblem.clear();
        expected.settingsFromBackup = false;
        expected.leftOutUsers = listed.leftOut;
        FUZZ_CHECK(first == expected, QStringLiteral("a first run changed stored options: %1").arg(first.describe()));
    }

    // Whatever was read can be written: the password fits, nothing is refused.
    fuzz::raisesNothing("writeSettings", [] { Libraries::writeSettings(); });
    FUZZ_CHECK(Properties::now() == first, QStringLiteral("a write changed properties"));
    // The file replaced is the backup now; without one, the backup that was read stays as it was.
    FUZZ_CHECK(fuzz::fileBytes(backupPath) == (settings ? settings : backup),
               QStringLiteral("the backup does not hold the settings before the write"));
    FUZZ_CHECK(!QFile::exists(dataPath(kSettingsTempName)), QStringLiteral("the temporary file was left behind"));

    // Read back from another folder's state: everything the write stored comes back. An empty user
    // record is not stored as itself: the users record cannot begin with one.
    if (anyEmpty(first.users, 1) || anyEmpty(first.unlistedUsers, 0))
        return 0;
    before.apply();
    fuzz::raisesNothing("reading back", [] { Libraries::readSettings(); });
    Properties expected = first;
    expected.settingsFromBackup = false;
    const Properties again = Properties::now();
    FUZZ_CHECK(again == expected,
               QStringLiteral("written and read back, the settings differ:\n  wrote %1\n  read  %2")
                   .arg(expected.describe(), again.describe()));
    return 0;
}
