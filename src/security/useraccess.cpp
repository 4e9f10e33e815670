// The selected user's access: the permission, client and report tabs of the User Permissions page,
// filled from the user's record and stored back into it at every change the administrator makes.

#include "mainwindow/winmain.h"
#include "platform/error.h"
#include "platform/listbox.h"
#include "platform/text.h"
#include "security/copylistbox.h"
#include "security/permissions.h"
#include "security/useraccessrules.h"
#include "security/userrecord.h"
#include "store/libraries.h"
#include "store/rowcolours.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QPainter>

#include <optional>

namespace {

// Columns of the client list.
constexpr int kDisableColumn = 1;
constexpr int kReadOnlyColumn = 2;
// The check column of the permission and report lists.
constexpr int kCheckColumn = 1;

QStringList columnTexts(const qmk::ListBox* list, int column)
{
    QStringList texts;
    texts.reserve(list->rowCount());
    for (int row = 0; row < list->rowCount(); ++row)
        texts.append(list->cell(row, column));
    return texts;
}

QList<bool> columnChecks(const qmk::ListBox* list, int column)
{
    QList<bool> checks;
    checks.reserve(list->rowCount());
    for (int row = 0; row < list->rowCount(); ++row)
        checks.append(list->cellCheck(row, column));
    return checks;
}

void setColumnChecks(qmk::ListBox* list, int column, const QList<bool>& checks)
{
    for (int row = 0; row < list->rowCount(); ++row)
        list->setCellCheck(row, column, checks.value(row));
}

// A disabled check box is a client whose name cannot be stored: no "All" box ticks it.
void setWholeColumn(qmk::ListBox* list, int column, bool checked)
{
    for (int row = 0; row < list->rowCount(); ++row)
        if (list->cellCheckEnabled(row, column))
            list->setCellCheck(row, column, checked);
}

// The names of the rows ticked in a column, in the list's current order. A name whose check box is
// disabled is never written, whatever set it: it would break the record it went into.
QStringList tickedNames(const qmk::ListBox* list, int column)
{
    QStringList names;
    for (int row = 0; row < list->rowCount(); ++row)
        if (list->cellCheck(row, column) && list->cellCheckEnabled(row, column))
            names.append(list->cell(row, 0));
    return names;
}

// Toggles the check box of the row under a double-click. False when there was no row or no check
// box there that the user may change, so that nothing needs saving.
bool toggleSelectedCell(qmk::ListBox* list, int column)
{
    const int row = list->listIndex();
    if (row < 0 || column < 0 || column >= list->columnCount() ||
        list->listModel()->effectiveType(row, column) != qmk::CellType::CheckBox ||
        !list->cellCheckEnabled(row, column))
        return false;
    list->setCellCheck(row, column, !list->cellCheck(row, column));
    return true;
}

// The client and report "All" boxes are not set by the program: one whose change could not be saved
// is put back with the rows, quietly, so that putting it back does not act again. A failure told in
// the window's words raises nothing: `undone` tells it.
template <typename F>
void revertBoxOnFailure(QCheckBox* box, bool& undone, F&& change)
{
    auto putBack = [box] {
        const QSignalBlocker quiet(box);
        box->setChecked(!box->isChecked());
    };
    undone = false;
    try {
        change();
    } catch (...) {
        putBack();
        throw;
    }
    if (undone)
        putBack();
}

// Every other row, the first included, on the alternate row colour; the list then draws the cell.
bool paintAlternateRow(QPainter& g, const QRect& area, int row)
{
    if (row % 2 == 0)
        g.fillRect(area, Libraries::getAlternateRowColor());
    return false;
}

bool compareCheckColumn(const qmk::ListBox* list, int row1, int row2, int column, int& result)
{
    if (column < 1 || column >= list->columnCount())
        return false;
    result = qmk::compareCheckStates(list->cellCheck(row1, column), list->cellCheck(row2, column));
    return true;
}

}  // namespace

