// The users list and the client list of the User Permissions page.

#include "mainwindow/sweetbutton.h"
#include "mainwindow/winmain.h"
#include "platform/error.h"
#include "platform/labeltext.h"
#include "platform/services.h"
#include "platform/sharedread.h"
#include "platform/text.h"
#include "platform/timer.h"
#include "resources/pictures.h"
#include "security/clientlist.h"
#include "security/copylistbox.h"
#include "security/lockoutpage.h"
#include "signin/pathbar.h"
#include "store/libraries.h"
#include "store/productprefs.h"
#include "store/rowcolours.h"
#include "security/userrecord.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QScopedValueRollback>
#include <QTimer>

namespace {

// A client whose name cannot be stored in a user record gets check boxes that cannot be ticked, and
// a help tag that says why.
qmk::ListRow clientRow(const QString& name)
{
    qmk::ListRow row = qmk::ListRow::fromTexts({name});
    const QString why = qmk::unrestrictableClientReason(name);
    if (why.isEmpty())
        return row;
    row.cells.resize(3);
    for (qmk::ListCell& cell : row.cells) {
        cell.helpTag = why;
        cell.checkDisabled = true;
    }
    return row;
}

}  // namespace

void winMain::boxUsers_Open()
{
    // Room for the person picture in front of each name.
    boxUsers->setTextIndent(26);
    loadUsers();
}

void winMain::loadUsers()
{
    boxUsers->deleteAllRows();
    std::vector<qmk::ListRow> rows;
    rows.reserve(static_cast<size_t>(Libraries::users.size()));
    for (qsizetype i = 1; i < Libraries::users.size(); ++i) {
        const QString& record = Libraries::users.at(i);
        qmk::ListRow row = qmk::ListRow::fromTexts({qmk::userName(record)});
        row.tag = record;
        rows.push_back(std::move(row));
    }
    boxUsers->addRows(std::move(rows));
    const int count = boxUsers->rowCount();
    fldUserCount->setText(count == 1 ? QStringLiteral("1 User") : QStringLiteral("%1 Users").arg(count));
    fldPath->setText(qmk::dataFolderPathText());
    boxUsers->setListIndex(-1);
    boxUsers_Change();
}

void winMain::rebuildUsers()
{
    QStringList users{Libraries::users.value(0)};
    for (int row = 0; row < boxUsers->rowCount(); ++row)
        users.append(boxUsers->rowTag(row).toString());
    Libraries::users = users;
}

void winMain::boxUsers_Change()
{
    const bool selected = boxUsers->listIndex() >= 0;
    auto showNoUser = [this] {
        GroupBox1->setEnabled(false);
        GroupBox2->setEnabled(false);
        btnPassword->setVisible(false);
        fldPassword->setText(QStringLiteral("No User Selected"));
        qmk::setTextColour(fldPassword, Qt::black);
        btnPresets->setEnabled(false);
    };
    if (!selected) {
        showNoUser();
        // Without a user there is no one to set a password for (a Refresh while the page was open).
        closePasswordEntry();
        btnCheckAllPermissions->setChecked(false);
        return;
    }
    try {
        loadUser();
    } catch (...) {
        // The tabs still show the previous user's access: nothing of it may be changed for this one.
        showNoUser();
        throw;
    }
    GroupBox1->setEnabled(true);
    GroupBox2->setEnabled(true);
    btnPassword->setVisible(true);
    updateCheckAllBox();
    btnPresets->setEnabled(true);
    saveUserIfBehind();
}

bool winMain::boxUsers_MouseDown(int, int, Qt::MouseButton button)
{
    if (button == Qt::RightButton)
        tmrUserPopup->setMode(qmk::Timer::Mode::Single);
    return false;
}

bool winMain::boxUsers_CellBackgroundPaint(QPainter& g, const QRect& area, int, int)
{
    g.fillRect(area, Libraries::isDarkAppearance() ? QColor(0x1D, 0x1D, 0x1D) : QColor(0xF5, 0xF5, 0xF5));
    return false;
}

bool winMain::boxUsers_CellTextPaint(QPainter& g, const QRect&, int, int, int, int)
{
    const QPixmap& picture = Libraries::isDarkAppearance() ? clienticondarkmode2x() : clienticon2x();
    const QPixmap& size = clienticon();
    const QPixmap& source = clienticon2x();
    // Both pictures are drawn from the area of the high-resolution one, into the normal one's size.
    g.drawPixmap(QRect(0, 3, size.width(), size.height()), picture, QRect(0, 0, source.width(), source.height()));
    return false;
}

