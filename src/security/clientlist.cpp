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
    const QString separator = separatorInName(name, true);
    if (separator.isEmpty())
        return {};
    return QStringLiteral("Access to this client cannot be restricted: its name holds \"%1\", a separator of the "
                          "settings file, so it cannot be stored in a user's settings.")
        .arg(separator);
}

}  // namespace qmk
