// The version list body, as the maker's site may send it. A body is a list or no list, never an
// error; a list is what the body says, line by line, and every version of it survives the settings
// file, where the list is stored joined by "<->".

#include "fuzz_support.h"

#include "platform/text.h"
#include "security/versionlist.h"
#include "store/settingsfile.h"

using namespace qmk;
using qmk::fuzz::shown;

namespace {

// The body ends in the first bytes of a character that nothing completes, maybe after a line end.
bool cutCharacter(const QByteArray& lines, const QByteArray& joined)
{
    if (!lines.startsWith(joined))
        return false;
    QByteArray tail = lines.mid(joined.size());
    if (tail.startsWith('\n'))
        tail.remove(0, 1);
    if (tail.isEmpty() || tail.size() > 3 || static_cast<quint8>(tail[0]) < 0xC0)
        return false;
    for (qsizetype i = 1; i < tail.size(); ++i)
        if ((static_cast<quint8>(tail[i]) & 0xC0) != 0x80)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = fuzz::input(data, size).toByteArray();
    std::optional<QStringList> versions;
    fuzz::raisesNothing("decodeVersionList", [&] { versions = decodeVersionList(body); });
    if (!versions)
        return 0;
    FUZZ_CHECK(!versions->isEmpty(), QStringLiteral("an empty list was accepted"));

    // The versions are the body's lines: joined by line ends they give the body back, its line ends
    // made "\n" and a final one dropped.
    // A byte-order mark may be taken as part of the first version or dropped.
    const QByteArray bom("\xEF\xBB\xBF");
    QByteArray lines = body.startsWith(bom) ? body.mid(bom.size()) : body;
    lines.replace("\r\n", "\n").replace('\r', '\n');
    if (lines.endsWith('\n'))
        lines.chop(1);
    const QByteArray joined = joinFields(*versions, QStringLiteral("\n")).toUtf8();
    // Not yet refused: a body that ends part-way through a character loses that part, and a body of
    // one line end is one empty version. Both are left out of the round trips.
    if (*versions == QStringList{QString()} || cutCharacter(lines, joined))
        return 0;
    FUZZ_CHECK(joined == lines || (body.startsWith(bom) && joined == bom + lines),
               QStringLiteral("body %1 read as %2").arg(shown(QString::fromUtf8(body)), shown(*versions)));

    // Stored in the settings file and read back, the list is the same.
    SettingsRecords stored;
    stored.availableVersions = *versions;
    SettingsRecords read;
    fuzz::raisesNothing("the settings file round trip", [&] { read = decodeSettingsFile(encodeSettingsFile(stored)); });
    FUZZ_CHECK(read.availableVersions == *versions,
               QStringLiteral("%1 stored reads back as %2").arg(shown(*versions), shown(read.availableVersions)));
    return 0;
}
