#include "store/settingsfile.h"

#include "platform/sharedread.h"
#include "platform/text.h"
#include "security/textcipher.h"
#include "security/userrecord.h"

#include <QtEndian>

#include <algorithm>

namespace qmk {

namespace {

void putByteRecord(QByteArray& out, const QByteArray& bytes)
{
    out += static_cast<char>(static_cast<quint8>(bytes.size()));
    out += bytes;
}

void putLongRecord(QByteArray& out, const QByteArray& bytes)
{
    char length[8];
    qToBigEndian<qint64>(bytes.size(), length);
    out.append(length, 8);
    out += bytes;
}

void putBool(QByteArray& out, bool value)
{
    out += static_cast<char>(value ? 1 : 0);
}

// Record 4 is built the way the product expects: a separator goes only after text that is not
// empty, so leading empty records vanish rather than becoming records with an empty name. It is
// built as UTF-8 at once, and enciphered in place: the records are already in memory, and settings of
// hundreds of megabytes would otherwise be held several times over while they are written.
QByteArray usersUtf8(const QStringList& users)
{
    const QByteArray separator = kRecordSeparator.toUtf8();
    QByteArray utf8;
    for (const QString& record : users) {
        if (!utf8.isEmpty())
            utf8 += separator;
        utf8 += record.toUtf8();
    }
    return utf8;
}

// A byte-order mark at the start of a record is that record's own text: a name or version that
// begins with one reads back as it was written, rather than losing it and no longer matching.
QString utf8(QByteArrayView bytes)
{
    return textFromUtf8(bytes);
}

// Raises SettingsTooLargeError for more than `most` entries: naming the file read, or, without one,
// as settings that a write would not store.
[[noreturn]] void tooManyEntries(qsizetype most, const char* entries, const QString* fileName)
{
    if (fileName)
        throw SettingsTooLargeError(tooManyEntriesProblem(*fileName, most, QLatin1String(entries)) + u'.');
    throw SettingsTooLargeError(QStringLiteral("The settings would hold more than %1 %2, more than a settings file is "
                                               "ever read with, so they are not stored.")
                                    .arg(countText(most), QLatin1String(entries)));
}

void requireAtMost(qsizetype count, qsizetype most, const char* entries, const QString* fileName)
{
    if (count > most)
        tooManyEntries(most, entries, fileName);
}

// One name of megabytes costs its size many times over wherever it is copied, compared or drawn.
void requireName(QStringView name, const char* what, const QString* fileName)
{
    requireAtMost(name.size(), kSettingsMaxNameLength, what, fileName);
}

// Whether a name of a user record's list is longer than a name is read with, looked for a stretch of
// the list at a time rather than name by name: a list of thousands of short names costs one search of
// each few thousand characters. The separator cannot overlap itself, so the last one found in a
// stretch is one that splitting the list finds too.
bool holdsLongName(QStringView list)
{
    const QStringView separator = kNameListSeparator;
    qsizetype at = 0;  // where a name begins
    while (list.size() - at > kSettingsMaxNameLength) {
        const qsizetype stretch = std::min(list.size() - at, kSettingsMaxNameLength + separator.size());
        const qsizetype last = list.sliced(at, stretch).lastIndexOf(separator);
        if (last < 0)
            return true;
        at += last + separator.size();
    }
    return false;
}

// A list of a user record is split only when its user is shown, but one of millions of empty names
// would then take gigabytes.
void requireList(QStringView list, const QString* fileName)
{
    if (moreFieldsThan(list, kNameListSeparator, kSettingsMaxListNames))
        tooManyEntries(kSettingsMaxListNames, "names in one list of a user record", fileName);
    if (holdsLongName(list))
        tooManyEntries(kSettingsMaxNameLength, "characters in one name of a list of a user record", fileName);
}

// A user record's name (its field 1) and its lists (fields 4 to 6); its other fields are no names.
void requireUserRecord(QStringView record, const QString* fileName)
{
    qsizetype field = 0;
    forEachField(record, kUserFieldSeparator, [&](QStringView text) {
        if (field == 0)
            requireName(text, "characters in one user's name", fileName);
        else if (field >= 3)
            requireList(text, fileName);
        return ++field <= 5;
    });
}

void requirePreset(QStringView record, const QString* fileName)
{
    requireName(fieldAt(record, kFlagSeparator, 0), "characters in one preset's name", fileName);
}

void requireVersion(QStringView version, const QString* fileName)
{
    requireName(version, "characters in one version", fileName);
}

using EntryCheck = void (*)(QStringView entry, const QString* fileName);

// What a write stores is held to what a read takes, by the same checks.
void requireEach(const QStringList& entries, EntryCheck check)
{
    for (const QString& entry : entries)
        check(entry, nullptr);
}

// Splits a record's text, counting its entries and checking each as it goes: no more than `most` are
// ever built, and none too long.
QStringList splitWithin(const QString& text, const QString& separator, qsizetype most, const char* entries,
                        EntryCheck check, const QString& fileName)
{
    QStringList split;
    forEachField(text, separator, [&](QStringView entry) {
        requireAtMost(split.size() + 1, most, entries, &fileName);
        check(entry, &fileName);
        split.append(entry.toString());
        return true;
    });
    return split;
}

class RecordReader {
public:
    RecordReader(QByteArrayView bytes, const QString& fileName) : bytes_(bytes), fileName_(fileName) {}

