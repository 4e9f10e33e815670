// A consolidation over a fuzzed audit folder, checked against a fresh read of the folder: whatever the
// files hold (records, damage, torn tails), whatever their names (not UTF-8, consolidated, hard links,
// symbolic links), and whatever a writer appends at any point of the run, or wherever the run dies
// (completed then as the reader completes it), the folder holds every record exactly as often as
// before plus what was appended, and no lock, journal or temporary file is left.
//
// The input holds five parts (fuzz_support.h). Parts 0 to 3 are children: the first byte says how the
// child is made (bits 0-1 the kind of name, bit 2 a hard link to the child before, bit 3 a symbolic
// link to it, bit 4 the rest is raw bytes instead of record texts, one a line). Part 4 drives the
// run: the point at which it acts, the child appended to (beyond 3: a new file), whether it dies
// there instead, then the record texts appended, one a line.

#include "fuzz_support.h"

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/consolidation.h"
#include "audit/consolidationjournal.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <map>
#include <unistd.h>

using namespace qmk;
using qmk::fuzz::shown;

namespace {

using Records = std::map<QByteArray, int>;

struct Died {};

// As a fresh read sees the folder: each file once under its first name, no symbolic link followed.
Records recordsIn(const QString& folder, std::map<QByteArray, AuditFileState>* states = nullptr)
{
    Records records;
    for (const AuditFolderEntry& e : listAuditFolder(folder).entries) {
        if (!e.isFirstAuditName())
            continue;
        const std::unique_ptr<QFile> file = openAuditChild(folder, e.rawName);
        FUZZ_CHECK(file != nullptr, QStringLiteral("cannot open %1").arg(e.name));
        AuditFileReader reader;
        reader.start(*file);
        AuditFileRecord r;
        while (reader.next(r))
            ++records[r.text.toByteArray()];
        if (states)
            (*states)[e.rawName] = reader.result().state;
    }
    return records;
}

QString describe(const Records& expected, const Records& found)
{
    QStringList lines;
    for (const auto& [text, n] : expected)
        if (!found.count(text) || found.at(text) != n)
            lines << QStringLiteral("%1: %2 expected, %3 held").arg(shown(QString::fromUtf8(text))).arg(n).arg(found.count(text) ? found.at(text) : 0);
    for (const auto& [text, n] : found)
        if (!expected.count(text))
            lines << QStringLiteral("%1: not expected, %2 held").arg(shown(QString::fromUtf8(text))).arg(n);
    return lines.join(QLatin1Char('\n'));
}

QByteArray recordBytes(QByteArrayView lines)
{
    QByteArray bytes;
    for (const QByteArray& text : lines.toByteArray().split('\n'))
        bytes += encodeAuditRecord(QString::fromUtf8(text));
    return bytes;
}

QByteArray childName(int i, quint8 kind)
{
    const QByteArray n = QByteArray::number(i);
    switch (kind & 3) {
    case 0: return "f" + n + ".adb";
    case 1: return "\x87" + n + ".adb";  // not UTF-8
    case 2: return n + ".ADB.old";
    default: return "2026-01-0" + n + " 1" + n + ".adbz";  // consolidated: never merged
    }
}

void writeBytes(const QByteArray& path, const QByteArray& bytes, int flags)
{
    const int fd = ::open(path.constData(), flags | O_WRONLY | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0, QStringLiteral("cannot write %1").arg(QString::fromUtf8(path)));
    FUZZ_CHECK(::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size(), QStringLiteral("short write"));
    ::close(fd);
}

QString folderPath()
{
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static QTemporaryDir scratch(base + QStringLiteral("/qmk-fuzz-XXXXXX"));
    if (!scratch.isValid())
        fuzz::fail("scratch folder", scratch.errorString());
    return scratch.path() + QStringLiteral("/Audit Database.qmkadb");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::optional<QByteArray>> parts = fuzz::splitParts(fuzz::input(data, size), 5);
    const QString folder = folderPath();
    // Emptied by raw names: a name that is not UTF-8 cannot be named again through text.
    for (const AuditFolderEntry& e : listAuditFolder(folder).entries)
        ::unlink(auditChildNativePath(folder, e.rawName).constData());
    QDir().mkpath(folder);

    std::vector<QByteArray> names;  // of the children made, for links and appends
    for (int i = 0; i < 4; ++i) {
        if (!parts[size_t(i)] || parts[size_t(i)]->isEmpty())
            continue;
        const QByteArray& part = *parts[size_t(i)];
        const auto kind = static_cast<quint8>(part[0]);
        const QByteArray name = childName(i, kind);
        const QByteArray path = auditChildNativePath(folder, name);
        if ((kind & 4) && !names.empty()) {
            FUZZ_CHECK(::link(auditChildNativePath(folder, names.back()).constData(), path.constData()) == 0, QStringLiteral("link"));
        } else if ((kind & 8) && !names.empty()) {
            FUZZ_CHECK(::symlink(names.back().constData(), path.constData()) == 0, QStringLiteral("symlink"));
        } else {
            const QByteArrayView rest = QByteArrayView(part).sliced(1);
            writeBytes(path, (kind & 16) ? rest.toByteArray() : recordBytes(rest), O_CREAT | O_TRUNC);
        }
        names.push_back(name);
    }

    std::map<QByteArray, AuditFileState> states;
    Records expected = recordsIn(folder, &states);

    // What happens during the run.
    const QByteArray control = parts[4].value_or(QByteArray());
    constexpr int kPoints = int(ConsolidationPoint::Completing) + 1;
    const std::optional<ConsolidationPoint> point =
        control.size() > 0 ? std::optional(ConsolidationPoint(quint8(control[0]) % kPoints)) : std::nullopt;
    const int target = control.size() > 1 ? quint8(control[1]) % 5 : 4;
    const bool dies = control.size() > 2 && (control[2] & 1);
    QByteArray appended;
    if (control.size() > 3 && !dies)
        appended = recordBytes(QByteArrayView(control).sliced(3));
    // Records go after whole ones only: after a torn tail a reader would see other records.
    QByteArray appendTo = "late.adb";
    if (target < int(names.size())) {
        const auto state = states.find(names[size_t(target)]);
        if (state != states.end() && state->second == AuditFileState::Whole)
            appendTo = names[size_t(target)];
    }
    if (!appended.isEmpty()) {
        QBuffer buffer(&appended);
        buffer.open(QIODevice::ReadOnly);
        AuditFileReader reader;
        reader.start(buffer);
        AuditFileRecord r;
        while (reader.next(r))
            ++expected[r.text.toByteArray()];
    }

    ConsolidationHooks hooks;
    hooks.threads = 1;
    hooks.graceMs = 0;
    hooks.tailWaitMs = 0;
    hooks.today = [] { return QDate(2026, 12, 1); };
    bool acted = false;
    hooks.reached = [&](ConsolidationPoint at) {
        if (at != point || acted)
            return;
        acted = true;
        if (dies)
            throw Died{};
        if (!appended.isEmpty())
            writeBytes(auditChildNativePath(folder, appendTo), appended, O_CREAT | O_APPEND);
    };
    try {
        consolidateAuditFolder(folder, hooks);
    } catch (const Died&) {
        const QStringList problems = completeInterruptedConsolidation(folder);
        FUZZ_CHECK(problems.isEmpty(), problems.join(QLatin1Char('\n')));
    }
    if (!acted && !appended.isEmpty()) {
        // The run never reached the point (nothing to publish): the writer appends afterwards.
        writeBytes(auditChildNativePath(folder, appendTo), appended, O_CREAT | O_APPEND);
    }

    const Records after = recordsIn(folder);
    FUZZ_CHECK(after == expected, describe(expected, after));
    for (const AuditFolderEntry& e : listAuditFolder(folder).entries)
        FUZZ_CHECK(!e.name.startsWith(QLatin1String(".consolidating")), QStringLiteral("left behind: %1").arg(e.name));
    // A second run over what is left changes nothing either.
    hooks.reached = nullptr;
    consolidateAuditFolder(folder, hooks);
    const Records again = recordsIn(folder);
    FUZZ_CHECK(again == expected, describe(expected, again));
    for (const AuditFolderEntry& e : listAuditFolder(folder).entries)
        ::unlink(auditChildNativePath(folder, e.rawName).constData());
    return 0;
}
