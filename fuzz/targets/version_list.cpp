// The version list body, as the maker's site may send it. A body is a list or no list, never an
// error; a list is what the body says, line by line, and every version of it survives the settings
// file, where the list is stored joined by "<->", and the lock file, where a chosen one is written.

#include "fuzz_support.h"

#include "platform/text.h"
#include "security/lockfile.h"
#include "security/versionlist.h"
#include "store/settingsfile.h"

using namespace qmk;
using qmk::fuzz::shown;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = fuzz::input(data, size).toByteArray();
    std::optional<QStringList> versions;
    fuzz::raisesNothing("decodeVersionList", [&] { versions = decodeVersionList(body); });
    if (!versions)
        return 0;
    FUZZ_CHECK(!versions->isEmpty() && versions->join(QString()).size() > 0,
               QStringLiteral("a list of nothing was accepted: %1").arg(shown(*versions)));

    // The versions are the body's lines: joined by line ends they give the body back, its line ends
    // made "\n" and a final one dropped.
    // A byte-order mark may be taken as part of the first version or dropped.
    const QByteArray bom("\xEF\xBB\xBF");
    QByteArray lines = body.startsWith(bom) ? body.mid(bom.size()) : body;
    lines.replace("\r\n", "\n").replace('\r', '\n');
    if (lines.endsWith('\n'))
        lines.chop(1);
    const QByteArray joined = joinFields(*versions, QStringLiteral("\n")).toUtf8();
    FUZZ_CHECK(joined == lines || (body.startsWith(bom) && joined == bom + lines),
               QStringLiteral("body %1 read as %2").arg(shown(QString::fromUtf8(body)), shown(*versions)));

    // Any version of the list can be chosen as the required one and written to the lock file.
    for (const QString& version : *versions)
        FUZZ_CHECK(lockFileCanHold(version), QStringLiteral("the lock file cannot hold version %1").arg(shown(version)));

    // Stored in the settings file and read back, the list is the same.
    SettingsRecords stored;
    stored.availableVersions = *versions;
    SettingsRecords read;
    fuzz::raisesNothing("the settings file round trip", [&] { read = decodeSettingsFile(encodeSettingsFile(stored)); });
    FUZZ_CHECK(read.availableVersions == *versions,
               QStringLiteral("%1 stored reads back as %2").arg(shown(*versions), shown(read.availableVersions)));
    return 0;
}
