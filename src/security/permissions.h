#pragma once

#include <QString>
#include <QStringList>

namespace qmk {

// The permission list: flag j of a user record or a preset belongs to row j of this list. Rows 49 and
// 50 exist only at the one firm that asked for them.
inline constexpr qsizetype kPermissionCount = 48;
inline constexpr qsizetype kFirmPermissionCount = 50;
inline constexpr char kInventorsFirmName[] = "Alder, Quince & Rowe";

// The 48 rows every installation has, in flag order.
const QStringList& permissionNames();
// "Can Assign Inventors" and "Can Add/Remove Inventors".
const QStringList& firmPermissionNames();
// True when the firm recorded for the installation gets the two extra rows (letter case ignored).
bool hasFirmPermissions(const QString& firmName);
// The rows of the permission list at an installation of that firm: 48 or 50 names.
QStringList permissionListFor(const QString& firmName);

// The reports a user record can disable, in the order the Reports tab lists them.
const QStringList& reportNames();

}  // namespace qmk
