#pragma once

#include <QString>
#include <QStringView>
#include <QStringList>

namespace qmk {

// The product's client list is line 12 of its ".prefs.txt".
inline constexpr int kClientListLine = 12;
inline constexpr QStringView kClientRecordSeparator = u"!=!";
inline constexpr QStringView kClientFieldSeparator = u">.>";

// The client names of that line: records joined by "!=!", each a row of fields joined by ">.>" whose
// fourth field is the name. Every record gives a name, empty when the record has fewer than four
// fields, cut short when it is longer than a name is taken (cutLongName); an empty line gives none.
QStringList clientNames(const QString& clientLine);

// Why no user's access to this client can be restricted, as the help tag of its row: its name would
// not split back from a user record, or is too long to be stored (see nameSplitsBack). Empty when it
// can be.
QString unrestrictableClientReason(const QString& name);

}  // namespace qmk
