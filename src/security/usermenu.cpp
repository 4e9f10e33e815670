// Presets, the user context menu and the transfer of one user's settings through the clipboard, on
// the User Permissions page.

#include "app/menus.h"
#include "mainwindow/actionbar.h"
#include "mainwindow/sweetbutton.h"
#include "mainwindow/winmain.h"
#include "platform/error.h"
#include "platform/listbox.h"
#include "platform/services.h"
#include "platform/sheet.h"
#include "platform/timer.h"
#include "security/copylistbox.h"
#include "security/presetrecord.h"
#include "security/presets.h"
#include "security/presetsheets.h"
#include "security/userrecord.h"
#include "security/usersettingspayload.h"
#include "store/libraries.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>

#include <memory>

namespace {

constexpr int kCheckColumn = 1;

}  // namespace

void winMain::bindUserMenu()
{
    connect(Bar, &ActionBar::ActionButtonAction, this,
            qmk::guard(QStringLiteral("winMain.Bar_ActionButtonAction"), [this] { Bar_ActionButtonAction(); }));
    connect(btnPresets, &SweetButton::MouseClicked, this,
            qmk::guard(QStringLiteral("winMain.btnPresets_MouseClicked"), [this] { btnPresets_MouseClicked(); }));
    connect(tmrUserPopup, &qmk::Timer::action, this,
            qmk::guard(QStringLiteral("winMain.tmrUserPopup_Action"), [this] { tmrUserPopup_Action(); }));
    qmk::app::bindMenuHandler(this, QStringLiteral("FileSavePreset"), [this] { return _FileSavePreset_Action(); });
    qmk::app::bindMenuHandler(this, QStringLiteral("EditPaste"), [this] { return _EditPaste_Action(); });
    Bar_Open();
    btnPresets_Open();
}

void winMain::Bar_Open()
{
    Bar->bgColor = QColor(0x76, 0x76, 0x76);
    Bar->separatorColor = QColor(0x61, 0x61, 0x65);
    Bar->hasActionMenu = true;
    Bar->update();
}

void winMain::btnPresets_Open()
{
    btnPresets->outlineColor = QColor(0x6F, 0xBA, 0xE0);
    btnPresets->bgColor = QColor(0x00, 0x77, 0xFF);
    btnPresets->clickColor = QColor(0x00, 0x20, 0xFF);
    btnPresets->alwaysDrawBG = true;
    btnPresets->update();
}

void winMain::Bar_ActionButtonAction()
{
    showPopup(0, 0);
}

void winMain::btnPresets_MouseClicked()
{
    // Just below the button's lower left corner.
    const QPoint at = btnPresets->mapToGlobal(QPoint(0, 24));
    showPopup(at.x(), at.y());
}

void winMain::tmrUserPopup_Action()
{
    showPopup(0, 0);
}

// ---- Presets

QString winMain::shownPermissionFlags() const
{
    QList<bool> ticked;
    for (int row = 0; row < boxPermissions->rowCount(); ++row)
        ticked.append(boxPermissions->cellCheck(row, kCheckColumn));
    return qmk::currentFlags(ticked);
}

void winMain::showPopup(int x, int y)
{
    if (boxUsers->listIndex() < 0 || !userLoaded)
        return;

    // Every item is known by what it does, never by its text: a preset may carry any name.
    enum class Act { None, Copy, Paste, Save, Edit, Preset };
    struct Entry {
        Act act;
        qsizetype preset = -1;
    };
    QList<qmk::MenuItem> items;
    QList<Entry> entries;
    auto add = [&](const qmk::MenuItem& item, Entry entry) {
        items.append(item);
        entries.append(entry);
    };
    add({QStringLiteral("Copy User Settings")}, {Act::Copy});
    if (clipboardHoldsUserSettings())
        add({QStringLiteral("Paste User Settings")}, {Act::Paste});
    add(qmk::MenuItem::line(), {Act::None});
    add({QStringLiteral("Save Preset...")}, {Act::Save});
    add({QStringLiteral("Edit Presets...")}, {Act::Edit});

    QString proposed;
    if (!Libraries::presets.isEmpty()) {
        add(qmk::MenuItem::line(), {Act::None});
        add({QStringLiteral("Set This User to a Preset"), false}, {Act::None});
        const QString flags = shownPermissionFlags();
        for (qsizetype i = 0; i < Libraries::presets.size(); ++i) {
            const QString name = qmk::presetName(Libraries::presets[i]);
            const bool matches = qmk::presetMatches(Libraries::presets[i], flags);
            if (matches)
                proposed = name;
            // A name's "&" is shown as typed, not taken as an access key.
            add({QString(name).replace(u'&', QStringLiteral("&&")), true, matches}, {Act::Preset, i});
        }
    }

    const QPoint at = x != 0 && y != 0 ? QPoint(x, y) : QPoint();
    QPointer<winMain> self(this);
    const int chosen = qmk::dialogs().popupMenu(items, at, this);
    if (!self || chosen < 0 || chosen >= entries.size())
        return;
    const Entry entry = entries[chosen];
    switch (entry.act) {
    case Act::Copy:
        copyUserSettings();
        break;
    case Act::Paste:
        pasteUserSettings();
        break;
    case Act::Save:
        savePreset(proposed);
        break;
    case Act::Edit:
        editPreset();
        break;
    case Act::Preset:
        applyPreset(entry.preset);
        break;
    case Act::None:
        break;
    }
}

