/*
 * Builds and takes apart preset records. A record is a name followed by one "t" or "f" field per
 * permission, each preceded by kFlagSeparator. The file also supplies the two presets a new
 * installation starts with.
 */
#include "security/presetrecord.h"

#include "security/permissions.h"
#include "security/userrecord.h"

namespace qmk {

QString presetRecord(const QString& name, const QList<bool>& allowed)
{
    QString text = name;
    for (bool a : allowed) {
        text += kFlagSeparator;
        // Name "X" with flags {true, false} becomes "X", separator, "t", separator, "f".
        text += a ? u't' : u'f';
    }
    return text;
}

QString presetName(const QString& record)
{
    const qsizetype end = record.indexOf(kFlagSeparator);
    // A record with no separator is all name.
    return end < 0 ? record : record.left(end);
}

QStringList presetFlags(const QString& record)
{
    QStringList fields = record.split(kFlagSeparator);
    // The name field is dropped, so a record with no separator leaves an empty list.
    fields.removeFirst();
    return fields;
}

const QList<bool>& basicAssociateFlags()
{
    static const QList<bool> flags = [] {
        QList<bool> f(kPermissionCount, false);
        // Positions are counted from 1 here: 1 sets index 0, "Create Slips As This Timekeeper",
        // and 48 sets the last index, 47.
        for (int allowed : {1, 3, 5, 18, 45, 46, 47, 48})
            f[allowed - 1] = true;
        return f;
    }();
    return flags;
}

QStringList defaultPresets()
{
    return {presetRecord(QStringLiteral("Basic Associate"), basicAssociateFlags()),
            presetRecord(QStringLiteral("Full Admin"), QList<bool>(kPermissionCount, true))};
}

}  // namespace qmk
