#include "security/clientlist.h"

#include "platform/text.h"
#include "security/userrecord.h"

namespace qmk {

QStringList clientNames(const QString& clientLine)
{
    QStringList names;
    for (const QString& record : splitFields(clientLine, QStringLiteral("!=!"))) {
        const QStringList fields = record.split(QStringLiteral(">.>"));
        names.append(fields.size() >= 4 ? fields.at(3) : QString());
    }
    return names;
}

QString unrestrictableClientReason(const QString& name)
{
    if (nameSplitsBack(NameField::Client, name))
        return {};
    return QStringLiteral("Access to this client cannot be restricted: a user's settings holding its name would not "
                          "read back as they were stored, since the name is empty or holds or completes a separator "
                          "of the settings file.");
}

}  // namespace qmk
