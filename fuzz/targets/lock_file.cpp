// The lock file's reader on any bytes, and its writer on any required version. Any bytes are a lock
// file and reading never raises; whatever the writer writes reads back as what was meant, or the
// writer refuses with LockFileError.

#include "fuzz_support.h"

#include "platform/text.h"
#include "security/lockfile.h"

using namespace qmk;
using qmk::fuzz::shown;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes = fuzz::input(data, size);
    LockFileState state;
    fuzz::raisesNothing("readLockFile", [&] { state = readLockFile(bytes); });
    FUZZ_CHECK(!state.firstLine.contains(u'\n') && !state.firstLine.contains(u'\r'),
               QStringLiteral("the first line holds a line end: %1").arg(shown(state.firstLine)));
    FUZZ_CHECK(state.all == textEquals(state.firstLine, QStringLiteral("all")),
               QStringLiteral("first line %1 read as all: %2").arg(shown(state.firstLine)).arg(state.all));

    // What was read, written back, reads the same, or is refused.
    QByteArray back;
    if (fuzz::raisesOnly<LockFileError>("lockFileBytes", [&] { back = lockFileBytes(state.all, state.firstLine); })) {
        const LockFileState again = readLockFile(back);
        FUZZ_CHECK(again.all == state.all && (state.all || again.firstLine == state.firstLine),
                   QStringLiteral("%1 written back reads as %2").arg(shown(state.firstLine), shown(again.firstLine)));
    } else {
        FUZZ_CHECK(!state.all, QStringLiteral("\"all\" could not be written"));
    }

    // The input as a required version: the file holds it, or the writer refuses it.
    const QString version = QString::fromUtf8(bytes);
    QByteArray written;
    if (!fuzz::raisesOnly<LockFileError>("lockFileBytes", [&] { written = lockFileBytes(false, version); }))
        return 0;
    const LockFileState read = readLockFile(written);
    FUZZ_CHECK(!read.all && read.firstLine == version,
               QStringLiteral("required version %1 reads back as %2 (all: %3)")
                   .arg(shown(version), shown(read.firstLine))
                   .arg(read.all));
    return 0;
}
