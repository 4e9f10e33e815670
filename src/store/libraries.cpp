#include "store/libraries.h"

#include "platform/error.h"
#include "platform/safefile.h"
#include "platform/services.h"
#include "platform/sharedread.h"
#include "platform/text.h"
#include "security/clientlist.h"
#include "security/presetrecord.h"
#include "security/presets.h"
#include "security/userrecord.h"
#include "store/productprefs.h"
#include "store/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <chrono>
#include <optional>

#include <sys/stat.h>

namespace Libraries {

namespace {

const QString kLocalFolderName = QStringLiteral("Quillmark Data");
const QString kPointerFileName = QStringLiteral("com.harbrightsoftware.qmkcontrolcenter.dat");
const QString kNetworkingFileName = QStringLiteral(".netreg");
const QString kProductPrefsName = QLatin1String(qmk::kProductPrefsName);
// The pointer file and the networking file hold a line or two: a folder's path in base64.
constexpr qint64 kLocationFileMaxBytes = 64 * 1024;
// A presets record of more fields than the console ever stores is not trusted: the two defaults take
// its place.
constexpr qsizetype kTooManyPresets = qmk::kMaxPresets + 1;
// Another console holds the settings lock only for a check and one small write.
constexpr std::chrono::milliseconds kSettingsLockWait{2000};

// The lines of a small text file that others write.
QStringList linesOf(const qmk::SharedFileRead& read)
{
    return qmk::splitLines(QString::fromUtf8(read.bytes));
}

// Told after a file the settings are read from that is too large, by its size or by what it holds.
const QString kTooLargeWayOn = QStringLiteral(" No password can be checked until it is read: remove it and put the file "
                                              "back, or choose another data folder, then open this folder again.");

// Why a file the settings are read from was not read, and the way on.
QString unreadableMessage(const QString& path, const qmk::SharedFileRead& read)
{
    if (read.found == qmk::SharedFileRead::Found::NotAFile)
        return read.problem + QStringLiteral(". No password can be checked until a file stands there: remove what "
                                             "stands there and put the file back, or choose another data folder, "
                                             "then open this folder again.");
    if (read.found == qmk::SharedFileRead::Found::TooLarge)
        return read.problem + u'.' + kTooLargeWayOn;
    return QStringLiteral("The file \"%1\" could not be read: %2. No password can be checked until it is read. "
                          "Choose another data folder, or make the file readable and open this folder again.")
        .arg(QDir::toNativeSeparators(path), read.why);
}

// A file that names the data folder was not read: the administrator is told on the sign-in window, as
// the folder it would have named is not the one in use.
void noteLocationProblem(const qmk::SharedFileRead& read)
{
    if (read.found == qmk::SharedFileRead::Found::Nothing)
        return;
    locationProblem = read.problem + QStringLiteral(", and the data folder is not taken from it. Remove what stands "
                                                    "there, or choose the data folder with the path bar.");
}

bool folderExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

struct ProductUsers {
    QStringList names;
    QStringList leftOut;  // names whose records would not read back whole, each once
    QStringList unrestrictableClients;  // each once
};

// The product user list of the data folder: nullopt when ".prefs.txt" exists but cannot be read, or
// lists more than is ever read (the reason in `why`), an empty list when it is missing or names nobody.
std::optional<ProductUsers> readProductUsers(const QString& folder, QString* why = nullptr)
{
    const QString path = folder + u'/' + kProductPrefsName;
    // Whatever stands at the name instead of the product's file names no user: a link's target may be
    // any file of whoever runs the console, and none of its lines may become a user in the settings.
    const qmk::ProductPrefs prefs = qmk::readProductPrefs(path);
    if (prefs.file.found == qmk::SharedFileRead::Found::Nothing)
        return ProductUsers();
    if (!prefs.isFile()) {
        if (why)
            *why = unreadableMessage(path, prefs.file);
        return std::nullopt;
    }
    ProductUsers users;
    // Told by name on the sign-in window: a name listed many times (an empty one, say) is told once.
    QSet<QString> leftOut;
    for (const QString& name : prefs.userNames) {
        // The settings file does not escape its separators: a name holding one would cut its record,
        // or plant one for somebody else.
        if (qmk::nameSplitsBack(qmk::NameField::User, name))
            users.names.append(name);
        else if (!leftOut.contains(name)) {
            leftOut.insert(name);
            users.leftOut.append(name);
        }
    }
    QSet<QString> unrestrictable;
    for (const QString& client : prefs.clientNames)
        if (!qmk::nameSplitsBack(qmk::NameField::Client, client) && !unrestrictable.contains(client)) {
            unrestrictable.insert(client);
            users.unrestrictableClients.append(client);
        }
    return users;
}

// The records of the backup beside a settings file, when it reads whole.
std::optional<qmk::SettingsRecords> readBackup(const QString& backupPath)
{
    const qmk::SharedFileRead read = qmk::readSharedFile(backupPath, {.maxSize = qmk::kSettingsFileMaxBytes});
    if (!read.isFile())
        return std::nullopt;
    try {
        return qmk::decodeSettingsFile(read.bytes, backupPath);
    } catch (const qmk::Error&) {
        return std::nullopt;
    }
}

// Told with a damaged settings file when the backup beside it reads whole, so that the administrator
// knows a way back. It stays a note: which settings are right is the administrator's to judge, so
// nothing is taken from the backup or written here.
QString backupNote(const QString& backupPath)
{
    return QStringLiteral(" Its backup \"%1\", last changed %2, can be read: to go back to those settings, quit "
                          "and replace the settings file with a copy of the backup.")
        .arg(QDir::toNativeSeparators(backupPath),
             QFileInfo(backupPath).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

QString readableBackupNote(const QString& backupPath)
{
    return readBackup(backupPath) ? backupNote(backupPath) : QString();
}

using State = FolderSettings;

void apply(State&& s)
{
    users = std::move(s.users);
    presets = std::move(s.presets);
    unlistedUsers = std::move(s.unlistedUsers);
    leftOutUsers = std::move(s.leftOutUsers);
    unrestrictableClients = std::move(s.unrestrictableClients);
    settingsNotRead = s.settingsNotRead;
    settingsProblem = std::move(s.problem);
    settingsFromBackup = s.fromBackup;
    settingsVersion = std::move(s.version);
    settingsVersionPath = std::move(s.versionPath);
    if (!s.stored)
        return;
    sysAccess = s.stored->sysAccess;
    auditing = s.stored->auditing;
    requireLogin = s.stored->requireLogin;
    lastConsolidation = s.stored->lastConsolidation;
    availableVersions = s.stored->availableVersions.isEmpty() ? defaultVersions() : s.stored->availableVersions;
    requiredVersion = s.stored->requiredVersion;
}

void addDefaultUsers(State& s, const QStringList& names)
{
    QSet<QString> known;
    for (qsizetype i = 1; i < s.users.size(); ++i)
        known.insert(qmk::userName(s.users[i]).toCaseFolded());
    for (const QString& name : names) {
        const QString key = name.toCaseFolded();
        if (known.contains(key))
            continue;
        known.insert(key);
        s.users.append(qmk::defaultUserRecord(name));
    }
}

State firstRunState(const ProductUsers& listed)
{
    State s;
    s.leftOutUsers = listed.leftOut;
    s.unrestrictableClients = listed.unrestrictableClients;
    addDefaultUsers(s, listed.names);
    s.presets = qmk::defaultPresets();
    return s;
}

State storedState(qmk::SettingsRecords&& stored, const ProductUsers& listed)
{
    const QStringList& names = listed.names;
    State s;
    s.leftOutUsers = listed.leftOut;
    s.unrestrictableClients = listed.unrestrictableClients;
    s.presets = stored.presets.size() >= kTooManyPresets ? qmk::defaultPresets() : stored.presets;
    if (names.isEmpty() && listed.leftOut.isEmpty()) {
        // Without the product's list nothing can be matched. The records are kept unshown rather
        // than dropped, so that the next write does not erase them.
        s.unlistedUsers = stored.users;
    } else {
        QSet<QString> listed;
        for (const QString& name : names)
            listed.insert(name.toCaseFolded());
        for (const QString& record : stored.users)
            if (listed.contains(qmk::userName(record).toCaseFolded()))
                s.users.append(record);
        addDefaultUsers(s, names);
    }
    stored.users.clear();
    s.stored = std::move(stored);
    return s;
}

// A read that stops before the settings file: no users, no presets, the options as they were.
State unreadState(bool settingsExist, const QString& problem)
{
    State s;
    s.settingsNotRead = settingsExist;
    s.problem = problem;
    return s;
}

}  // namespace

void restoreInitialValues()
{
    prefsFile.clear();
    setNetworking = false;
    sysAccess.clear();
    users = QStringList{QString()};
    auditing = false;
    presets = QStringList{QString()};
    showPasswords = false;
    requireLogin = false;
    lastConsolidation.clear();
    changedDB = false;
    requiredVersion.clear();
    availableVersions.clear();
    unlistedUsers.clear();
    settingsNotRead = false;
    settingsProblem.clear();
    locationProblem.clear();
    settingsFromBackup = false;
    settingsVersion.reset();
    settingsVersionPath.clear();
    pagesBehindSettings = false;
    leftOutUsers.clear();
    unrestrictableClients.clear();
}

QString preferencesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString localDataFolder()
{
    return preferencesFolder() + u'/' + kLocalFolderName;
}

QString dataFolder()
{
    return setNetworking ? prefsFile : localDataFolder();
}

QString dataFile(const QString& name)
{
    return dataFolder() + u'/' + name;
}

QString pointerFilePath()
{
    return preferencesFolder() + u'/' + kPointerFileName;
}

QString savedLocation(const QString& folder)
{
    return QString::fromLatin1(QDir::cleanPath(folder).toUtf8().toBase64());
}

QString resolveSavedLocation(const QString& text)
{
    auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const QString path = QString::fromUtf8(decoded.decoded);
    // Qt takes ":/..." for an absolute path into the program's own resources, which is no folder
    // on disk that the settings could be written to.
    if (!QDir::isAbsolutePath(path) || path.startsWith(u':'))
        return {};
    return QDir::cleanPath(path);
}

void readFilePath()
{
    const qmk::SharedFileRead read = qmk::readSharedFile(pointerFilePath(), {.maxSize = kLocationFileMaxBytes});
    if (!read.isFile()) {
        noteLocationProblem(read);
        return;
    }
    prefsFile = resolveSavedLocation(linesOf(read).value(0));
    if (folderExists(prefsFile))
        setNetworking = true;
}

void readNetworkingInfo()
{
    const qmk::SharedFileRead read =
        qmk::readSharedFile(localDataFolder() + u'/' + kNetworkingFileName, {.maxSize = kLocationFileMaxBytes});
    if (!read.isFile()) {
        noteLocationProblem(read);
        return;
    }
    const QStringList lines = linesOf(read);
    if (!qmk::textEquals(lines.value(0), QStringLiteral("true")))
        return;
    prefsFile = resolveSavedLocation(lines.value(1));
    if (folderExists(prefsFile))
        setNetworking = true;
}

FolderSettings readFolderSettings(const QString& folder)
{
    const QString mainPath = folder + u'/' + QLatin1String(qmk::kSettingsFileName);
    const QString backupPath = folder + u'/' + QLatin1String(qmk::kSettingsBackupName);
    // Anything at a name counts, a dangling link too: it is refused below, never taken for a first run.
    const bool mainExists = qmk::standsAt(mainPath);
    // Another writer that replaces the file by renaming leaves only the backup for a moment, or for
    // good when it is interrupted. Those are the folder's settings; a first run there would offer
    // anyone a new administrator password and lose every record by the second write.
    const bool fromBackup = !mainExists && qmk::standsAt(backupPath);
    const bool settingsExist = mainExists || fromBackup;
    // A settings file that is not there is a version too: one that appears meanwhile is another
    // console's, and a write must not replace it unread.
    auto absent = [&](State&& s) {
        s.version = qmk::FileVersion();
        s.versionPath = mainPath;
        return std::move(s);
    };
    QString why;
    const std::optional<ProductUsers> listed = readProductUsers(folder, &why);
    if (!listed)
        return mainExists ? unreadState(settingsExist, why) : absent(unreadState(settingsExist, why));
    if (!settingsExist)
        return absent(firstRunState(*listed));
    const QString settingsPath = fromBackup ? backupPath : mainPath;
    // A link there may lead to another folder's settings or to a private copy with every password:
    // whatever is not a file is not read, so that no write makes the shared file a copy of it.
    qmk::SharedFileRead read =
        qmk::readSharedFile(settingsPath, {.maxSize = qmk::kSettingsFileMaxBytes, .version = true});
    if (!read.isFile())
        return unreadState(true, unreadableMessage(settingsPath, read));
    const qmk::FileVersion& version = read.version;
    qmk::SettingsRecords stored;
    try {
        stored = qmk::decodeSettingsFile(std::move(read.bytes), settingsPath);
    } catch (const qmk::DamagedFileError& e) {
        if (fromBackup)
            throw;
        throw qmk::DamagedFileError(e.message() + readableBackupNote(backupPath));
    } catch (const qmk::SettingsTooLargeError& e) {
        // Named as a file over its size is: what it holds would not fit the memory it is read into.
        return unreadState(true, e.message() + kTooLargeWayOn);
    }
    // Settings without an administrator password are a first run, where whoever signs in first sets
    // one. Beside a backup that holds one they are no first run but damage (a file of zeros, say, which
    // still reads as nine empty records): told so, with the backup, and never written over.
    if (!fromBackup && stored.sysAccess.isEmpty()) {
        if (const std::optional<qmk::SettingsRecords> backup = readBackup(backupPath);
            backup && !backup->sysAccess.isEmpty())
            throw qmk::DamagedFileError(
                QStringLiteral("The settings file \"%1\" is damaged: it holds no administrator password, though its "
                               "backup holds one.")
                    .arg(settingsPath) +
                backupNote(backupPath));
    }
    State s = storedState(std::move(stored), *listed);
    s.fromBackup = fromBackup;
    if (fromBackup)
        return absent(std::move(s));
    s.version = version;
    s.versionPath = mainPath;
    return s;
}

void applyFolderSettings(FolderSettings&& settings)
{
    apply(std::move(settings));
}

void readSettings()
{
    try {
        apply(readFolderSettings(dataFolder()));
    } catch (const qmk::Error& e) {
        // Nothing of the file reached memory; the guard changes, so that no write replaces a file whose
        // records were never shown, and so does why, so that a refused write names the file at fault
        // rather than the one an earlier read could not take in.
        settingsNotRead = true;
        settingsProblem = e.message();
        throw;
    } catch (...) {
        settingsNotRead = true;
        settingsProblem.clear();
        throw;
    }
}

void setupNewSystem()
{
    const std::optional<ProductUsers> listed = readProductUsers(dataFolder());
    if (!listed)
        return;
    const State s = firstRunState(*listed);
    users.append(s.users.mid(1));
    presets.append(s.presets);
}

namespace {

[[noreturn]] void changedElsewhere(const QString& path)
{
    throw qmk::SettingsChangedError(
        QStringLiteral("The settings file \"%1\" was changed by another console since this one read it.").arg(path));
}

// How the settings file of `folder` is replaced: the previous file is kept as the backup, and a first
// one is read by the product and every console as the product's own list is.
qmk::SafeWriteOptions settingsWriteOptions(const QString& folder)
{
    return {.tempPath = folder + u'/' + QLatin1String(qmk::kSettingsTempName),
            .backupPath = folder + u'/' + QLatin1String(qmk::kSettingsBackupName),
            .modeLike = folder + u'/' + kProductPrefsName};
}

// Whether the settings file at `path` is still the version this console last read or wrote. A
// version of another folder's file says nothing of this one, which was never read.
bool stillSettingsVersion(const QString& path)
{
    return !settingsVersion || (settingsVersionPath == path && stillVersion(path, settingsVersion));
}

}  // namespace

bool stillVersion(const QString& path, const std::optional<qmk::FileVersion>& known, bool takeWhatIsNoFile)
{
    if (!known)
        return true;
    struct stat st {};
    if (takeWhatIsNoFile && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return true;
    return qmk::fileIsVersion(path, *known);
}

std::optional<qmk::FileVersion> writeIfStillVersion(const QString& path, const std::optional<qmk::FileVersion>& known,
                                                    const std::optional<QByteArray>& bytes,
                                                    const qmk::SafeWriteOptions& options, bool removeDeadTemporaries,
                                                    bool takeWhatIsNoFile)
{
    // Checked and written under one lock: two consoles that both found the file unchanged would
    // otherwise write one after the other, the second over the first. Every file of this kind in a
    // folder is written under the one settings lock, taken for one file at a time.
    const QString lockPath = QFileInfo(path).path() + u'/' + QLatin1String(qmk::kSettingsLockName);
    const qmk::FileLock lock(lockPath, kSettingsLockWait);
    if (!stillVersion(path, known, takeWhatIsNoFile))
        return std::nullopt;
    if (!bytes) {
        // An absent file simply stays absent.
        QFile file(path);
        if (!file.remove() && qmk::standsAt(path))
            throw qmk::FileError(QStringLiteral("Could not remove \"%1\": %2").arg(path, file.errorString()));
        return qmk::FileVersion();
    }
    // A console that died while saving left its temporary files. Every write of the file holds this
    // lock, so while it is held no other is writing one.
    if (removeDeadTemporaries && lock.held())
        qmk::removeDeadTemporaries(path, options, lockPath);
    qmk::writeFileSafely(path, *bytes, options);
    try {
        // Still under the lock: what stands at the path is what was just written and checked.
        return qmk::fileVersion(path, *bytes);
    } catch (const qmk::FileError&) {
        // Written, but not to be looked at again: a version no file has, so that the next write
        // reads the file first rather than trusting it.
        qmk::FileVersion unknown;
        unknown.exists = true;
        return unknown;
    }
}

QString dataFolderProblem(const QString& folder)
{
    if (folderExists(folder))
        return {};
    return QStringLiteral("The data folder \"%1\" does not exist. It must exist before anything can be saved in it: "
                          "Quillmark makes it where your firm keeps its data, and the console does not. If your "
                          "firm's data is in another folder, click the path bar at the top of the window and choose "
                          "that \"Quillmark Data\" folder.")
        .arg(QDir::toNativeSeparators(folder));
}

void requireDataFolder(const QString& folder)
{
    if (const QString problem = dataFolderProblem(folder); !problem.isEmpty())
        throw qmk::DataFolderMissingError(problem);
}

void writeSettings()
{
    // The file that kept the settings from being read is named: it may be the product's list beside a
    // sound settings file, which must then not be repaired or removed.
    if (settingsNotRead && !settingsProblem.isEmpty())
        throw qmk::SettingsNotReadError(settingsProblem);
    if (settingsNotRead)
        throw qmk::SettingsNotReadError(
            QStringLiteral("The settings file \"%1\" could not be read, so it is not replaced: the user records "
                           "it holds would be lost. Repair or remove it, then open the data folder again.")
                .arg(dataFile(QLatin1String(qmk::kSettingsFileName))));

    qmk::SettingsRecords r;
    r.sysAccess = sysAccess;
    r.presets = presets;
    r.users = users.mid(1) + unlistedUsers;
    r.auditing = auditing;
    r.requireLogin = requireLogin;
    r.lastConsolidation = lastConsolidation;
    r.availableVersions = availableVersions;
    r.requiredVersion = requiredVersion;
    // Encoding checks the password's length, so nothing is touched when it cannot be stored.
    const QByteArray bytes = qmk::encodeSettingsFile(r);
    // A file no console would read back would keep everyone out of the folder.
    if (bytes.size() > qmk::kSettingsFileMaxBytes)
        throw qmk::FileError(QStringLiteral("The settings would take %1, more than the %2 a settings file may hold, "
                                            "so they are not stored.")
                                 .arg(qmk::sizeText(bytes.size()), qmk::sizeText(qmk::kSettingsFileMaxBytes)));

    // A lock file cannot be made in a folder that is not there, and making the folder is the
    // product's: the administrator is told which one is missing instead.
    requireDataFolder(dataFolder());
    const QString path = dataFile(QLatin1String(qmk::kSettingsFileName));
    if (pagesBehindSettings)
        changedElsewhere(path);

    // The pointer file is this account's own: no other console writes it.
    if (setNetworking && folderExists(prefsFile)) {
        qmk::writeFileSafely(pointerFilePath(), (savedLocation(prefsFile) + u'\n').toUtf8());
        // The folder in use is now named by a pointer file of the console's own.
        locationProblem.clear();
    }

    // A version of another folder's file says nothing of this one, which was never read.
    if (settingsVersion && settingsVersionPath != path)
        changedElsewhere(path);
    // A console that died while saving left its temporary files, each a whole copy of the settings,
    // passwords included: they go.
    const std::optional<qmk::FileVersion> written =
        writeIfStillVersion(path, settingsVersion, bytes, settingsWriteOptions(dataFolder()), true, false);
    if (!written)
        changedElsewhere(path);
    settingsVersionPath = path;
    settingsVersion = *written;
}

SettingsReplaced writeSettingsKeepingBefore()
{
    SettingsReplaced replaced;
    replaced.path = dataFile(QLatin1String(qmk::kSettingsFileName));
    // Read before the write, which replaces the file only while it is still the version known here:
    // what was read is then what it replaced.
    if (settingsVersion && settingsVersion->exists && !settingsVersion->hash.isEmpty() &&
        settingsVersionPath == replaced.path) {
        const qmk::SharedFileRead read =
            qmk::readSharedFile(replaced.path, {.maxSize = qmk::kSettingsFileMaxBytes, .version = true});
        if (read.isFile() && read.version.size == settingsVersion->size && read.version.hash == settingsVersion->hash)
            replaced.before = read.bytes;
    }
    writeSettings();
    replaced.written = *settingsVersion;
    return replaced;
}

bool putSettingsBack(const SettingsReplaced& replaced)
{
    if (!replaced.before || settingsVersionPath != replaced.path)
        return false;
    const std::optional<qmk::FileVersion> left =
        writeIfStillVersion(replaced.path, replaced.written, *replaced.before,
                            settingsWriteOptions(QFileInfo(replaced.path).path()), false, false);
    if (!left)
        return false;
    settingsVersion = *left;
    return true;
}

void readAgain(bool changeUndone)
{
    readSettings();
    if (settingsReadAgain)
        settingsReadAgain(changeUndone);
}

// A lock file this account may not open is no fault of the program's: it is told with who can mend it.
void tellLockDenied(const QString& what, const qmk::LockFileDeniedError& e)
{
    qmk::dialogs().beep();
    qmk::dialogs().messageBox(QStringLiteral("Settings Not Saved\n\n") + what + e.message(), nullptr);
}

void saveChange(const std::function<void()>& undo)
{
    storeChange(writeSettings, undo);
}

void storeChange(const std::function<void()>& write, const std::function<void()>& undo)
{
    try {
        write();
    } catch (const qmk::SettingsChangedError&) {
        undo();
        readAgain(true);
    } catch (const qmk::LockFileDeniedError& e) {
        undo();
        tellLockDenied(QStringLiteral("Your change was not saved, so it has been undone. "), e);
    } catch (const qmk::SettingsNotReadError& e) {
        undo();
        // Told when the read failed; a change refused for it is no fault of the program's either.
        qmk::dialogs().beep();
        qmk::dialogs().messageBox(QStringLiteral("Settings Not Read\n\nYour change was not saved, so it has been "
                                                 "undone. ") +
                                      e.message(),
                                  nullptr);
    } catch (const qmk::Error& e) {
        undo();
        // A folder that is not there is the administrator's to mend, told in the window's words
        // where there is a window to tell it.
        if (dataFolderMissing && dynamic_cast<const qmk::DataFolderMissingError*>(&e)) {
            dataFolderMissing(QStringLiteral("Your change was not saved, so it has been undone. ") + e.message());
            return;
        }
        throw qmk::SettingsNotSavedError(
            QStringLiteral("The change was not saved, so it has been undone: %1").arg(e.message()));
    }
}

bool writeSettingsOrReadAgain()
{
    try {
        writeSettings();
        return true;
    } catch (const qmk::SettingsChangedError&) {
        readAgain(false);
        return false;
    } catch (const qmk::SettingsNotReadError&) {
        // Nothing was read, so nothing of the administrator's can wait on this write: each change
        // was refused when it was made, and why the settings were not read was told then.
        return false;
    } catch (const qmk::LockFileDeniedError& e) {
        tellLockDenied(QStringLiteral("The settings were not saved. "), e);
        return false;
    } catch (const qmk::DataFolderMissingError& e) {
        if (!dataFolderMissing)
            throw;
        dataFolderMissing(QStringLiteral("The settings were not saved. ") + e.message());
        return false;
    }
}

void writeSettingsOverOthers(const std::function<bool()>& reapply)
{
    try {
        writeSettings();
        return;
    } catch (const qmk::SettingsChangedError&) {
    }
    readSettings();
    // Memory holds what was just read and nothing of the pages' rows, so the pages being behind
    // brings nothing old back into this write. They are refilled once it is done, whichever way it ends.
    pagesBehindSettings = false;
    try {
        if (reapply())
            writeSettings();
    } catch (...) {
        if (settingsReadAgain)
            settingsReadAgain(false);
        throw;
    }
    if (settingsReadAgain)
        settingsReadAgain(false);
}

bool readAgainIfChanged()
{
    // Settings that could not be read have no version to compare: opening the folder again reads them.
    if (settingsNotRead || stillSettingsVersion(dataFile(QLatin1String(qmk::kSettingsFileName))))
        return false;
    readAgain(false);
    return true;
}

const QStringList& defaultVersions()
{
    static const QStringList versions = {
        QStringLiteral("3.0"),  QStringLiteral("3.01"), QStringLiteral("3.02"),
        QStringLiteral("3.1"),  QStringLiteral("3.11"), QStringLiteral("3.12"),
        QStringLiteral("3.3"),  QStringLiteral("3.4"),  QStringLiteral("3.5"),
    };
    return versions;
}

}  // namespace Libraries
