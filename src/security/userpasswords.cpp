// The selected user's password: the Password group's display page, the page that takes a new
// password, and File > Show Passwords.

#include "mainwindow/sweetbutton.h"
#include "mainwindow/winmain.h"
#include "platform/error.h"
#include "platform/labeltext.h"
#include "platform/listbox.h"
#include "platform/picturecanvas.h"
#include "platform/services.h"
#include "platform/timer.h"
#include "security/copylistbox.h"
#include "security/useraccessrules.h"
#include "store/libraries.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

namespace {

constexpr int kDisplayPage = 0;
constexpr int kEntryPage = 1;

// Field 3 of the user record in the password.
constexpr int kPasswordField = 3;

const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kBlack(0x00, 0x00, 0x00);

void showMatch(winMain& w, const QString& typed, const QString& other)
{
    const qmk::PasswordEntries e = qmk::comparePasswordEntries(typed, other);
    w.cnvCheck->setVisible(e.match);
    w.btnSetPassword->setEnabled(e.match);
    w.lblDontMatch->setVisible(e.showMismatch);
}

}  // namespace

void winMain::bindUserPasswords()
{
    using qmk::guard;
    connect(btnPassword, &SweetButton::MouseClicked, this,
            guard(QStringLiteral("winMain.btnPassword_MouseClicked"), [this] { btnPassword_MouseClicked(); }));
    connect(btnPassword, &SweetButton::MouseIn, this,
            guard(QStringLiteral("winMain.btnPassword_MouseIn"), [this] { btnPassword_MouseIn(); }));
    connect(btnPassword, &SweetButton::MouseOut, this,
            guard(QStringLiteral("winMain.btnPassword_MouseOut"), [this] { btnPassword_MouseOut(); }));
    connect(fldPassword1, &QLineEdit::textChanged, this,
            guard(QStringLiteral("winMain.fldPassword1_TextChange"), [this](const QString&) { fldPassword1_TextChange(); }));
    connect(fldPassword2, &QLineEdit::textChanged, this,
            guard(QStringLiteral("winMain.fldPassword2_TextChange"), [this](const QString&) { fldPassword2_TextChange(); }));
    connect(btnSetPassword, &QPushButton::clicked, this,
            guard(QStringLiteral("winMain.btnSetPassword_Action"), [this] { btnSetPassword_Action(); }));
    connect(PushButton2, &QPushButton::clicked, this,
            guard(QStringLiteral("winMain.PushButton2_Action"), [this] { PushButton2_Action(); }));
    connect(tmrPasswordFocus, &qmk::Timer::action, this,
            guard(QStringLiteral("winMain.tmrPasswordFocus_Action"), [this] { tmrPasswordFocus_Action(); }));
}

void winMain::showPasswordState(const std::optional<QString>& password)
{
    fldPassword->setText(qmk::passwordLineText(password, Libraries::showPasswords));
    // A damaged password is shown like none: setting one is what the user needs.
    if (!password || password->isEmpty()) {
        qmk::setTextColour(fldPassword, QColor(0x9B, 0x1A, 0x1C));
        lblSetPassword->setText(QStringLiteral("Set Password"));
        qmk::setTextColour(lblSetPassword, kWhite);
        btnPassword->outlineColor = QColor(0xB8, 0x00, 0x18);
        btnPassword->bgColor = QColor(0x4A, 0x10, 0x11);
        btnPassword->clickColor = QColor(0x27, 0x0B, 0x0B);
    } else {
        qmk::setTextColour(fldPassword, kBlack);
        lblSetPassword->setText(QStringLiteral("Change Password"));
        qmk::setTextColour(lblSetPassword, kBlack);
        btnPassword->outlineColor = QColor(0x6F, 0xBA, 0xE0);
        btnPassword->bgColor = QColor(0x00, 0x77, 0xFF);
        btnPassword->clickColor = QColor(0x00, 0x20, 0xFF);
    }
    btnPassword->alwaysDrawBG = true;
    btnPassword->update();
}

bool winMain::_FileShowPasswords_Action()
{
    Libraries::showPasswords = !Libraries::showPasswords;
    const int selected = boxUsers->listIndex();
    // A user whose record could not be shown has no password line to switch.
    if (selected < 0 || !userLoaded)
        return false;
    const std::optional<QString> password =
        qmk::storedPassword(qmk::userField(boxUsers->rowTag(selected).toString(), kPasswordField));
    fldPassword->setText(qmk::passwordLineText(password, Libraries::showPasswords));
    return false;
}

void winMain::tellDamagedPassword(const QString& userName)
{
    // Once for each user while the window is open: the password line goes on showing it.
    const QString key = userName.toCaseFolded();
    if (damagedPasswordsTold.contains(key))
        return;
    damagedPasswordsTold.insert(key);
    // After the selection has been handled: the list is in the middle of a click.
    QTimer::singleShot(0, this, qmk::guard(QStringLiteral("winMain.tellDamagedPassword"), [this, userName] {
        qmk::dialogs().messageBox(
            QStringLiteral("Damaged Password\n\nThe stored password of the user \"%1\" is damaged and cannot be "
                           "read. Set a new password for this user to mend it; the user's permissions and access "
                           "are shown and kept as stored.")
                .arg(userName),
            this);
    }));
}

// ---- The new-password page

void winMain::btnPassword_MouseClicked()
{
    PagePanel3->setCurrentIndex(kEntryPage);
    tmrPasswordFocus->setMode(qmk::Timer::Mode::Single);
    // The password is for the user selected now.
    boxUsers->setEnabled(false);
}

void winMain::tmrPasswordFocus_Action()
{
    fldPassword1->setFocus();
}

void winMain::btnPassword_MouseIn()
{
    qmk::setTextColour(lblSetPassword, kWhite);
}

void winMain::btnPassword_MouseOut()
{
    if (!btnPassword->alwaysDrawBG)
        qmk::setTextColour(lblSetPassword, kBlack);
}

void winMain::fldPassword1_TextChange()
{
    showMatch(*this, fldPassword1->text(), fldPassword2->text());
}

void winMain::fldPassword2_TextChange()
{
    showMatch(*this, fldPassword2->text(), fldPassword1->text());
}

void winMain::btnSetPassword_Action()
{
    const int selected = boxUsers->listIndex();
    if (selected < 0 || !qmk::comparePasswordEntries(fldPassword1->text(), fldPassword2->text()).match)
        return;
    // As typed in the first field; the confirmation only had to match it, letter case ignored.
    const QString field = qmk::passwordField(fldPassword1->text());
    const QVariant previousTag = boxUsers->rowTag(selected);
    const QStringList previousUsers = Libraries::users;
    boxUsers->setRowTag(selected, qmk::withUserField(previousTag.toString(), kPasswordField, field));
    rebuildUsers();
    closePasswordEntry();
    // At once, like every other change on the page: a password shown as set is the one the product
    // asks for, also after a change of data folder or a crash.
    Libraries::saveChange([&] {
        boxUsers->setRowTag(selected, previousTag);
        Libraries::users = previousUsers;
        boxUsers_Change();
    });
    boxUsers_Change();
}

void winMain::PushButton2_Action()
{
    closePasswordEntry();
}

void winMain::closePasswordEntry()
{
    tmrPasswordFocus->setMode(qmk::Timer::Mode::Off);
    fldPassword1->clear();
    fldPassword2->clear();
    PagePanel3->setCurrentIndex(kDisplayPage);
    boxUsers->setEnabled(true);
}
