#include "security/clientlist.h"

#include "platform/text.h"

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

}  // namespace qmk
