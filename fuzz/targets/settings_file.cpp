// The settings file decoder, on any bytes: a damaged file raises DamagedFileError, one of more entries
// than are ever read SettingsTooLargeError, and nothing else;
// whatever decodes, written back as the console writes it, decodes the same; and the console's own
// file cut short, or with anything after its last record, is damaged, never read as other settings.

#include "fuzz_support.h"

#include "store/settingsfile.h"

using namespace qmk;
using qmk::fuzz::shown;

namespace {

// The users record cannot begin with an empty user record: the writer puts a separator only after
// text, so an empty record ahead of the others is not written.
QStringList asWritten(QStringList users)
{
    while (!users.isEmpty() && users.first().isEmpty())
        users.removeFirst();
    return users;
}

QString describe(const SettingsRecords& r)
{
    return QStringLiteral("version %1 password %2 presets %3 users %4 switches %5 %6 consolidation %7 versions %8 "
                          "required %9")
        .arg(shown(r.version), shown(r.sysAccess), shown(r.presets), shown(r.users))
        .arg(r.auditing)
        .arg(r.requireLogin)
        .arg(shown(r.lastConsolidation), shown(r.availableVersions), shown(r.requiredVersion));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SettingsRecords read;
    // Both damage and more entries than are ever read are file errors the read tells; nothing else is.
    if (!fuzz::raisesOnly<FileError>("decodeSettingsFile", [&] { read = decodeSettingsFile(fuzz::input(data, size)); }))
        return 0;

    // The console never writes back the version it read: every write stores its own.
    SettingsRecords back = read;
    back.version = SettingsRecords().version;
    // A password that was read fits its record again.
    QByteArray bytes;
    fuzz::raisesNothing("encodeSettingsFile", [&] { bytes = encodeSettingsFile(back); });

    SettingsRecords again;
    fuzz::raisesNothing("decoding what was written", [&] { again = decodeSettingsFile(bytes); });
    SettingsRecords expected = back;
    expected.users = asWritten(back.users);
    FUZZ_CHECK(again == expected,
               QStringLiteral("written back, the settings read differently\n  read  %1\n  again %2")
                   .arg(describe(expected), describe(again)));

    // Cut anywhere inside its nine records, the console's own file is damaged.
    for (const qsizetype cut : {qsizetype(0), bytes.size() / 2, bytes.size() - 1}) {
        const bool decoded = fuzz::raisesOnly<DamagedFileError>(
            "decoding a cut file", [&] { decodeSettingsFile(QByteArrayView(bytes).first(cut)); });
        FUZZ_CHECK(!decoded, QStringLiteral("the file cut to %1 of %2 bytes was read").arg(cut).arg(bytes.size()));
    }
    for (const QByteArray& tail : {QByteArray(1, '\0'), QByteArray(4096, '\0')}) {
        const bool decoded = fuzz::raisesOnly<DamagedFileError>("decoding a file with bytes after it",
                                                                [&] { decodeSettingsFile(bytes + tail); });
        FUZZ_CHECK(!decoded, QStringLiteral("the file with %1 bytes after its last record was read").arg(tail.size()));
    }
    return 0;
}
