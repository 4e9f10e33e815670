#pragma once

// The rules by which the User Permissions page reads a user record into its lists and back, kept
// apart from the widgets so that they can be checked and fuzzed on their own.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qmk {

// Field `field` (counted from 1) of a user record, empty when the record is shorter.
QString userField(const QString& record, int field);
// The record with field `field` (counted from 1) replaced; a shorter record gets empty fields up to it.
QString withUserField(const QString& record, int field, const QString& value);

// Report names as the Reports tab knows them now: each stored name that is one of the five old names
// (the whole name, letter case ignored) becomes its new name; every other name stays as it is.
QStringList currentReportNames(const QStringList& stored);

// One tick per row: each name ticks the first row, in row order, whose name equals it (letter case
// ignored) and is used up by it, so that a name stored once ticks one row only.
QList<bool> claimRows(const QStringList& rowNames, const QStringList& names);

// The order of two rows by their check boxes: ticked before clear, equal states equal.
int compareCheckStates(bool first, bool second);

// The user's password from field 3 of the record: "-none-" (letter case ignored) and the empty text
// mean no password, and so does a cipher text that deciphers to nothing. nullopt when the field is
// damaged: neither of those, nor a cipher text of UTF-8 text. A new password mends it.
std::optional<QString> storedPassword(const QString& field3);
// Field 3 for a password typed on the page.
QString passwordField(const QString& password);

// The password line: "No Password Set", "Password Damaged", or the password in clear or as one
// bullet a character.
QString passwordLineText(const std::optional<QString>& password, bool showInClear);

// The two fields of the new-password page compared as the administrator types.
struct PasswordEntries {
    bool match = false;         // the tick shows and "Set" is enabled
    bool showMismatch = false;  // "Passwords don't match"
};
PasswordEntries comparePasswordEntries(const QString& typed, const QString& other);

}  // namespace qmk
