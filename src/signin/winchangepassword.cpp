/*
 * Builds the sheet on which the console password is changed and checks its fields in a fixed
 * order: the current password against Libraries::sysAccess, then that the two new fields agree,
 * then that the new one is not empty, then that the settings file can hold it. Each failure goes
 * through refuse and leaves the sheet open. Only one sheet exists at a time: instance_ points at
 * it until it closes by OK, Cancel, Escape or a close event, and each of those paths clears it.
 */
#include "signin/winchangepassword.h"

#include "platform/anchoredlayout.h"
#include "platform/error.h"
#include "platform/services.h"
#include "platform/text.h"
#include "signin/passwordlimit.h"
#include "store/libraries.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLineEdit* makePasswordField(QWidget* parent, const char* name)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setEchoMode(QLineEdit::Password);
    return field;
}

}  // namespace

// instance_ is a QPointer, so it reads null again once the sheet has been deleted, and a fresh
// sheet is built.
winChangePassword* winChangePassword::instance()
{
    if (!instance_)
        instance_ = new winChangePassword;
    return instance_;
}

winChangePassword* winChangePassword::existing()
{
    return instance_;
}

winChangePassword::winChangePassword()
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("winChangePassword"));
    setWindowTitle(QStringLiteral("Change Password"));
    resize(387, 162);
    setMinimumSize(64, 64);

    StaticText1 = makeLabel(this, "StaticText1", QStringLiteral("Current Password:"));
    StaticText2 = makeLabel(this, "StaticText2", QStringLiteral("New Password:"));
    StaticText3 = makeLabel(this, "StaticText3", QStringLiteral("Confirm Password:"));
    Separator1 = new QFrame(this);
    Separator1->setObjectName(QStringLiteral("Separator1"));
    Separator1->setFrameShape(QFrame::HLine);
    Separator1->setFrameShadow(QFrame::Sunken);
    PushButton1 = new QPushButton(QStringLiteral("OK"), this);
    PushButton1->setObjectName(QStringLiteral("PushButton1"));
    PushButton1->setDefault(true);
    PushButton2 = new QPushButton(QStringLiteral("Cancel"), this);
    PushButton2->setObjectName(QStringLiteral("PushButton2"));
    PushButton2->setAutoDefault(false);
    fldOldPass = makePasswordField(this, "fldOldPass");
    fldNewPass1 = makePasswordField(this, "fldNewPass1");
    fldNewPass2 = makePasswordField(this, "fldNewPass2");

    using enum qmk::Anchor;
    const qmk::Anchors tl = Left | Top;
    // Each child is placed at its rectangle within the designed 387 by 162 sheet, and all are
    // anchored to the left and top.
    auto* layout = new qmk::AnchoredLayout(this, QSize(387, 162));
    layout->add({
        {StaticText1, nullptr, -1, {20, 14, 121, 20}, tl},
        {StaticText2, nullptr, -1, {20, 59, 113, 20}, tl},
        {StaticText3, nullptr, -1, {20, 89, 121, 20}, tl},
        {Separator1, nullptr, -1, {20, 46, 347, 1}, tl},
        {PushButton1, nullptr, -1, {287, 122, 80, 20}, tl},
        {PushButton2, nullptr, -1, {195, 122, 80, 20}, tl},
        {fldOldPass, nullptr, -1, {145, 14, 222, 22}, tl},
        {fldNewPass1, nullptr, -1, {145, 59, 222, 22}, tl},
        {fldNewPass2, nullptr, -1, {145, 89, 222, 22}, tl},
    });
    layout->relayout();
    // Tab runs through the three fields, then Cancel, then OK, which is left to right along the
    // button row.
    setTabOrder(fldOldPass, fldNewPass1);
    setTabOrder(fldNewPass1, fldNewPass2);
    setTabOrder(fldNewPass2, PushButton2);
    setTabOrder(PushButton2, PushButton1);

    connect(PushButton1, &QPushButton::clicked, this,
            qmk::guard(QStringLiteral("winChangePassword.PushButton1_Action"), [this] { PushButton1_Action(); }));
    connect(PushButton2, &QPushButton::clicked, this,
            qmk::guard(QStringLiteral("winChangePassword.PushButton2_Action"), [this] { PushButton2_Action(); }));
}

// Every refusal ends the same way: a beep and a message, then the named field gets the focus with
// its text selected, so typing replaces it.
void winChangePassword::refuse(const QString& message, QLineEdit* field)
{
    qmk::dialogs().beep();
    qmk::dialogs().messageBox(message, this);
    field->setFocus();
    field->selectAll();
}

void winChangePassword::PushButton1_Action()
{
    if (!qmk::textEquals(fldOldPass->text(), Libraries::sysAccess)) {
        refuse(QStringLiteral("Incorrect Password\n\nIn order to change your password, you must first correctly enter "
                              "your existing password. Please try entering your existing password again."),
               fldOldPass);
        return;
    }
    const QString password = fldNewPass1->text();
    // The two new fields are compared before the emptiness test, so two empty fields pass this
    // check and are refused by the next one.
    if (!qmk::textEquals(password, fldNewPass2->text())) {
        refuse(QStringLiteral("Passwords Don't Match\n\nPlease carefully re-enter the new password into the two "
                              "password fields. These two fields must match before the password can be changed."),
               fldNewPass1);
        return;
    }
    // An empty password would leave the console open to anyone: the sign-in would ask the next
    // person for a new one.
    if (password.isEmpty()) {
        refuse(QStringLiteral("Password Is Empty\n\nPlease type a new password into the two password fields. The "
                              "console password cannot be empty."),
               fldNewPass1);
        return;
    }
    // Tested only once the new password is known to have been typed twice and to be non-empty.
    if (!qmk::passwordFitsSettings(password)) {
        refuse(qmk::passwordTooLongMessage(), fldNewPass1);
        return;
    }
    Libraries::sysAccess = password;
    qmk::dialogs().messageBox(QStringLiteral("Your Password Was Successfully Changed"), this);
    closeForGood(QDialog::Accepted);
}

void winChangePassword::PushButton2_Action()
{
    closeForGood(QDialog::Rejected);
}

void winChangePassword::reject()
{
    // Escape is "Cancel".
    PushButton2->click();
}

// instance_ is cleared before done(), so a call to instance() made while the sheet closes builds a
// new one; done() hides the sheet, and outside exec() the delete-on-close attribute is still set,
// so deleteLater removes it.
void winChangePassword::closeForGood(int result)
{
    if (instance_ == this)
        instance_ = nullptr;
    done(result);
    if (testAttribute(Qt::WA_DeleteOnClose))
        deleteLater();
}

void winChangePassword::closeEvent(QCloseEvent* event)
{
    // A close that does not go through the buttons, such as one from the window manager, clears
    // instance_ here as well.
    if (instance_ == this)
        instance_ = nullptr;
    QDialog::closeEvent(event);
}
