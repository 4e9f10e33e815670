#include "security/userrecord.h"

#include "platform/text.h"
#include "security/presetrecord.h"
#include "store/settingsfile.h"

namespace qmk {

QString writeFlags(const QList<bool>& allowed)
{
    QString text;
    text.reserve(allowed.size() * 4);
    for (qsizetype i = 0; i < allowed.size(); ++i) {
        if (i > 0)
            text += kFlagSeparator;
        text += allowed[i] ? u't' : u'f';
    }
    return text;
}

QList<bool> readFlags(const QString& flags, qsizetype rows)
{
    const QStringList fields = splitFields(flags, kFlagSeparator);
    QList<bool> allowed(rows, false);
    for (qsizetype i = 0; i < rows && i < fields.size(); ++i)
        allowed[i] = textEquals(fields[i], QStringLiteral("t"));
    return allowed;
}

UserRecord UserRecord::parse(const QString& record)
{
    const QStringList f = record.split(kUserFieldSeparator);
    UserRecord r;
    r.name = f.value(0);
    r.flags = f.value(1);
    r.password = f.value(2);
    r.readOnlyClients = splitFields(f.value(3), kNameListSeparator);
    r.disabledClients = splitFields(f.value(4), kNameListSeparator);
    r.disabledReports = splitFields(f.value(5), kNameListSeparator);
    return r;
}

QString UserRecord::toText() const
{
    return QStringList{name,
                       flags,
                       password,
                       joinFields(readOnlyClients, kNameListSeparator),
                       joinFields(disabledClients, kNameListSeparator),
                       joinFields(disabledReports, kNameListSeparator)}
        .join(kUserFieldSeparator);
}

QString userName(const QString& record)
{
    const qsizetype end = record.indexOf(kUserFieldSeparator);
    return end < 0 ? record : record.left(end);
}

QString separatorInName(const QString& name, bool inNameList)
{
    for (const QString* separator : {&kRecordSeparator, &kUserFieldSeparator, &kNameListSeparator}) {
        if (separator == &kNameListSeparator && !inNameList)
            break;
        if (name.contains(*separator))
            return *separator;
    }
    return {};
}

QString defaultUserRecord(const QString& name)
{
    UserRecord r;
    r.name = name;
    r.flags = writeFlags(basicAssociateFlags());
    return r.toText();
}

}  // namespace qmk