void winMain::bindUserAccess()
{
    using qmk::guard;
    for (qmk::ListBox* list : {boxPermissions, boxClients, boxReports})
        list->onCellBackgroundPaint(
            [](QPainter& g, const QRect& area, int row, int) { return paintAlternateRow(g, area, row); });

    connect(boxPermissions, &qmk::ListBox::cellAction, this,
            guard(QStringLiteral("winMain.boxPermissions_CellAction"),
                  [this](int row, int column) { boxPermissions_CellAction(row, column); }));
    connect(boxPermissions, &qmk::ListBox::doubleClick, this,
            guard(QStringLiteral("winMain.boxPermissions_DoubleClick"), [this] { boxPermissions_DoubleClick(); }));
    boxPermissions->onMouseDown(
        [this](int x, int y, Qt::MouseButton button) { return boxPermissions_MouseDown(x, y, button); });
    connect(btnCheckAllPermissions, &QCheckBox::stateChanged, this,
            guard(QStringLiteral("winMain.btnCheckAllPermissions_Action"), [this](int) { btnCheckAllPermissions_Action(); }));

    boxClients->onCellClick([this](int row, int column, int x, int y) { return boxClients_CellClick(row, column, x, y); });
    connect(boxClients, &qmk::ListBox::cellAction, this,
            guard(QStringLiteral("winMain.boxClients_CellAction"),
                  [this](int row, int column) { boxClients_CellAction(row, column); }));
    connect(boxClients, &qmk::ListBox::doubleClick, this,
            guard(QStringLiteral("winMain.boxClients_DoubleClick"), [this] { boxClients_DoubleClick(); }));
    boxClients->onCompareRows(
        [this](int row1, int row2, int column, int& result) { return boxClients_CompareRows(row1, row2, column, result); });
    connect(btnCheckAllNA, &QCheckBox::stateChanged, this,
            guard(QStringLiteral("winMain.btnCheckAllNA_Action"), [this](int) { btnCheckAllNA_Action(); }));
    connect(btnCheckAllRO, &QCheckBox::stateChanged, this,
            guard(QStringLiteral("winMain.btnCheckAllRO_Action"), [this](int) { btnCheckAllRO_Action(); }));

    connect(boxReports, &qmk::ListBox::cellAction, this,
            guard(QStringLiteral("winMain.boxReports_CellAction"),
                  [this](int row, int column) { boxReports_CellAction(row, column); }));
    connect(boxReports, &qmk::ListBox::doubleClick, this,
            guard(QStringLiteral("winMain.boxReports_DoubleClick"), [this] { boxReports_DoubleClick(); }));
    boxReports->onCompareRows(
        [this](int row1, int row2, int column, int& result) { return boxReports_CompareRows(row1, row2, column, result); });
    connect(btnCheckAllRO1, &QCheckBox::stateChanged, this,
            guard(QStringLiteral("winMain.btnCheckAllRO1_Action"), [this](int) { btnCheckAllRO1_Action(); }));
}

// ---- Record to lists and back

void winMain::loadUser()
{
    const int selected = boxUsers->listIndex();
    if (selected < 0)
        return;
    userLoaded = false;
    // Everything is worked out before the first cell changes: a record that cannot be shown leaves
    // the page as it was rather than half this user's and half the previous one's.
    const qmk::UserRecord record = qmk::UserRecord::parse(boxUsers->rowTag(selected).toString());
    // A damaged password is no reason to keep the user from being shown: a new one mends the record.
    const std::optional<QString> password = qmk::storedPassword(record.password);
    const QList<bool> permissions = qmk::readFlags(record.flags, boxPermissions->rowCount());
    const QStringList clients = columnTexts(boxClients, 0);
    const QList<bool> readOnly = qmk::claimRows(clients, record.readOnlyClients);
    const QList<bool> disabled = qmk::claimRows(clients, record.disabledClients);
    const QList<bool> reports =
        qmk::claimRows(columnTexts(boxReports, 0), qmk::currentReportNames(record.disabledReports));

    setColumnChecks(boxPermissions, kCheckColumn, permissions);
    setColumnChecks(boxClients, kReadOnlyColumn, readOnly);
    setColumnChecks(boxClients, kDisableColumn, disabled);
    setColumnChecks(boxReports, kCheckColumn, reports);
    showPasswordState(password);
    // Last, so that a sort by a check column takes the new ticks into account.
    boxClients->sort();
    userLoaded = true;
    if (!password)
        tellDamagedPassword(record.name);
}

void winMain::saveUser()
{
    const int selected = boxUsers->listIndex();
    if (selected < 0 || !userLoaded)
        return;
    storeUserRecord(selected, shownUserRecord(selected));
}

void winMain::saveUserIfBehind()
{
    const int selected = boxUsers->listIndex();
    if (selected < 0 || !userLoaded || !userChanged)
        return;
    // Old report names, a short flag list, "T" flags, a client that is gone: what the record would
    // become is written now. A record already current is left alone, and so is the file.
    const QString record = shownUserRecord(selected);
    if (record != boxUsers->rowTag(selected).toString())
        storeUserRecord(selected, record);
}

