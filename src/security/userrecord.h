#pragma once

#include <QList>
#include <QString>
#include <QStringList>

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

// The first separator that `name` holds of those that would break a user record, empty when it holds
// none. Nothing is escaped: the settings file's record separator and the field separator cut the
// record apart, and in the client and report lists (inNameList) the list separator makes two names
// of one. A name holding one can never be written into a record.
QString separatorInName(const QString& name, bool inNameList);

// A newly listed user: the flags of "Basic Associate", no password, nothing listed.
QString defaultUserRecord(const QString& name);

}  // namespace qmk
