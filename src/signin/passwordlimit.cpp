/*
 * Decides whether an administrator password fits the settings file by enciphering its UTF-8 bytes
 * with the settings key and comparing the size of the result with the limit, and gives the refusal
 * text.
 */
#include "signin/passwordlimit.h"

#include "security/textcipher.h"
#include "store/settingsfile.h"

namespace qmk {

bool passwordFitsSettings(const QString& password)
{
    return Encrypt(kSettingsKey, password.toUtf8()).size() <= kMaxPasswordCipherBytes;
}

QString passwordTooLongMessage()
{
    return QStringLiteral(
        "Password Too Long\n\nThis password is too long to be stored in the settings file. Please choose a "
        "password of at most 183 characters (fewer when it holds accented letters or symbols).");
}

}  // namespace qmk
