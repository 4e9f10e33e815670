#pragma once

// One user's settings on the system clipboard: a user record under a data type of the console's own.
// Plain functions over text and bytes, so they can be tested and fuzzed without a user interface.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace qmk {

// The clipboard type under which one user's settings travel between users.
inline const QString kUserSettingsMimeType = QStringLiteral("application/x-qmk-QMKCCUS");

// What a copy puts on the clipboard: the user's record with "-none-" in place of its password field,
// so that no password, even enciphered, ever leaves the console this way.
QByteArray userSettingsPayload(const QString& record);

// The target's new record after a paste of `payload`: the target's own name and password field,
// every other field the source's (a field the source lacks is empty). Nullopt when the payload holds
// no field separator at all: any program can put data of this type on the clipboard, and such data is
// no user record; nullopt when it holds the settings file's record separator, which would cut the
// stored record in two; and nullopt when a name of its lists is longer than the settings file holds.
std::optional<QString> pastedUserRecord(QByteArrayView payload, const QString& targetName,
                                        const QString& targetRecord);

}  // namespace qmk
