// The security switch (User Permissions page) and the auditing switch (Auditing page).

#include "security/switches.h"

#include "mainwindow/winmain.h"
#include "platform/labeltext.h"
#include "resources/pictures.h"
#include "store/libraries.h"

#include <QLabel>

#include <algorithm>
#include <utility>

namespace qmk {

namespace {

const QColor kOnColour(0x00, 0x8A, 0xFF);
const QColor kOffColour(0x6D, 0x6C, 0x6D);

}  // namespace

SwitchLook securityLook(bool on)
{
    if (on)
        return {&poweron, QStringLiteral("Security Enabled"), kOnColour,
                QStringLiteral("Security is enabled. Quillmark will require a password and limit user permissions.")};
    return {&poweroff, QStringLiteral("Security Disabled"), kOffColour,
            QStringLiteral("Security is disabled. Quillmark will not require a password and all users will have full "
                           "access.")};
}

SwitchLook auditingLook(bool on)
{
    if (on)
        return {&poweron, QStringLiteral("Auditing Enabled"), kOnColour,
                QStringLiteral("Auditing is enabled. Quillmark will log all changes made in the system to the "
                               "Auditing Database.")};
    return {&poweroff, QStringLiteral("Auditing Disabled"), kOffColour,
            QStringLiteral("Auditing is disabled. Quillmark will not log changes made in the system to the "
                           "Auditing Database.")};
}

QString lockoutCaption(bool on)
{
    return on ? QStringLiteral("Lockout Enabled") : QStringLiteral("Lockout Disabled");
}

void fitSwitchCaptions(QLabel* security, QLabel* auditing, QLabel* lockout, int maxPixels)
{
    const std::pair<QLabel*, QStringList> captions[] = {
        {security, {securityLook(true).caption, securityLook(false).caption}},
        {auditing, {auditingLook(true).caption, auditingLook(false).caption}},
        {lockout, {lockoutCaption(true), lockoutCaption(false)}},
    };
    int size = maxPixels;
    for (const auto& [label, texts] : captions)
        size = std::min(size, fittingPixelSize(label, texts, maxPixels));
    for (const auto& [label, texts] : captions) {
        QFont font = label->font();
        font.setPixelSize(size);
        label->setFont(font);
    }
}

void showSwitch(PictureCanvas* picture, QLabel* caption, QLabel* status, const SwitchLook& look)
{
    picture->setBackdrop(look.picture);
    caption->setText(look.caption);
    setTextColour(caption, look.captionColour);
    // The status text keeps its own colour; only its words change.
    status->setText(look.status);
}

}  // namespace qmk

void winMain::setSecurity()
{
    showSwitchAndSave(Libraries::requireLogin, cnvSecurityPower, lblSecurity, lblStatus, &qmk::securityLook);
}

void winMain::setAuditing()
{
    showSwitchAndSave(Libraries::auditing, cnvAuditingPower, lblAuditing, lblAStatus, &qmk::auditingLook);
}

void winMain::showSwitchAndSave(bool& value, qmk::PictureCanvas* picture, QLabel* caption, QLabel* status,
                                qmk::SwitchLook (*look)(bool))
{
    auto show = [&] { qmk::showSwitch(picture, caption, status, look(value)); };
    show();
    // While the window fills itself from the stored values, showing them must not write them back.
    if (!userChanged)
        return;
    // The rows hold every change not saved yet (a password set on the page): they go with the flip.
    const QStringList previousUsers = Libraries::users;
    rebuildUsers();
    // A switch that shows a state no file holds would mislead whoever looks at it.
    Libraries::saveChange([&] {
        Libraries::users = previousUsers;
        value = !value;
        show();
    });
}

bool winMain::cnvSecurityPower_MouseDown(int, int)
{
    Libraries::requireLogin = !Libraries::requireLogin;
    setSecurity();
    return false;
}

bool winMain::Canvas2_MouseDown(int x, int y)
{
    return cnvSecurityPower_MouseDown(x, y);
}

bool winMain::cnvAuditingPower_MouseDown(int, int)
{
    Libraries::auditing = !Libraries::auditing;
    setAuditing();
    return false;
}

bool winMain::Canvas3_MouseDown(int x, int y)
{
    return cnvAuditingPower_MouseDown(x, y);
}
