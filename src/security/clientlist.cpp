#include "security/clientlist.h"

#include "platform/sharedread.h"
#include "platform/text.h"
#include "security/userrecord.h"
#include "store/productprefs.h"
#include "store/settingsfile.h"

namespace qmk {

QStringList clientNames(const QString& clientLine)
{
    QStringList names;
    // Walked rather than split: a line of a million records would otherwise be copied whole into a
    // list of records, and each record into a list of its fields, before a single name is kept.
    forEachField(clientLine, kClientRecordSeparator, [&](QStringView record) {
        const QStringView name = fieldAt(record, kClientFieldSeparator, 3);
        // An empty name shares the one empty text.
        names.append(name.isEmpty() ? QString() : cutLongName(name));
        return true;
    });
    return names;
}

QString unrestrictableClientReason(const QString& name)
{
    if (nameSplitsBack(NameField::Client, name))
        return {};
    if (nameTooLong(name))
        return QStringLiteral("Access to this client cannot be restricted: its name is longer than the %1 characters "
                              "a user's settings hold for a name.")
            .arg(countText(kSettingsMaxNameLength));
    return QStringLiteral("Access to this client cannot be restricted: a user's settings holding its name would not "
                          "read back as they were stored, since the name is empty or holds or completes a separator "
                          "of the settings file.");
}

}  // namespace qmk
