#pragma once

#include "platform/picturecanvas.h"

// The security and auditing switches: what each state shows, and the canvas the switch pictures and
// their click targets are drawn on.

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;

namespace qmk {


// What one switch shows in one state.
struct SwitchLook {
    PictureAccessor picture;
    QString caption;
    QColor captionColour;
    QString status;
};

SwitchLook securityLook(bool on);
SwitchLook auditingLook(bool on);
// The Lockout page's switch caption.
QString lockoutCaption(bool on);

// The three switch captions look like one set: one size for all, the largest at which every caption
// of the three fits its label, at most maxPixels.
void fitSwitchCaptions(QLabel* security, QLabel* auditing, QLabel* lockout, int maxPixels = 20);

// Shows one state of a switch on its picture, caption and status text.
void showSwitch(PictureCanvas* picture, QLabel* caption, QLabel* status, const SwitchLook& look);

}  // namespace qmk
