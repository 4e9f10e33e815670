#pragma once

#include <QString>

namespace qmk {

// Whether the settings file can hold this administrator password: its record keeps the enciphered
// text behind a one-byte length.
bool passwordFitsSettings(const QString& password);

// Shown, after a beep, when a new administrator password is too long to be stored.
QString passwordTooLongMessage();

}  // namespace qmk