    QByteArrayView byteRecord(const char* what)
    {
        need(1, what);
        const auto length = static_cast<quint8>(bytes_[pos_]);
        ++pos_;
        return take(length, what);
    }

    QByteArrayView longRecord(const char* what)
    {
        need(8, what);
        const auto length = qFromBigEndian<qint64>(bytes_.data() + pos_);
        pos_ += 8;
        if (length < 0)
            damaged(QStringLiteral("a negative length for %1").arg(QLatin1String(what)));
        return take(length, what);
    }

    bool boolRecord(const char* what)
    {
        need(1, what);
        return bytes_[pos_++] != 0;
    }

    QString deciphered(QByteArrayView cipherText, const char* what) const
    {
        return utf8(decipher(cipherText, QLatin1String(what)));
    }

    // A password that is not UTF-8 would come back from the text conversion with every bad byte
    // widened to three, and then never fit its record again: it is damage, told where it is read.
    QString password(QByteArrayView cipherText, const QString& what) const
    {
        const QByteArray bytes = decipher(cipherText, what);
        if (!strictUtf8(bytes))
            damaged(QStringLiteral("%1 that does not decipher to UTF-8 text").arg(what));
        return utf8(bytes);
    }

    // Nothing follows the last record in a file the console wrote. What does is damage: a file of
    // zeros (what a crash leaves on some file systems) reads as nine empty records followed by the
    // rest, which would pass for a folder with no administrator password.
    void end() const
    {
        if (const qsizetype left = bytes_.size() - pos_; left > 0)
            damaged(left == 1 ? QStringLiteral("a byte after its last record")
                              : QStringLiteral("%1 bytes after its last record").arg(left));
    }

private:
    QByteArray decipher(QByteArrayView cipherText, const QString& what) const
    {
        try {
            return Decrypt(kSettingsKey, cipherText);
        } catch (const CipherError& e) {
            damaged(QStringLiteral("%1 that cannot be deciphered (%2)").arg(what, e.message()));
        }
    }

    void need(qint64 length, const char* what) const
    {
        if (length > bytes_.size() - pos_)
            damaged(QStringLiteral("%1 cut short").arg(QLatin1String(what)));
    }

    QByteArrayView take(qint64 length, const char* what)
    {
        need(length, what);
        QByteArrayView part = bytes_.sliced(pos_, static_cast<qsizetype>(length));
        pos_ += static_cast<qsizetype>(length);
        return part;
    }

    [[noreturn]] void damaged(const QString& what) const
    {
        throw DamagedFileError(QStringLiteral("The settings file \"%1\" is damaged: it holds %2 at byte %3.")
                                   .arg(fileName_, what)
                                   .arg(pos_));
    }

