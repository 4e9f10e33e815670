#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace qmk {

// A preset: its name, then one flag per permission row, each preceded by "|-|".
QString presetRecord(const QString& name, const QList<bool>& allowed);
QString presetName(const QString& record);
// The flag fields after the name, as stored.
QStringList presetFlags(const QString& record);

// Flags 1, 3, 5, 18 and 45 to 48 allowed, the other 40 denied.
const QList<bool>& basicAssociateFlags();
// "Basic Associate" then "Full Admin", 48 flags each.
QStringList defaultPresets();

}  // namespace qmk
