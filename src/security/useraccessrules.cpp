#include "security/useraccessrules.h"

#include "platform/text.h"
#include "security/textcipher.h"
#include "security/userrecord.h"

#include <QHash>

#include <array>
#include <utility>

namespace qmk {

QString userField(const QString& record, int field)
{
    return record.split(kUserFieldSeparator).value(field - 1);
}

QString withUserField(const QString& record, int field, const QString& value)
{
    QStringList fields = record.split(kUserFieldSeparator);
    while (fields.size() < field)
        fields.append(QString());
    fields[field - 1] = value;
    return fields.join(kUserFieldSeparator);
}

QStringList currentReportNames(const QStringList& stored)
{
    // Whole names only: "Billed Fees and Disbursements Report" lies inside the unbilled one's name.
    static const std::array<std::pair<QString, QString>, 5> renamed = {{
        {QStringLiteral("Credit Report"), QStringLiteral("Payments Received Report")},
        {QStringLiteral("Slip Analysis Report"), QStringLiteral("Slip Report")},
        {QStringLiteral("Parties and Conflicts Report"), QStringLiteral("Conflict Report")},
        {QStringLiteral("Billed Fees and Disbursements Report"), QStringLiteral("Billed Fees and Expenses Report")},
        {QStringLiteral("Unbilled Fees and Disbursements Report"), QStringLiteral("Unbilled Fees and Expenses Report")},
    }};
    QStringList names = stored;
    for (QString& name : names)
        for (const auto& [oldName, newName] : renamed)
            if (textEquals(name, oldName)) {
                name = newName;
                break;
            }
    return names;
}

QList<bool> claimRows(const QStringList& rowNames, const QStringList& names)
{
    // A name stored k times ticks the first k rows that carry it. Counted by folded name, so that a
    // firm's thousands of clients against a user barred from most of them take no quadratic search.
    QHash<QString, qsizetype> unclaimed;
    for (const QString& name : names)
        ++unclaimed[name.toCaseFolded()];
    QList<bool> ticks(rowNames.size(), false);
    for (qsizetype row = 0; row < rowNames.size() && !unclaimed.isEmpty(); ++row) {
        const auto it = unclaimed.find(rowNames[row].toCaseFolded());
        if (it == unclaimed.end())
            continue;
        ticks[row] = true;
        if (--it.value() == 0)
            unclaimed.erase(it);
    }
    return ticks;
}

int compareCheckStates(bool first, bool second)
{
    if (first == second)
        return 0;
    return first ? -1 : 1;
}

std::optional<QString> storedPassword(const QString& field3)
{
    if (field3.isEmpty() || textEquals(field3, kNoPassword))
        return QString();
    try {
        return strictUtf8(Decrypt(kSettingsKey, field3.toUtf8()));
    } catch (const CipherError&) {
        // A field someone or something spoilt is a state of the file, not a fault of the program.
        return std::nullopt;
    }
}

QString passwordField(const QString& password)
{
    return QString::fromLatin1(Encrypt(kSettingsKey, password.toUtf8()));
}

QString passwordLineText(const std::optional<QString>& password, bool showInClear)
{
    if (!password)
        return QStringLiteral("Password Damaged");
    if (password->isEmpty())
        return QStringLiteral("No Password Set");
    if (showInClear)
        return QStringLiteral("Password: ") + *password;
    // One bullet for every character the administrator typed, not for every UTF-16 unit.
    return QStringLiteral("Password: ") + QString(password->toUcs4().size(), QChar(0x2022));
}

PasswordEntries comparePasswordEntries(const QString& typed, const QString& other)
{
    PasswordEntries e;
    e.match = !typed.isEmpty() && textEquals(typed, other);
    e.showMismatch = !typed.isEmpty() && !other.isEmpty() && !textEquals(typed, other);
    return e;
}

}  // namespace qmk