void winMain::savePreset(const QString& proposedName)
{
    QPointer<winMain> self(this);
    QPointer<winSavePreset> sheet = new winSavePreset(this);
    sheet->fldName->setText(proposedName);
    sheet->fldName->selectAll();
    qmk::showSheet(sheet, this);
    // A lockdown, or a sign-in to another folder, may have closed the window (and the sheet with it)
    // while the sheet waited: the presets in memory are then another folder's.
    if (!self || !sheet)
        return;
    const std::unique_ptr<winSavePreset> closing(sheet.data());
    if (!sheet->doIt)
        return;
    const QString record = sheet->fldName->text() + qmk::kFlagSeparator + shownPermissionFlags();
    const QStringList previous = Libraries::presets;
    if (!sheet->makeNew && sheet->updateIndex >= 0 && sheet->updateIndex < Libraries::presets.size())
        Libraries::presets[sheet->updateIndex] = record;
    else if (Libraries::presets.size() < qmk::kMaxPresets)
        Libraries::presets.append(record);
    // Stored now: kept only in memory it would be lost to a change of data folder.
    Libraries::saveChange([&previous] { Libraries::presets = previous; });
}

void winMain::loadToPreset(const QString& name)
{
    applyPreset(qmk::findPreset(Libraries::presets, name));
}

void winMain::applyPreset(qsizetype index)
{
    if (index >= 0 && index < Libraries::presets.size()) {
        const QList<bool> ticks = qmk::presetTicks(Libraries::presets[index], boxPermissions->rowCount());
        for (int row = 0; row < boxPermissions->rowCount(); ++row)
            boxPermissions->setCellCheck(row, kCheckColumn, ticks[row]);
    }
    saveUser();
    updateCheckAllBox();
}

void winMain::editPreset()
{
    QPointer<winMain> self(this);
    const QStringList previous = Libraries::presets;
    winEditPresets* sheet = winEditPresets::instance();
    bool applied = false;
    connect(sheet, &QDialog::accepted, this, [&applied] { applied = true; });
    qmk::showSheet(sheet, this);
    // The sheet is gone once its wait ends; the window may be gone too (see savePreset).
    if (!self)
        return;
    // OK has rebuilt the presets; they are stored now, as a saved preset is.
    if (applied)
        Libraries::saveChange([&previous] { Libraries::presets = previous; });
}

bool winMain::_FileSavePreset_Action()
{
    // A user whose record could not be shown leaves the previous user's ticks on the list.
    if (boxUsers->listIndex() < 0 || !userLoaded)
        return false;
    const QList<qsizetype> matches = qmk::matchingPresets(Libraries::presets, shownPermissionFlags());
    savePreset(matches.isEmpty() ? QString() : qmk::presetName(Libraries::presets[matches.first()]));
    return false;
}

// ---- Copy and paste

void winMain::copyUserSettings()
{
    const int row = boxUsers->listIndex();
    if (row < 0)
        return;
    auto* data = new QMimeData;
    data->setData(qmk::kUserSettingsMimeType, qmk::userSettingsPayload(boxUsers->rowTag(row).toString()));
    QApplication::clipboard()->setMimeData(data);
}

void winMain::pasteUserSettings()
{
    const int row = boxUsers->listIndex();
    if (row < 0)
        return;
    if (clipboardHoldsUserSettings()) {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        const std::optional<QString> record =
            qmk::pastedUserRecord(data ? data->data(qmk::kUserSettingsMimeType) : QByteArray(),
                                  boxUsers->cell(row, 0), boxUsers->rowTag(row).toString());
        if (!record)
            return;
        // Shown as pasted, then stored from the lists like any change: a write that fails puts the
        // user's own record back, not the pasted one.
        const QVariant own = boxUsers->rowTag(row);
        boxUsers->setRowTag(row, *record);
        loadUser();
        const QString shown = shownUserRecord(row);
        boxUsers->setRowTag(row, own);
        storeUserRecord(row, shown);
    } else {
        loadUser();
        saveUser();
    }
    updateCheckAllBox();
}

bool winMain::_EditPaste_Action()
{
    // A text field pastes text into itself.
    if (qmk::app::focusedTextField())
        return false;
    if (clipboardHoldsUserSettings())
        pasteUserSettings();
    return false;
}