QString winMain::shownUserRecord(int selected) const
{
    const qmk::UserRecord previous = qmk::UserRecord::parse(boxUsers->rowTag(selected).toString());
    qmk::UserRecord record;
    record.name = boxUsers->cell(selected, 0);
    record.flags = qmk::writeFlags(columnChecks(boxPermissions, kCheckColumn));
    record.password = previous.password;
    if (clientListRead) {
        record.readOnlyClients = tickedNames(boxClients, kReadOnlyColumn);
        record.disabledClients = tickedNames(boxClients, kDisableColumn);
    } else {
        // No client list to show them on: an empty list must not lift every client restriction.
        record.readOnlyClients = previous.readOnlyClients;
        record.disabledClients = previous.disabledClients;
    }
    record.disabledReports = tickedNames(boxReports, kCheckColumn);
    return record.toText();
}

void winMain::storeUserRecord(int selected, const QString& record)
{
    const QVariant previousTag = boxUsers->rowTag(selected);
    const QStringList previousUsers = Libraries::users;
    boxUsers->setRowTag(selected, record);
    rebuildUsers();
    Libraries::saveChange([&] {
        userRecordUndone = true;
        boxUsers->setRowTag(selected, previousTag);
        Libraries::users = previousUsers;
        // The ticks go back to what the file holds.
        loadUser();
        updateCheckAllBox();
    });
}

void winMain::updateCheckAllBox()
{
    const QList<bool> checks = columnChecks(boxPermissions, kCheckColumn);
    Qt::CheckState state = Qt::Unchecked;
    if (!checks.isEmpty() && !checks.contains(false))
        state = Qt::Checked;
    else if (checks.contains(true))
        state = Qt::PartiallyChecked;
    notUserClicked = true;
    btnCheckAllPermissions->setCheckState(state);
    notUserClicked = false;
}

// ---- General tab

void winMain::boxPermissions_CellAction(int, int)
{
    updateCheckAllBox();
    if (boxUsers->listIndex() >= 0)
        saveUser();
}

void winMain::boxPermissions_DoubleClick()
{
    // The "All" box is left as it is until the next tick or selection.
    if (toggleSelectedCell(boxPermissions, kCheckColumn))
        saveUser();
}

bool winMain::boxPermissions_MouseDown(int, int, Qt::MouseButton button)
{
    if (button == Qt::RightButton && boxUsers->listIndex() >= 0)
        showPopup(0, 0);
    return false;
}

void winMain::btnCheckAllPermissions_Action()
{
    // The box only follows the rows here: selecting a user must not write the settings file.
    if (notUserClicked)
        return;
    setWholeColumn(boxPermissions, kCheckColumn, btnCheckAllPermissions->checkState() == Qt::Checked);
    if (userChanged)
        saveUser();
}

// ---- Clients tab

bool winMain::boxClients_CellClick(int, int column, int, int)
{
    clickedCol = column;
    return false;
}

void winMain::boxClients_CellAction(int, int)
{
    saveUser();
}

void winMain::boxClients_DoubleClick()
{
    if ((clickedCol == kDisableColumn || clickedCol == kReadOnlyColumn) &&
        toggleSelectedCell(boxClients, static_cast<int>(clickedCol)))
        saveUser();
}

bool winMain::boxClients_CompareRows(int row1, int row2, int column, int& result)
{
    return compareCheckColumn(boxClients, row1, row2, column, result);
}

void winMain::btnCheckAllNA_Action()
{
    if (!clientListRead)
        return;
    revertBoxOnFailure(btnCheckAllNA, userRecordUndone, [this] {
        setWholeColumn(boxClients, kDisableColumn, btnCheckAllNA->isChecked());
        saveUser();
    });
}

void winMain::btnCheckAllRO_Action()
{
    if (!clientListRead)
        return;
    revertBoxOnFailure(btnCheckAllRO, userRecordUndone, [this] {
        setWholeColumn(boxClients, kReadOnlyColumn, btnCheckAllRO->isChecked());
        saveUser();
    });
}

// ---- Reports tab

void winMain::boxReports_Open()
{
    boxReports->setColumnType(kCheckColumn, qmk::CellType::CheckBox);
    std::vector<qmk::ListRow> rows;
    for (const QString& name : qmk::reportNames())
        rows.push_back(qmk::ListRow::fromTexts({name}));
    boxReports->addRows(std::move(rows));
    boxReports->hide();
    boxReports->show();
}

void winMain::boxReports_CellAction(int, int)
{
    saveUser();
}

void winMain::boxReports_DoubleClick()
{
    if (toggleSelectedCell(boxReports, kCheckColumn))
        saveUser();
}

bool winMain::boxReports_CompareRows(int row1, int row2, int column, int& result)
{
    return compareCheckColumn(boxReports, row1, row2, column, result);
}

void winMain::btnCheckAllRO1_Action()
{
    revertBoxOnFailure(btnCheckAllRO1, userRecordUndone, [this] {
        setWholeColumn(boxReports, kCheckColumn, btnCheckAllRO1->isChecked());
        saveUser();
    });
}
