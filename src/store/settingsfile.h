#pragma once

#include "platform/error.h"
#include "store/productprefs.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace qmk {

// The administrator password does not fit the one-byte length of its record.
QMK_DECLARE_ERROR(PasswordTooLongError, Error);
// The data folder's settings file could not be read, so replacing it would lose records never shown.
QMK_DECLARE_ERROR(SettingsNotReadError, FileError);
// A change the administrator made could not be stored, and has been undone.
QMK_DECLARE_ERROR(SettingsNotSavedError, FileError);
// The settings file is no longer the version this console last read or wrote: another console has
// changed it, and writing this console's copy would undo that change.
QMK_DECLARE_ERROR(SettingsChangedError, FileError);
// The data folder is not there: nothing can be stored in it, and the console does not make it.
QMK_DECLARE_ERROR(DataFolderMissingError, FileError);
// The settings hold more entries of a kind than a settings file is read with (see below).
QMK_DECLARE_ERROR(SettingsTooLargeError, FileError);

inline constexpr char kSettingsFileName[] = ".system-stack.dat";
inline constexpr char kSettingsTempName[] = ".system-stack.dat.tmp";
inline constexpr char kSettingsBackupName[] = ".system-stack.dat.bak";
// Held by a console while it checks and replaces the settings file, so that two consoles never both
// find the file unchanged and write one after the other.
inline constexpr char kSettingsLockName[] = ".system-stack.dat.lock";

// The largest settings file (or backup) that is read or written. A firm of 5,000 users with many
// clients stores about 58 MB; anything far beyond that is not the console's, and a sparse file may claim
// any size without costing its maker a byte of disk.
inline constexpr qint64 kSettingsFileMaxBytes = qint64(256) * 1024 * 1024;
// The most entries of each kind a settings file is read or written with. A few bytes make an entry,
// so within its size a file could otherwise hold tens of millions of them, each costing far more in
// memory than in the file. The console stores a record for each user the product lists, at most 50
// presets, the versions of a version list of at most 64 KB (a line each), and in a user's record the
// clients and reports ticked on its page: the limits follow from those, with room to spare.
inline constexpr qsizetype kSettingsMaxUsers = kProductPrefsMaxUsers;
inline constexpr qsizetype kSettingsMaxPresets = 1'000;
inline constexpr qsizetype kSettingsMaxVersions = 65'536;
// Names in each list of a user record (read-only clients, disabled clients, disabled reports).
inline constexpr qsizetype kSettingsMaxListNames = kProductPrefsMaxClients;
// Characters in each name: a user's, a client's or report's in a user record's list, a preset's, a
// version's, the required version. The users and clients are the product's, whose longer names are
// never stored; the console's own names (its reports, the presets, the versions of a version list) are
// a few dozen characters.
inline constexpr qsizetype kSettingsMaxNameLength = kProductPrefsMaxNameLength;

// Record separators of the settings file: "//\\" between presets and between user records, "<->"
// between versions.
inline const QString kRecordSeparator = QStringLiteral("//\\\\");
inline const QString kVersionSeparator = QStringLiteral("<->");

// What the nine records of the settings file hold, deciphered and split, before any of it is
// reconciled with the product's user list or replaced by a default.
struct SettingsRecords {
    QString version = QStringLiteral("1.9");  // written, read back, never used
    QString sysAccess;
    QStringList presets;
    QStringList users;  // the stored user records, without the empty placeholder
    bool auditing = false;
    bool requireLogin = false;
    QString lastConsolidation;
    QStringList availableVersions;
    QString requiredVersion;

    bool operator==(const SettingsRecords&) const = default;
};

// The longest administrator password record 2 can hold, in bytes of cipher text.
inline constexpr qsizetype kMaxPasswordCipherBytes = 255;

// The file's bytes. Raises PasswordTooLongError when the enciphered password exceeds 255 bytes, and
// SettingsTooLargeError when the records hold more entries, or longer names, than the file is read with.
QByteArray encodeSettingsFile(const SettingsRecords& records);

// Reads the nine records, checking every length against the bytes that remain before it is used.
// A short, overlong or undecipherable record, or anything after the last record, raises
// DamagedFileError naming `fileName`; more entries of a kind, or a longer name, than the limits above
// raise SettingsTooLargeError naming it, as too large, before those entries are built.
SettingsRecords decodeSettingsFile(QByteArrayView bytes, const QString& fileName = QString::fromLatin1(kSettingsFileName));
// The same, giving the bytes up once the records are read from them: a large file is not held beside
// the lists it becomes.
SettingsRecords decodeSettingsFile(QByteArray&& bytes, const QString& fileName = QString::fromLatin1(kSettingsFileName));

}  // namespace qmk
