// A user's settings pasted from the clipboard, where any program can put data of the console's type.
// The input is the payload. A payload is a user record or is refused (one with a name of its lists too
// long for the settings file too), never an error; a pasted record keeps the target's own name and
// password field, takes the source's other fields, and survives the settings file as the one record it
// is; and what a copy puts on the clipboard pastes back as the record copied, with the target's password.

#include "fuzz_support.h"

#include "platform/text.h"
#include "security/textcipher.h"
#include "security/userrecord.h"
#include "security/usersettingspayload.h"
#include "store/settingsfile.h"

using namespace qmk;
using qmk::fuzz::shown;

namespace {

const QString kTargetName = QStringLiteral("Target User");

QString targetRecord()
{
    UserRecord r = UserRecord::parse(defaultUserRecord(kTargetName));
    r.password = QString::fromLatin1(Encrypt(kSettingsKey, "target's password"));
    r.readOnlyClients = {QStringLiteral("Acme")};
    return r.toText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString target = targetRecord();
    const QByteArrayView payload = fuzz::input(data, size);
    std::optional<QString> pasted;
    fuzz::raisesNothing("pastedUserRecord", [&] { pasted = pastedUserRecord(payload, kTargetName, target); });
    const QString source = textFromUtf8(payload);
    if (!pasted) {
        bool tooLong = false;
        for (const QString& list : source.split(kUserFieldSeparator).mid(3, 3))
            for (const QString& name : list.split(kNameListSeparator))
                tooLong = tooLong || name.size() > kSettingsMaxNameLength;
        FUZZ_CHECK(!source.contains(kUserFieldSeparator) || source.contains(kRecordSeparator) || tooLong,
                   QStringLiteral("a payload with fields was refused: %1").arg(shown(source)));
        return 0;
    }

    const QStringList fields = pasted->split(kUserFieldSeparator);
    const QStringList from = source.split(kUserFieldSeparator);
    FUZZ_CHECK(fields.size() == 6, QStringLiteral("a pasted record of %1 fields: %2").arg(fields.size()).arg(shown(*pasted)));
    FUZZ_CHECK(fields[0] == kTargetName && fields[2] == target.split(kUserFieldSeparator).value(2),
               QStringLiteral("the target's name or password changed: %1").arg(shown(*pasted)));
    for (const int i : {1, 3, 4, 5})
        FUZZ_CHECK(fields[i] == from.value(i), QStringLiteral("field %1 is not the source's: %2").arg(i + 1).arg(shown(*pasted)));

    // Stored among other users and read back, it is still one record, the same.
    SettingsRecords stored;
    stored.users = {defaultUserRecord(QStringLiteral("Before")), *pasted, defaultUserRecord(QStringLiteral("After"))};
    SettingsRecords read;
    fuzz::raisesNothing("the settings file round trip", [&] { read = decodeSettingsFile(encodeSettingsFile(stored)); });
    FUZZ_CHECK(read.users == stored.users, QStringLiteral("the pasted record %1 reads back as %2").arg(shown(*pasted), shown(read.users)));

    // Copied from the pasted record, it pastes back the same, password and all.
    const QByteArray copied = userSettingsPayload(*pasted);
    FUZZ_CHECK(textFromUtf8(copied).split(kUserFieldSeparator).value(2) == kNoPassword,
               QStringLiteral("a password reached the clipboard: %1").arg(shown(textFromUtf8(copied))));
    std::optional<QString> again;
    fuzz::raisesNothing("pastedUserRecord", [&] { again = pastedUserRecord(copied, kTargetName, target); });
    FUZZ_CHECK(again == pasted, QStringLiteral("copied and pasted, %1 became %2").arg(shown(*pasted), shown(again.value_or(QStringLiteral("nothing")))));
    return 0;
}
