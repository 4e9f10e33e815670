#include "security/usersettingspayload.h"

#include "platform/text.h"
#include "security/userrecord.h"
#include "store/settingsfile.h"

namespace qmk {

QByteArray userSettingsPayload(const QString& record)
{
    QStringList fields = record.split(kUserFieldSeparator);
    // Every other field, and the field count, stay as they were.
    if (fields.size() >= 3)
        fields[2] = kNoPassword;
    return fields.join(kUserFieldSeparator).toUtf8();
}

std::optional<QString> pastedUserRecord(QByteArrayView payload, const QString& targetName,
                                        const QString& targetRecord)
{
    const QString source = QString::fromUtf8(payload);
    if (!source.contains(kUserFieldSeparator))
        return std::nullopt;
    // The settings file stores the users' records joined by it, unescaped: a pasted record holding it
    // would come back as two, the second one a record for whoever it names.
    if (source.contains(kRecordSeparator))
        return std::nullopt;
    QStringList fields = source.split(kUserFieldSeparator);
    while (fields.size() < 6)
        fields.append(QString());
    fields = fields.mid(0, 6);
    // The settings file is not read with a longer name, so it would not be stored either.
    for (qsizetype list = 3; list < 6; ++list) {
        bool tooLong = false;
        forEachField(fields[list], kNameListSeparator, [&](QStringView name) {
            tooLong = nameTooLong(name);
            return !tooLong;
        });
        if (tooLong)
            return std::nullopt;
    }
    fields[0] = targetName;
    fields[2] = targetRecord.split(kUserFieldSeparator).value(2);
    return fields.join(kUserFieldSeparator);
}

}  // namespace qmk