void winMain::boxClients_Open()
{
    loadClients();
}

void winMain::loadClients()
{
    clientListRead = false;
    boxClients->deleteAllRows();
    boxClients->setColumnType(1, qmk::CellType::CheckBox);
    boxClients->setColumnType(2, qmk::CellType::CheckBox);
    // The first fill sorts by name; a refill keeps the column and direction shown, which a second
    // press on the same heading would turn around.
    if (boxClients->sortedColumn() < 0)
        boxClients->pressHeader(0);

    // A file the product is writing or that cannot be read gives no clients, and no message here: the
    // settings' read tells what stands at the name. A link there is never followed, a file larger or
    // listing more than the product writes never read.
    const qmk::ProductPrefs prefs =
        qmk::readProductPrefs(Libraries::dataFile(QLatin1String(qmk::kProductPrefsName)));
    if (prefs.isFile()) {
        std::vector<qmk::ListRow> rows;
        rows.reserve(static_cast<size_t>(prefs.clientNames.size()));
        for (const QString& name : prefs.clientNames)
            rows.push_back(clientRow(name));
        boxClients->addRows(std::move(rows));
        // A short file may be one the product is still writing: its clients are not known.
        clientListRead = prefs.clientListWhole;
    } else if (prefs.file.found != qmk::SharedFileRead::Found::Nothing) {
        return;
    }
    boxClients->sort();
    boxClients->hide();
    boxClients->show();
}

void winMain::refreshUsersClients()
{
    // A password set on the page lives only in its row until the users are rebuilt from the rows.
    rebuildUsers();
    try {
        Libraries::writeSettings();
    } catch (const qmk::SettingsChangedError&) {
        // Another console's change is read below rather than written over.
    } catch (const qmk::SettingsNotReadError&) {
        // Nothing was read to write back: the settings are read below.
    } catch (const qmk::LockFileDeniedError& e) {
        // What is stored is shown below; what the rows held of the administrator's was not saved.
        Libraries::tellLockDenied(QStringLiteral("The settings were not saved. "), e);
    }
    Libraries::readSettings();
    showStoredSettings();
}

void winMain::showStoredSettings()
{
    loadUsers();
    loadClients();
    {
        // Showing the stored switches must not store them again.
        const QScopedValueRollback filling(userChanged, false);
        setSecurity();
        setAuditing();
    }
    lockoutPage->popRequiredVersion_Open();
    // What the pages show is what was read: writing from them stores nothing older.
    Libraries::pagesBehindSettings = false;
    // The pages show no users then, which alone would read as a folder without any.
    if (Libraries::settingsProblem.isEmpty())
        return;
    qmk::dialogs().beep();
    qmk::dialogs().messageBox(QStringLiteral("Settings Not Read\n\n") + Libraries::settingsProblem, this);
}

void winMain::settingsReadAgain(bool changeUndone)
{
    // Until the pages show what was read, a write from them would bring back what another console
    // changed; they are refilled once the handler that wrote has finished with their rows.
    Libraries::pagesBehindSettings = true;
    readAgainTell = readAgainTell || changeUndone;
    if (readAgainShowing)
        return;
    readAgainShowing = true;
    QTimer::singleShot(0, this, qmk::guard(QStringLiteral("winMain.settingsReadAgain"), [this] {
        showSettingsReadAgain();
    }));
}

void winMain::showSettingsReadAgain()
{
    readAgainShowing = false;
    const int selected = boxUsers->listIndex();
    const QString name = selected >= 0 ? boxUsers->cell(selected, 0) : QString();
    showStoredSettings();
    // The administrator may want to make the undone change again, on the same user.
    if (!name.isEmpty())
        for (int row = 0; row < boxUsers->rowCount(); ++row)
            if (qmk::textEquals(boxUsers->cell(row, 0), name)) {
                boxUsers->setListIndex(row);
                break;
            }
    tellSettingsReadAgain();
}

void winMain::tellSettingsReadAgain()
{
    if (!std::exchange(readAgainTell, false))
        return;
    qmk::dialogs().beep();
    qmk::dialogs().messageBox(
        QStringLiteral("Settings Changed by Another Console\n\nThe settings were changed by another console and "
                       "have been read again, so your last change was not saved. The page now shows the settings "
                       "as they are stored; make the change again if it is still needed."),
        this);
}
