// A data folder's ".prefs.txt" and ".system-stack.dat" read through the store, then written and read
// back. The input holds the two files (fuzz_support.h): an absent part is a missing file.
//
// A read that fails raises the project's own error, leaves every property as it was and keeps the
// file from being replaced; a read that succeeds is consistent with the product's user list; a write
// changes no property, keeps the file it replaces as the backup, and reads back as what was written.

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
                Libraries::settingsNotRead};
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
    }

    QString describe() const
    {
        return QStringLiteral("password %1 users %2 unlisted %3 presets %4 switches %5 %6 consolidation %7 versions "
                              "%8 required %9 notRead %10")
            .arg(shown(sysAccess), shown(users), shown(unlistedUsers), shown(presets))
            .arg(auditing)
            .arg(requireLogin)
            .arg(shown(lastConsolidation), shown(availableVersions), shown(requiredVersion))
            .arg(settingsNotRead);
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
    return p;
}

QString dataPath(const char* name)
{
    return Libraries::dataFile(QString::fromLatin1(name));
}

QStringList listedNames(const std::optional<QByteArray>& prefs)
{
    if (!prefs)
        return {};
    QStringList names;
    const QString line = splitLines(QString::fromUtf8(*prefs)).value(6);
    for (const QString& entry : splitFields(line, QStringLiteral("-\u2022-")))
        names.append(splitFields(entry, QStringLiteral("][")).value(0));
    return names;
}

bool holdsSeparator(const QStringList& names)
{
    for (const QString& name : names)
        if (name.contains(kRecordSeparator) || name.contains(kUserFieldSeparator))
            return true;
    return false;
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
    const auto parts = fuzz::splitParts(fuzz::input(data, size), 2);
    const std::optional<QByteArray>& prefs = parts[0];
    const std::optional<QByteArray>& settings = parts[1];
    const QString settingsPath = dataPath(kSettingsFileName);
    fuzz::placeFile(dataPath(".prefs.txt"), prefs);
    fuzz::placeFile(settingsPath, settings);
    fuzz::placeFile(dataPath(kSettingsBackupName), std::nullopt);
    fuzz::placeFile(dataPath(kSettingsTempName), std::nullopt);

    const Properties before = previousFolder();
    before.apply();
    const bool read = fuzz::raisesOnly<FileError>("readSettings", [] { Libraries::readSettings(); });
    const Properties first = Properties::now();

    if (!read) {
        Properties expected = before;
        expected.settingsNotRead = true;
        FUZZ_CHECK(first == expected,
                   QStringLiteral("a failed read changed properties:\n  before %1\n  after  %2")
                       .arg(expected.describe(), first.describe()));
        const bool wrote = fuzz::raisesOnly<SettingsNotReadError>("writeSettings", [] { Libraries::writeSettings(); });
        FUZZ_CHECK(!wrote, QStringLiteral("a settings file that could not be read was replaced"));
        FUZZ_CHECK(fuzz::fileBytes(settingsPath) == settings, QStringLiteral("the unread settings file changed"));
        return 0;
    }

    const QStringList names = listedNames(prefs);
    // A listed name that holds a record separator is given a record that reads back as another.
    const bool separatorInName = holdsSeparator(names);
    if (!separatorInName)
        checkUsers(first, names);
    FUZZ_CHECK(!first.settingsNotRead, QStringLiteral("a read that succeeded still guards the file"));
    FUZZ_CHECK(first.prefsFile == before.prefsFile && first.setNetworking == before.setNetworking
                   && first.showPasswords == before.showPasswords && first.changedDB == before.changedDB,
               QStringLiteral("a read changed a property that lives in memory only"));
    if (!settings) {
        // The first run: every listed user gets a default record, the options stay as they were.
        Properties expected = before;
        expected.users = first.users;
        expected.presets = first.presets;
        FUZZ_CHECK(first == expected, QStringLiteral("a first run changed stored options: %1").arg(first.describe()));
    }

    const bool wrote = fuzz::raisesOnly<PasswordTooLongError>("writeSettings", [] { Libraries::writeSettings(); });
    FUZZ_CHECK(Properties::now() == first, QStringLiteral("a write changed properties"));
    if (!wrote) {
        FUZZ_CHECK(first.sysAccess.contains(QChar::ReplacementCharacter),
                   QStringLiteral("a password that was read cannot be written: %1").arg(shown(first.sysAccess)));
        FUZZ_CHECK(fuzz::fileBytes(settingsPath) == settings, QStringLiteral("a refused write changed the file"));
        return 0;
    }
    FUZZ_CHECK(fuzz::fileBytes(dataPath(kSettingsBackupName)) == settings,
               QStringLiteral("the replaced settings file is not kept as the backup"));
    FUZZ_CHECK(!QFile::exists(dataPath(kSettingsTempName)), QStringLiteral("the temporary file was left behind"));

    // Read back from another folder's state: everything the write stored comes back. An empty user
    // record is not stored as itself either: the users record cannot begin with one.
    if (separatorInName || anyEmpty(first.users, 1) || anyEmpty(first.unlistedUsers, 0))
        return 0;
    before.apply();
    fuzz::raisesNothing("reading back", [] { Libraries::readSettings(); });
    const Properties again = Properties::now();
    FUZZ_CHECK(again == first,
               QStringLiteral("written and read back, the settings differ:\n  wrote %1\n  read  %2")
                   .arg(first.describe(), again.describe()));
    return 0;
}
