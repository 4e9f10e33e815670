/*
 * Applies the rules around stored presets. It compares a preset's flags with the ticks on screen,
 * finds presets by flags or by name, turns a preset into ticks, renames a record and picks the
 * message that refuses a name. Records are handled as text split at kFlagSeparator, with the name
 * as the first field.
 */
#include "security/presets.h"

#include "platform/sharedread.h"
#include "platform/text.h"
#include "security/presetrecord.h"
#include "security/userrecord.h"
#include "store/settingsfile.h"

namespace qmk {

QString currentFlags(const QList<bool>& ticked)
{
    return writeFlags(ticked);
}

bool presetMatches(const QString& record, const QString& flags)
{
    const QString name = presetName(record);
    // A nameless preset would be "found" anywhere in the record; it is never proposed or ticked.
    if (name.isEmpty())
        return false;
    // The record from its first separator on must equal a separator followed by the shown flags.
    // For example, "Basic|-|t|-|f" against flags "t|-|f" compares "|-|t|-|f" with "|-|t|-|f". A
    // preset with more or fewer flags than are shown does not match.
    return textEquals(record.mid(name.size()), kFlagSeparator + flags);
}

QList<qsizetype> matchingPresets(const QStringList& presets, const QString& flags)
{
    QList<qsizetype> found;
    for (qsizetype i = 0; i < presets.size(); ++i)
        if (presetMatches(presets[i], flags))
            found.append(i);
    return found;
}

qsizetype findPreset(const QStringList& presets, const QString& name)
{
    for (qsizetype i = 0; i < presets.size(); ++i)
        if (textEquals(presetName(presets[i]), name))
            return i;
    return -1;
}

QList<bool> presetTicks(const QString& record, qsizetype rows)
{
    // The name, then a flag for each row; flags past the rows are never looked at, however many.
    const QStringList fields = firstFields(record, kFlagSeparator, rows + 1);
    QList<bool> ticks(rows, false);
    // The r + 1 bound stops at the flags the record has. With 3 rows and record "A|-|t|-|f", the
    // fields are "A", "t" and "f", so rows 0 and 1 take t and f and row 2 stays cleared.
    for (qsizetype r = 0; r < rows && r + 1 < fields.size(); ++r)
        ticks[r] = textEquals(fields[r + 1], QStringLiteral("t"));
    return ticks;
}

QString presetNameRefusal(const QString& name)
{
    // A name that splits back is accepted before any other check, so the length message is given
    // only for a name that nameSplitsBack refused.
    if (nameSplitsBack(NameField::Preset, name))
        return {};
    if (nameTooLong(name))
        return QStringLiteral("This Name Cannot Be Used\n\nA preset's name may hold at most %1 characters, and this "
                              "one holds %2. Please choose a shorter name.")
            .arg(countText(kSettingsMaxNameLength), countText(name.size()));
    // Any refusal that is not about length is put down to the separators.
    return QStringLiteral("This Name Cannot Be Used\n\nA preset stored under this name would not read back as it was "
                          "saved: the settings file puts \"|-|\" between a preset's "
                          "name and its permissions and \"//\\\\\" between presets, and this name holds or "
                          "completes one of them. Please choose another name.");
}

QString tooManyPresetsMessage()
{
    return QStringLiteral("Too Many Presets\n\nThere can be no more than %1 presets. Please update an existing "
                          "preset, or delete one under Edit Presets, before saving a new one.")
        .arg(kMaxPresets);
}

QString renamedPreset(const QString& record, const QString& name)
{
    const qsizetype cut = record.indexOf(kFlagSeparator);
    // The record is cut at its first separator and everything after it is kept. Renaming
    // "Old|-|t|-|f" to "New" gives "New|-|t|-|f", and a record with no separator gives "New"
    // followed by a trailing separator.
    return name + kFlagSeparator + (cut < 0 ? QString() : record.mid(cut + kFlagSeparator.size()));
}

QString presetRenameRefusal(const QString& name)
{
    // A nameless preset could be neither chosen from the menu nor told apart there.
    if (name.isEmpty())
        return QStringLiteral("This Name Cannot Be Used\n\nA preset needs a name. Please type one.");
    return presetNameRefusal(name);
}

}  // namespace qmk
