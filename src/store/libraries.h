#pragma once

#include "platform/safefile.h"
#include "store/settingsfile.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The console's shared state. Every window reads and changes these directly; they belong to the
// user-interface thread, and background work gets copies of what it needs when it starts.
namespace Libraries {

// The shared data folder (an absolute path) named by the pointer file or the networking file or
// chosen by the administrator; empty when there is none. It is the data folder only while
// setNetworking is true.
inline QString prefsFile;
// Only ever set to true: once the shared folder is in use it stays in use for the run.
inline bool setNetworking = false;
// The console's own administrator password, in clear; empty until one is set.
inline QString sysAccess;
// Element 0 is an empty placeholder; the user records are elements 1 to the last.
inline QStringList users{QString()};
inline bool auditing = false;
// The preset records, from element 0 once the settings have been read.
inline QStringList presets{QString()};
inline bool showPasswords = false;
inline bool requireLogin = false;
// SQL date of the last consolidation of the audit database; empty when there has been none.
inline QString lastConsolidation;
// The data folder was changed on the sign-in window: the next sign-in builds the main window afresh.
inline bool changedDB = false;
inline QString requiredVersion;
inline QStringList availableVersions;

// What keeps a write from erasing user records that no window has shown.
//
// Stored records the last read could not match because it found no product user list (".prefs.txt"
// missing, or its user line empty). They are not shown, and every write stores them again after
// the records of `users`.
inline QStringList unlistedUsers;
// The data folder's settings file exists but the last read did not take it in (unreadable or
// damaged). Until a read succeeds, writeSettings refuses to replace it.
inline bool settingsNotRead = false;
// Why the last read did not take the data folder's settings in: which file could not be read, why,
// and the way on (for a read that raised, its error's message). Empty when nothing kept it from
// reading.
inline QString settingsProblem;
// Why the pointer file or the product's networking file, which name the data folder, was not read at
// start-up: what stands at its name instead of a file, or the system's reason. Empty when each was
// read or is missing, and once the console's own pointer file names the folder in use.
inline QString locationProblem;
// The last read found no settings file beside its backup, and took the settings from the backup.
inline bool settingsFromBackup = false;
// The version of the data folder's settings file (at settingsVersionPath) that this console last read
// or wrote; a missing file is a version too. Another console may have replaced it since: a write
// checks first. Unset before the first read.
inline std::optional<qmk::FileVersion> settingsVersion;
inline QString settingsVersionPath;
// Set while the pages still show the settings as they were before the file was read again after
// another console's change: until they show what was read (their window clears it), writing from them
// would bring the old state back. Set by that window.
inline bool pagesBehindSettings = false;
// Set by the main window: called when a write was refused because another console had changed the
// settings file and the file has been read again; `changeUndone` tells whether a change of the
// administrator's was undone for it.
inline std::function<void(bool changeUndone)> settingsReadAgain;
// Set by the main window: tells the administrator that a save found no data folder, in `text` (what
// was not stored, the folder and the way on). Without it the failure is raised as a failed write is.
inline std::function<void(const QString& text)> dataFolderMissing;
// Names of the product user list whose records would not read back whole from the settings file: such
// a record would be cut apart when read back, so they get none and are not listed.
inline QStringList leftOutUsers;
// Client names of the product's client list that would not read back whole from a user record: no
// user's access to them can be restricted, since they could not be stored.
inline QStringList unrestrictableClients;

// What a read of a data folder found, before any of it reaches the properties above.
struct FolderSettings {
    QStringList users{QString()};
    QStringList presets;
    QStringList unlistedUsers;
    QStringList leftOutUsers;
    QStringList unrestrictableClients;
    bool settingsNotRead = false;
    bool fromBackup = false;
    QString problem;
    std::optional<qmk::SettingsRecords> stored;  // the options, when a settings file was read
    // The version of the settings file read (its path beside it), or of its absence; unset when the
    // file exists but was not read.
    std::optional<qmk::FileVersion> version;
    QString versionPath;
};

// Sets every property back to the value it has when the process starts.
void restoreInitialValues();

// The user's preferences folder, asked afresh at each call.
QString preferencesFolder();
// "Quillmark Data" in the user's preferences folder.
QString localDataFolder();
// The data folder as of this moment: prefsFile while setNetworking is true, else the local one.
// Nothing caches it; whether it exists is not checked.
QString dataFolder();
// A direct child of the data folder.
QString dataFile(const QString& name);
// The console's pointer file in the user's preferences folder.
QString pointerFilePath();

// The text that the pointer file and the product's networking file hold for a folder, and back;
// a text that does not name an absolute path gives the empty text.
QString savedLocation(const QString& folder);
QString resolveSavedLocation(const QString& text);

// Start-up: the pointer file, then (when it named nothing) the product's networking file. Each sets
// prefsFile from its line and setNetworking when that folder exists. Missing or unreadable files
// change nothing; what stands at a name instead of a file is never followed or waited on. Why a file
// that stands there was not read goes to locationProblem.
void readFilePath();
void readNetworkingInfo();

// Loads users, presets and options from the data folder, reconciling the stored user records with
// the product user list. Builds the whole new state first and applies it at once: a damaged
// settings file raises DamagedFileError and changes no property but the guard and settingsProblem,
// which takes its message (it names a readable backup beside it, which is left alone); so do settings
// without an administrator password beside a backup that holds one. A ".prefs.txt" or settings file
// that cannot be opened, is larger or holds more entries or longer names than are ever read, or
// anything at its name that is not a file (a link, dangling or not, a pipe, a folder: never followed,
// opened or waited on), ends the read with no users and no presets, and settingsProblem says why.
// Either way the settings file is then guarded until a read succeeds. A settings file that is missing
// beside its backup is read from the backup. Writes no file.
void readSettings();
// The read of readSettings for any folder, changing no property: a damaged settings file raises
// DamagedFileError (so a folder can be tried before it becomes the data folder). applyFolderSettings
// then makes it the state in one step.
FolderSettings readFolderSettings(const QString& folder);
void applyFolderSettings(FolderSettings&& settings);
// The first-run state of a data folder with no settings file: a default record for every listed
// user and the two default presets. Writes no file.
void setupNewSystem();
// Why nothing can be saved in `folder`, naming it and the way on, when it is not a folder that exists;
// empty when it is. The console never makes a data folder: Quillmark does.
QString dataFolderProblem(const QString& folder);
// Raises DataFolderMissingError with dataFolderProblem's text when there is one.
void requireDataFolder(const QString& folder);
// Whether the file at `path` is still `known`, the version this console last read or wrote of it: the
// same bytes, whatever its inode and times; a missing file is a version too. Unset when nothing was
// read of it, and then whatever stands there is taken. With takeWhatIsNoFile, so is anything but a
// file at the name (a link, a folder, a pipe): no console writes one, and a write there replaces it
// without following it, or fails. Raises FileError when it cannot be looked at.
bool stillVersion(const QString& path, const std::optional<qmk::FileVersion>& known, bool takeWhatIsNoFile = false);
// Writes a file of a data folder that consoles rewrite whole from their own copy (the settings file,
// the lock file ".lo.dat"): replaces it by `bytes` in one step, or removes it where there are none,
// only while it is still `known` (stillVersion, takeWhatIsNoFile with it), checked and written under the settings lock beside
// it. Returns the version left there; nothing, and nothing written, when another console changed it.
// With removeDeadTemporaries, the temporary files that dead consoles' writes of it left with these
// options go first. A lock file this account may not open raises LockFileDeniedError, a failed write
// FileError, and both leave the file as it was.
std::optional<qmk::FileVersion> writeIfStillVersion(const QString& path, const std::optional<qmk::FileVersion>& known,
                                                    const std::optional<QByteArray>& bytes,
                                                    const qmk::SafeWriteOptions& options,
                                                    bool removeDeadTemporaries, bool takeWhatIsNoFile);
// What a write of the settings file replaced, so that a change refused after it was stored can be
// taken back exactly.
struct SettingsReplaced {
    QString path;
    // The bytes it replaced; unset where there was no file, or where the file was not the version this
    // console had read or written: there is nothing exact to go back to then.
    std::optional<QByteArray> before;
    // The version the write left.
    qmk::FileVersion written;
};
// Stores the current state: the pointer file while a shared folder is in use and exists, then the
// settings file, each replaced in one step. The previous settings file is kept as
// ".system-stack.dat.bak". Changes no property but settingsVersion, which becomes the version
// written. Raises before touching any file when the password is too long, the settings were not read
// (SettingsNotReadError, naming the file that kept them from being read) or the data folder does not
// exist (DataFolderMissingError). Under the settings lock, it first checks that the file is still settingsVersion: when
// another console has changed it (or the pages are behind), nothing is written and
// SettingsChangedError is raised. A failed write leaves every file as it was and raises FileError;
// one whose file was not the one put in place is a failed write too. Under the lock it first removes
// the temporary files that dead consoles' saves left. A settings lock file this account may not open
// raises LockFileDeniedError.
void writeSettings();
// writeSettings, keeping what it replaced. Raises as writeSettings does.
SettingsReplaced writeSettingsKeepingBefore();
// Puts back the bytes `replaced` names, only while the settings file still holds what that write left
// (another console's change since, or a later write of this one, is never undone), under the settings
// lock; true then, and settingsVersion is the version put back. Raises as writeIfStillVersion does.
bool putSettingsBack(const SettingsReplaced& replaced);
// writeSettings for a change the administrator has just made. When the write fails, `undo` puts
// memory and screen back to what the settings file holds, and SettingsNotSavedError says that the
// change was not saved, and why. When another console changed the file, `undo` runs too, then the
// file is read again (readAgain) and nothing is raised: the window tells the administrator. A data
// folder that does not exist is undone and told the same way (dataFolderMissing), and so is a settings
// lock file this account may not open, in a message box that says who can mend it, and settings that
// were not read, in one that names the file that kept them from being read.
void saveChange(const std::function<void()>& undo);
// writeSettings where no change of the administrator's waits on the write (the close, the lockdown):
// when another console changed the file, it is read again instead of written over; a data folder
// that does not exist, or a settings lock file this account may not open, is told; settings that were
// not read are not written, quietly. False then.
bool writeSettingsOrReadAgain();
// Tells that `what` was not saved because of a settings lock file this account may not open, with the
// error's word on who can mend it.
void tellLockDenied(const QString& what, const qmk::LockFileDeniedError& e);
// writeSettings for a change that holds beside whatever another console stored: when another console
// changed the file, it is read again, `reapply` makes the change again to what was read (true when
// that leaves anything to store), and the result is written; the window is told to show what was
// read. Raises as writeSettings does; SettingsChangedError when the file changed once more meanwhile.
void writeSettingsOverOthers(const std::function<bool()>& reapply);
// Reads the settings again, as readAgain does, when another console has changed the file since this
// one last read or wrote it; true then. Writes nothing.
bool readAgainIfChanged();
// Reads the settings again after another console changed them, and lets the window show them.
void readAgain(bool changeUndone);
// Runs `write`, which stores a change the administrator has just made in a file of the data folder.
// When it fails, `undo` puts memory and screen back to what the file holds, and SettingsNotSavedError
// says that the change was not saved, and why; where the write found the settings file changed by
// another console, or no data folder, it is told instead, as saveChange does.
void storeChange(const std::function<void()>& write, const std::function<void()>& undo);

// The nine versions offered until the version list has been fetched.
const QStringList& defaultVersions();

}  // namespace Libraries
