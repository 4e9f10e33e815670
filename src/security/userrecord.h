#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace qmk {

// The separators of the records the product shares with the console. None is escaped: a field that
// holds its own separator breaks the record, so the record text is kept exactly as the product wrote it.
inline const QString kUserFieldSeparator = QStringLiteral("{==}");
inline const QString kFlagSeparator = QStringLiteral("|-|");
inline const QString kNameListSeparator = QStringLiteral("\\\\//");
// Field 3 of a user without a password.
inline const QString kNoPassword = QStringLiteral("-none-");

// Permission flags: "t" allowed, "f" denied, joined by "|-|".
QString writeFlags(const QList<bool>& allowed);
// One value per row: flag j for row j, "t" in either case allowed; anything else, a missing flag
// included, denied; flags beyond the last row ignored.
QList<bool> readFlags(const QString& flags, qsizetype rows);

// One user of the product: six fields joined by "{==}". Field 3 is kept as stored, "-none-" or the
// password enciphered with the settings key.
struct UserRecord {
    QString name;
    QString flags;
    QString password = kNoPassword;
    QStringList readOnlyClients;
    QStringList disabledClients;
    QStringList disabledReports;

    // A record with fewer than six fields reads with the missing fields empty; fields after the
    // sixth are dropped.
    static UserRecord parse(const QString& record);
    QString toText() const;

    bool operator==(const UserRecord&) const = default;
};

// Field 1: the text before the first "{==}", the whole text when there is none.
QString userName(const QString& record);

// Where a name is stored: field 1 of a user record, a client in field 4 or 5, a report in field 6,
// or the head of a preset record.
enum class NameField { User, Client, Report, Preset };

// Whether a name written into its record, and the record into the settings file, splits back into
// the same fields wherever it may stand: alone, first, last or between others in its list, its record
// alone or between others in the file. Nothing is escaped, so a name that holds a separator, or
// completes one with the separator beside it ("Night|-" before "|-|"), would cut or shift the fields
// around it; so would an empty name that leaves its list empty. Such a name can never be stored, and
// neither can one that is too long (nameTooLong).
bool nameSplitsBack(NameField field, const QString& name);
// Whether a name is longer than the settings file holds one (kSettingsMaxNameLength).
bool nameTooLong(QStringView name);

// A newly listed user: the flags of "Basic Associate", no password, nothing listed.
QString defaultUserRecord(const QString& name);

}  // namespace qmk