    QByteArrayView bytes_;
    QString fileName_;
    qsizetype pos_ = 0;
};

}  // namespace

QByteArray encodeSettingsFile(const SettingsRecords& r)
{
    const QByteArray version = r.version.toUtf8();
    // Its length is one byte: a longer text would be cut and leave a file that cannot be read back.
    if (version.size() > 255)
        throw Error(QStringLiteral("The settings file's version text is too long to be stored: it takes %1 bytes, "
                                   "the settings file holds at most 255.")
                        .arg(version.size()));
    const QByteArray password = Encrypt(kSettingsKey, r.sysAccess.toUtf8());
    if (password.size() > kMaxPasswordCipherBytes)
        throw PasswordTooLongError(
            QStringLiteral("The administrator password is too long to be stored: its enciphered form takes %1 "
                           "bytes, the settings file holds at most %2.")
                .arg(password.size())
                .arg(kMaxPasswordCipherBytes));
    // A file the console would not read back would keep everyone out of the folder.
    requireAtMost(r.users.size(), kSettingsMaxUsers, "user records", nullptr);
    requireAtMost(r.presets.size(), kSettingsMaxPresets, "presets", nullptr);
    requireAtMost(r.availableVersions.size(), kSettingsMaxVersions, "versions", nullptr);
    requireEach(r.users, requireUserRecord);
    requireEach(r.presets, requirePreset);
    requireEach(r.availableVersions, requireVersion);
    requireVersion(r.requiredVersion, nullptr);
    QByteArray out;
    putByteRecord(out, version);
    putByteRecord(out, password);
    putLongRecord(out, joinFields(r.presets, kRecordSeparator).toUtf8());
    putLongRecord(out, CipherKey::settings().encryptInPlace(usersUtf8(r.users)));
    putBool(out, r.auditing);
    putBool(out, r.requireLogin);
    putLongRecord(out, Encrypt(kSettingsKey, r.lastConsolidation.toUtf8()));
    putLongRecord(out, joinFields(r.availableVersions, kVersionSeparator).toUtf8());
    putLongRecord(out, r.requiredVersion.toUtf8());
    return out;
}

namespace {

// The nine records as they are read, before any is split into the entries it holds.
struct RecordTexts {
    SettingsRecords records;
    QString presets;
    QString users;
    QString versions;
};

RecordTexts readRecords(QByteArrayView bytes, const QString& fileName)
{
    RecordReader in(bytes, fileName);
    RecordTexts t;
    SettingsRecords& r = t.records;
    r.version = utf8(in.byteRecord("the version record"));
    r.sysAccess = in.password(in.byteRecord("the password record"), QStringLiteral("an administrator password"));
    t.presets = utf8(in.longRecord("the presets record"));
    const QByteArrayView users = in.longRecord("the users record");
    // Each user's password stays in its record as stored, enciphered: one that does not decipher to
    // text is damage to that one field, which the page shows and a new password mends.
    t.users = in.deciphered(users, "a users record");
    r.auditing = in.boolRecord("the auditing switch");
    r.requireLogin = in.boolRecord("the security switch");
    r.lastConsolidation = in.deciphered(in.longRecord("the consolidation record"), "a consolidation record");
    t.versions = utf8(in.longRecord("the versions record"));
    r.requiredVersion = utf8(in.longRecord("the required version record"));
    in.end();
    return t;
}

SettingsRecords splitRecords(RecordTexts&& t, const QString& fileName)
{
    SettingsRecords& r = t.records;
    // Damage is told before size: a file that is both is told as damaged, with its backup.
    r.presets = splitWithin(t.presets, kRecordSeparator, kSettingsMaxPresets, "presets", requirePreset, fileName);
    r.users = splitWithin(t.users, kRecordSeparator, kSettingsMaxUsers, "user records", requireUserRecord, fileName);
    t.users = QString();
    r.availableVersions =
        splitWithin(t.versions, kVersionSeparator, kSettingsMaxVersions, "versions", requireVersion, fileName);
    requireVersion(r.requiredVersion, &fileName);
    return std::move(r);
}

}  // namespace

SettingsRecords decodeSettingsFile(QByteArrayView bytes, const QString& fileName)
{
    return splitRecords(readRecords(bytes, fileName), fileName);
}

SettingsRecords decodeSettingsFile(QByteArray&& bytes, const QString& fileName)
{
    RecordTexts texts = readRecords(bytes, fileName);
    bytes = QByteArray();
    return splitRecords(std::move(texts), fileName);
}

}  // namespace qmk
