#pragma once

// The rules around the preset list: which presets equal the permissions shown, finding one by name,
// the names that can be stored, and the records the Edit Presets sheet writes back.

#include <QList>
#include <QString>
#include <QStringList>

namespace qmk {

// The settings store does not trust a presets record of more fields than this (it falls back to
// the two defaults), so no more may ever be added.
inline constexpr qsizetype kMaxPresets = 50;

// The permission list's ticks as a preset stores them: "t" or "f" per row, joined by "|-|".
QString currentFlags(const QList<bool>& ticked);

// A preset equals the permissions shown when, with its name taken away, it holds exactly the shown
// flags: as many as the list has rows, each the same (letter case ignored). A preset without a name
// never matches.
bool presetMatches(const QString& record, const QString& flags);
// Indexes of every matching preset, lowest first.
QList<qsizetype> matchingPresets(const QStringList& presets, const QString& flags);

// The first preset whose name equals `name`, letter case ignored; -1 when none does.
qsizetype findPreset(const QStringList& presets, const QString& name);

// What a preset applied to a list of `rows` rows ticks: row r follows the preset's flag for r ("t"
// in either case ticks it); rows the preset has no flag for are cleared.
QList<bool> presetTicks(const QString& record, qsizetype rows);

// Why a name cannot be stored (its preset would not split back from the settings file under that
// name, or it is too long, see nameSplitsBack), as a message box text; empty when it can.
QString presetNameRefusal(const QString& name);
// The message box text that refuses a preset beyond the last one the settings file keeps.
QString tooManyPresetsMessage();

// The record of a preset renamed to `name`: the new name, "|-|", then all that followed the old
// record's first "|-|" (nothing when it held none).
QString renamedPreset(const QString& record, const QString& name);

// Why a preset cannot be renamed to `name` (it is empty, or cannot be stored), as a message box
// text; empty when it can. Another preset's name is allowed: the first of a name is the one found.
QString presetRenameRefusal(const QString& name);

}  // namespace qmk
