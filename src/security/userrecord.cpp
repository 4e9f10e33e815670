#include "security/userrecord.h"

#include "platform/text.h"
#include "security/presetrecord.h"
#include "store/settingsfile.h"

#include <array>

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
    // Only as many as there are rows: flags past them are never looked at, however many.
    const QStringList fields = firstFields(flags, kFlagSeparator, rows);
    QList<bool> allowed(rows, false);
    for (qsizetype i = 0; i < rows && i < fields.size(); ++i)
        allowed[i] = textEquals(fields[i], QStringLiteral("t"));
    return allowed;
}

UserRecord UserRecord::parse(const QString& record)
{
    // Fields after the sixth are dropped, so they are not split either.
    const QStringList f = firstFields(record, kUserFieldSeparator, 6);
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

namespace {

// The separators that cut apart the texts a name stands in: the settings file's records, then a user
// record's fields and a list's names, or a preset's name and flags.
QStringList separatorsAround(NameField field)
{
    switch (field) {
    case NameField::User:
        return {kRecordSeparator, kUserFieldSeparator};
    case NameField::Client:
    case NameField::Report:
        return {kRecordSeparator, kUserFieldSeparator, kNameListSeparator};
    case NameField::Preset:
        return {kRecordSeparator, kFlagSeparator};
    }
    return {};
}

// A name with none of those separators' characters can neither hold nor complete one, and UTF-8
// keeps every text without a lone surrogate: such a name stands for itself wherever it is put, so
// only the others need the trip through the file.
bool mayMeetASeparator(NameField field, const QString& name)
{
    if (name.isEmpty() || !QStringView(name).isValidUtf16())
        return true;
    // Asked for every client at every fill: the characters are gathered once for each kind of name.
    static const std::array<QString, 4> gathered = [] {
        std::array<QString, 4> all;
        for (const NameField f : {NameField::User, NameField::Client, NameField::Report, NameField::Preset})
            all[static_cast<size_t>(f)] = separatorsAround(f).join(QString());
        return all;
    }();
    const QString& characters = gathered[static_cast<size_t>(field)];
    for (const QChar c : name)
        if (characters.contains(c))
            return true;
    return false;
}

// Records joined as the settings file joins presets and users, through its UTF-8, and split by its
// reader. The cipher and the length around the text give back the bytes they were given.
QStringList storedAndReadBack(const QStringList& records)
{
    return splitFields(textFromUtf8(joinFields(records, kRecordSeparator).toUtf8()), kRecordSeparator);
}

bool usersComeBack(const QList<UserRecord>& users)
{
    QStringList records;
    for (const UserRecord& user : users)
        records.append(user.toText());
    const QStringList back = storedAndReadBack(records);
    if (back.size() != users.size())
        return false;
    for (qsizetype i = 0; i < users.size(); ++i)
        if (UserRecord::parse(back[i]) != users[i])
            return false;
    return true;
}

bool presetsComeBack(const QStringList& names)
{
    const QStringList flags{QStringLiteral("t"), QStringLiteral("f")};
    QStringList records;
    for (const QString& name : names)
        records.append(presetRecord(name, {true, false}));
    const QStringList back = storedAndReadBack(records);
    if (back.size() != names.size())
        return false;
    for (qsizetype i = 0; i < names.size(); ++i)
        if (presetName(back[i]) != names[i] || presetFlags(back[i]) != flags)
            return false;
    return true;
}

}  // namespace

bool nameSplitsBack(NameField field, const QString& name)
{
    // The settings file is not read with a longer one, so it is never written either.
    if (nameTooLong(name))
        return false;
    if (!mayMeetASeparator(field, name))
        return true;
    const QString other = QStringLiteral("a");
    const UserRecord neighbour{other, QStringLiteral("t|-|f"), kNoPassword, {other}, {other}, {other}};
    // No separator is longer than four characters, so one that a name could complete reaches no
    // further than the separators on either side of it: these places meet every one of them.
    const QList<QStringList> places{{name}, {name, other}, {other, name}, {other, name, other}};
    for (const QStringList& list : places) {
        switch (field) {
        case NameField::Preset:
            if (!presetsComeBack(list))
                return false;
            break;
        case NameField::User: {
            QList<UserRecord> users(list.size(), neighbour);
            for (qsizetype i = 0; i < list.size(); ++i)
                users[i].name = list[i];
            if (!usersComeBack(users))
                return false;
            break;
        }
        case NameField::Client:
        case NameField::Report: {
            UserRecord holder = neighbour;
            if (field == NameField::Client)
                holder.readOnlyClients = holder.disabledClients = list;
            else
                holder.disabledReports = list;
            // Alone in the file and between two others, so that the record's last field meets both
            // the file's end and the next record.
            if (!usersComeBack({holder}) || !usersComeBack({neighbour, holder, neighbour}))
                return false;
            break;
        }
        }
    }
    return true;
}

bool nameTooLong(QStringView name)
{
    return name.size() > kSettingsMaxNameLength;
}

QString defaultUserRecord(const QString& name)
{
    UserRecord r;
    r.name = name;
    r.flags = writeFlags(basicAssociateFlags());
    return r.toText();
}

}  // namespace qmk
