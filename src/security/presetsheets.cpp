/*
 * Provides the two sheets that handle the preset list in Libraries::presets. winSavePreset asks
 * for a name and refuses one that cannot be stored. It asks before updating a preset of the same
 * name and refuses a new one past kMaxPresets, then leaves its answer in makeNew, updateIndex and
 * doIt and closes with accept or reject. winEditPresets is reached through instance(); it lists
 * each preset's name with the whole record kept as the row's tag, lets rows be renamed, reordered
 * and deleted, and writes Libraries::presets back only when OK is pressed. Both sheets check after
 * each alert whether they still exist.
 */
#include "security/presetsheets.h"

#include "mainwindow/actionbar.h"
#include "mainwindow/pagekit.h"
#include "platform/anchoredlayout.h"
#include "platform/error.h"
#include "platform/listbox.h"
#include "platform/services.h"
#include "security/presetrecord.h"
#include "security/presets.h"
#include "store/libraries.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

namespace {

using qmk::pagekit::named;

QPushButton* pushButton(QWidget* parent, const char* name, const QString& caption)
{
    auto* b = named(new QPushButton(caption, parent), name);
    // With auto-default off, a button does not become the default just by taking focus, so Return
    // goes only to the one button each sheet makes the default.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// ---- Save Preset

winSavePreset::winSavePreset(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("winSavePreset"));
    setWindowTitle(QStringLiteral("Save Preset"));
    setFixedSize(362, 92);

    StaticText1 = named(new QLabel(QStringLiteral("Preset Name:"), this), "StaticText1");
    StaticText1->setTextFormat(Qt::PlainText);
    fldName = named(new QLineEdit(this), "fldName");
    btnSave = pushButton(this, "btnSave", QStringLiteral("Save"));
    btnSave->setDefault(true);
    // Stays disabled until the name field holds text; fldName_TextChange keeps it in step.
    btnSave->setEnabled(false);
    PushButton2 = pushButton(this, "PushButton2", QStringLiteral("Cancel"));

    using enum qmk::Anchor;
    auto* layout = new qmk::AnchoredLayout(this, QSize(362, 92));
    layout->add({
        {StaticText1, nullptr, -1, {12, 19, 88, 20}, Left | Top},
        {fldName, nullptr, -1, {102, 18, 240, 22}, Left | Top},
        {btnSave, nullptr, -1, {228, 52, 114, 20}, Left | Top},
        {PushButton2, nullptr, -1, {136, 52, 80, 20}, Left | Top},
    });
    layout->relayout();
    setTabOrder(fldName, btnSave);
    setTabOrder(btnSave, PushButton2);

    connect(fldName, &QLineEdit::textChanged, this,
            qmk::guard(QStringLiteral("winSavePreset.fldName_TextChange"), [this] { fldName_TextChange(); }));
    connect(btnSave, &QPushButton::clicked, this,
            qmk::guard(QStringLiteral("winSavePreset.btnSave_Action"), [this] { btnSave_Action(); }));
    connect(PushButton2, &QPushButton::clicked, this,
            qmk::guard(QStringLiteral("winSavePreset.PushButton2_Action"), [this] { PushButton2_Action(); }));
}

void winSavePreset::fldName_TextChange()
{
    btnSave->setEnabled(!fldName->text().isEmpty());
}

void winSavePreset::btnSave_Action()
{
    const QString name = fldName->text();
    // A separator in the name would shift the preset's flags, or split it in two when read back.
    if (const QString refusal = qmk::presetNameRefusal(name); !refusal.isEmpty()) {
        qmk::dialogs().beep();
        qmk::dialogs().messageBox(refusal, this);
        backToName();
        return;
    }
    // The existing-name case is handled before the count limit, so an existing preset can still be
    // updated when the list already holds kMaxPresets.
    const qsizetype existing = qmk::findPreset(Libraries::presets, name);
    if (existing >= 0) {
        qmk::dialogs().beep();
        qmk::AlertSpec spec;
        spec.message = QStringLiteral("This Preset Already Exists");
        spec.explanation = QStringLiteral("Would you like to update the existing preset with these new settings?");
        spec.buttons = {QStringLiteral("&Update Preset"), QStringLiteral("Cancel")};
        spec.cancelButton = 1;
        QPointer<winSavePreset> self(this);
        const int answer = qmk::dialogs().alert(spec, this);
        // The alert waits in its own loop, in which a lockdown may have closed the window and this sheet.
        if (!self)
            return;
        // Button 0 is "Update Preset"; any other answer goes back to the name field.
        if (answer != 0) {
            backToName();
            return;
        }
        // The sheet stores nothing itself; it records that the preset at updateIndex is to be
        // replaced, then closes.
        makeNew = false;
        updateIndex = existing;
        doIt = true;
        accept();
        return;
    }
    // The settings store reads a presets record of more than this as damaged and falls back to the
    // two defaults, so one more would cost every preset at the next start.
    if (Libraries::presets.size() >= qmk::kMaxPresets) {
        qmk::dialogs().beep();
        qmk::dialogs().messageBox(qmk::tooManyPresetsMessage(), this);
        backToName();
        return;
    }
    // A new preset is wanted; updateIndex is not set on this path.
    makeNew = true;
    doIt = true;
    accept();
}

void winSavePreset::backToName()
{
    // The keys go back to the sheet, so that the name can be changed or the sheet cancelled.
    activateWindow();
    fldName->setFocus();
}

void winSavePreset::PushButton2_Action()
{
    // doIt is false, which records that nothing is to be stored.
    doIt = false;
    reject();
}

// ---- Edit Presets

winEditPresets* winEditPresets::instance()
{
    // Created on the first call. Later calls return the same sheet for as long as instance_ holds
    // it.
    if (!instance_)
        instance_ = new winEditPresets;
    return instance_;
}

winEditPresets* winEditPresets::existing()
{
    // Unlike instance(), this never creates the sheet; it returns instance_ as it stands, which
    // may be null.
    return instance_;
}

winEditPresets::winEditPresets()
{
    // The sheet deletes itself once it closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("winEditPresets"));
    setWindowTitle(QStringLiteral("Untitled"));
    resize(kDesignWidth, kDesignHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    setSizeGripEnabled(true);

    boxPresets = named(new qmk::ListBox(this), "boxPresets");
    boxPresets->setHasHeading(false);
    boxPresets->setDefaultRowHeight(22);
    // Several rows can be selected for one deletion. Rows can also be dragged, which changes the
    // order savePresets writes.
    boxPresets->setMultipleSelection(true);
    boxPresets->setRowsDraggable(true);
    boxPresets->setAttribute(Qt::WA_MacShowFocusRect, false);
    Bar = named(new ActionBar(this), "Bar");
    // The bar starts with no buttons; Bar_Open turns the remove button on once the sheet is built.
    Bar->hasAddButton = false;
    Bar->hasRemoveButton = false;
    Bar->hasActionMenu = false;
    Bar->bgColor = QColor(0x00, 0x00, 0x00);
    Bar->separatorColor = QColor(0xBE, 0xBD, 0xBD);
    Bar->setFocusPolicy(Qt::NoFocus);
    PushButton1 = pushButton(this, "PushButton1", QStringLiteral("OK"));
    PushButton1->setDefault(true);
    PushButton2 = pushButton(this, "PushButton2", QStringLiteral("Cancel"));

    using enum qmk::Anchor;
    // The list grows with the sheet in both directions, the bar stretches across the bottom, and
    // the two buttons stay at the bottom right.
    auto* layout = new qmk::AnchoredLayout(this, QSize(kDesignWidth, kDesignHeight));
    layout->add({
        {boxPresets, nullptr, -1, {11, 14, 326, 201}, Left | Top | Right | Bottom},
        {Bar, nullptr, -1, {11, 214, 326, 22}, Left | Right | Bottom},
        {PushButton1, nullptr, -1, {209, 248, 128, 20}, Right | Bottom},
        {PushButton2, nullptr, -1, {117, 248, 80, 20}, Right | Bottom},
    });
    layout->relayout();
    setTabOrder(boxPresets, PushButton2);
    setTabOrder(PushButton2, PushButton1);

    boxPresets->onCellBackgroundPaint([this](QPainter& g, const QRect& area, int row, int column) {
        return boxPresets_CellBackgroundPaint(g, area, row, column);
    });
    boxPresets->onKeyDown([this](int key, const QString& text) { return boxPresets_KeyDown(key, text); });
    boxPresets->onCellTextEdit(
        [this](int row, int column, const QString& text) { return boxPresets_CellTextEdit(row, column, text); });
    connect(boxPresets, &qmk::ListBox::doubleClick, this,
            qmk::guard(QStringLiteral("winEditPresets.boxPresets_DoubleClick"), [this] { boxPresets_DoubleClick(); }));
    connect(Bar, &ActionBar::RemoveButtonPressed, this,
            qmk::guard(QStringLiteral("winEditPresets.Bar_RemoveButtonPressed"), [this] { Bar_RemoveButtonPressed(); }));
    connect(PushButton1, &QPushButton::clicked, this,
            qmk::guard(QStringLiteral("winEditPresets.PushButton1_Action"), [this] { PushButton1_Action(); }));
    connect(PushButton2, &QPushButton::clicked, this,
            qmk::guard(QStringLiteral("winEditPresets.PushButton2_Action"), [this] { PushButton2_Action(); }));

    // The list is filled only after the handlers are connected.
    boxPresets_Open();
    Bar_Open();
}

bool winEditPresets::boxPresets_CellBackgroundPaint(QPainter& g, const QRect& area, int row, int)
{
    // The same light shade in either appearance.
    if (row % 2 == 0)
        g.fillRect(area, QColor(0xF5, 0xF5, 0xF5));
    return false;
}

void winEditPresets::boxPresets_Open()
{
    std::vector<qmk::ListRow> rows;
    for (const QString& record : Libraries::presets) {
        qmk::ListRow row = qmk::ListRow::fromTexts({qmk::presetName(record)});
        // The tag keeps the whole record, so savePresets can take the flags from it while the name
        // comes from the row's text, which may have been edited.
        row.cells[0].tag = record;
        rows.push_back(std::move(row));
    }
    boxPresets->addRows(std::move(rows));
}

bool winEditPresets::boxPresets_KeyDown(int key, const QString& text)
{
    // Acts only when a row is selected and the key is Backspace or its text is the backspace
    // character. Any other key, or no selection, is passed on by returning false.
    if (boxPresets->listIndex() < 0 || (key != Qt::Key_Backspace && text != QStringLiteral("\b")))
        return false;
    deletePreset();
    // Taken: the confirmation's own loop may have closed this sheet and its list with it.
    return true;
}

void winEditPresets::boxPresets_DoubleClick()
{
    const int row = boxPresets->listIndex();
    // A row of -1 means nothing is selected, and then no cell is edited.
    if (row >= 0)
        boxPresets->editCell(row, 0);
}

bool winEditPresets::boxPresets_CellTextEdit(int, int, const QString& text)
{
    // An empty name, or one holding a separator, could not be chosen or stored whole: the row keeps
    // its name. A name another preset has is taken as typed.
    const QString refusal = qmk::presetRenameRefusal(text);
    if (refusal.isEmpty())
        return true;
    qmk::dialogs().beep();
    // Once the editor has closed: a message box's own loop inside the edit's end would end it again.
    QTimer::singleShot(0, this, qmk::guard(QStringLiteral("winEditPresets.boxPresets_CellTextEdit"),
                                           [this, refusal] { qmk::dialogs().messageBox(refusal, this); }));
    // Returning false keeps the row's previous name.
    return false;
}

void winEditPresets::Bar_Open()
{
    Bar->hasRemoveButton = true;
    // Redrawn so that the newly enabled remove button appears.
    Bar->update();
}

void winEditPresets::Bar_RemoveButtonPressed()
{
    deletePreset();
}

void winEditPresets::PushButton1_Action()
{
    // The list is written back before the sheet closes. Cancel writes nothing, so any renames,
    // moves and deletions made since opening are dropped.
    savePresets();
    accept();
}

void winEditPresets::PushButton2_Action()
{
    reject();
}

void winEditPresets::savePresets()
{
    QStringList presets;
    for (int row = 0; row < boxPresets->rowCount(); ++row)
        presets.append(qmk::renamedPreset(boxPresets->cellTag(row, 0).toString(), boxPresets->cell(row, 0)));
    // The whole list is replaced in one step.
    Libraries::presets = presets;
}

void winEditPresets::deletePreset()
{
    qmk::AlertSpec spec;
    spec.message = QStringLiteral("Are you sure you want to delete the selected Presets?");
    spec.explanation = QStringLiteral("This cannot be undone.");
    spec.buttons = {QStringLiteral("&Delete"), QStringLiteral("Cancel")};
    spec.cancelButton = 1;
    qmk::dialogs().beep();
    QPointer<winEditPresets> self(this);
    // Button 0 is "Delete". The alert's own loop may have closed the sheet, and self is checked
    // for that.
    const int answer = qmk::dialogs().alert(spec, this);
    if (!self || answer != 0)
        return;
    // The selection is read after the alert, so the rows selected once it closes are the ones
    // removed. Only the sheet's list changes here; Libraries::presets waits for OK.
    const std::vector<int> selected = boxPresets->selectedRows();
    // Rows are removed from the last listed index back to the first, so each removal leaves the
    // rows still to go in place. When selectedRows lists rows 1 and 3 in that order, row 3 goes
    // first and row 1 is still row 1 when it is removed.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it)
        boxPresets->removeRow(*it);
}
