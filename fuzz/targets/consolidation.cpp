// A consolidation over a fuzzed audit folder, checked against a fresh read of the folder: whatever the
// files hold (records, damage, torn tails), whatever their names (not UTF-8, consolidated, hard links,
// symbolic links), and whatever a writer appends at any point of the run, or wherever the run dies
// (completed then as the reader completes it), the folder holds every record exactly as often as
// before plus what was appended, and no lock, journal or temporary file is left.
//
// The input holds five parts (fuzz_support.h). Parts 0 to 3 are children: the first byte says how the
// child is made (bits 0-1 the kind of name, bit 2 a hard link to the child before, bit 3 a symbolic
// link to it, bit 4 the rest is raw bytes instead of record texts, one a line). Part 4 drives the
// run: the point at which it acts, the child appended to (beyond 3: a new file), a byte of choices
// (bit 0 the run dies there instead; bit 1 that child cannot be renamed or removed, bit 2 it cannot be
// removed once claimed, both until the second run; bit 3 a writer that held it open leaves a record
// half written there, finished after the run; bit 4 the journal of a run that died is found cut short
// before it is mended; bit 5 the folder of a run that died is copied, removed and the copy named back
// before it is completed, as restoring or moving the data folder does: every file gets a new identity;
// bit 6 the console is held up there past its lock's limit, and another console takes the lock over and
// completes what it finds before the first goes on), then the record texts appended, one a line. The
// point's byte above the points held up instead, when bit 6 is set, the console right after the
// lease check of a step, the step then taken after the takeover: 1 a claim's rename, 2 the link that
// publishes, 3 a journal write (the first, second or third of them, as the point is 0, 1 or 2 modulo 3).
// Bit 7 with bit 0: after the death the administrator acts as the next byte says, before anything
// completes the run (bit 1 the journal and the run's mark removed, only where every record is told
// apart by its bytes: of records alike, nothing tells which a claim merged; else bit 2, as far, each
// claim named back and the journal removed, the run's mark kept; else bit 0 each claim named back as an
// audit file, under its listed name where free; never the journal, the mark and the claims all, as then
// nothing is left to tell that those audit files were merged; else, as far, bit 3: a copy of each claim
// of a published run put back under its listed name where free, its first record only unless bit 5,
// the claim removed with bit 4, and a record the product then logs to it with bit 6); the lists show
// every record once meanwhile. Bit 7 without bit 0 (and no takeover): at the point the product logs the
// same change again by name under each name the run claimed, a file holding that file's first record
// again, which is kept as often as it was written.

#include "fuzz_support.h"

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/consolidation.h"
#include "audit/consolidationjournal.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace qmk;
using qmk::fuzz::shown;

namespace {

using Records = std::map<QByteArray, int>;

struct Died {};

const QByteArray kHalfWritten = "Acme{==}M9{==}half written{==}Ann{==}Payment";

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
        reader.start(*file, e.recordsFrom);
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

// As `cp -a`, the folder removed and the copy named back: names, bytes, modes and hard links kept,
// every identity new.
void copyFolderBack(const QString& folder)
{
    const QString copy = folder + QStringLiteral(".copy");
    FUZZ_CHECK(QDir().mkpath(copy), QStringLiteral("cannot make %1").arg(copy));
    std::map<std::pair<quint64, quint64>, QByteArray> copied;  // identity: its first name in the copy
    for (const AuditFolderEntry& e : listAuditFolder(folder).entries) {
        const QByteArray from = auditChildNativePath(folder, e.rawName), to = auditChildNativePath(copy, e.rawName);
        struct stat st {};
        FUZZ_CHECK(::lstat(from.constData(), &st) == 0, QStringLiteral("cannot look at %1").arg(e.name));
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(from.constData(), target, sizeof target);
            FUZZ_CHECK(n > 0 && ::symlink(QByteArray(target, n).constData(), to.constData()) == 0, QStringLiteral("symlink"));
            continue;
        }
        FUZZ_CHECK(S_ISREG(st.st_mode), QStringLiteral("not a file: %1").arg(e.name));
        const auto [at, first] = copied.try_emplace(std::pair{quint64(st.st_dev), quint64(st.st_ino)}, to);
        if (!first) {
            FUZZ_CHECK(::link(at->second.constData(), to.constData()) == 0, QStringLiteral("link"));
            continue;
        }
        const std::unique_ptr<QFile> in = openAuditChild(folder, e.rawName);  // by raw name: not all are text
        FUZZ_CHECK(in != nullptr, QStringLiteral("cannot read %1").arg(e.name));
        writeBytes(to, in->readAll(), O_CREAT | O_EXCL);
        FUZZ_CHECK(::chmod(to.constData(), st.st_mode & 07777) == 0, QStringLiteral("chmod"));
    }
    for (const AuditFolderEntry& e : listAuditFolder(folder).entries)
        ::unlink(auditChildNativePath(folder, e.rawName).constData());
    FUZZ_CHECK(QDir().rmdir(folder) && QDir().rename(copy, folder), QStringLiteral("cannot name the copy back"));
}

// After a death, as an administrator may: the claims named back as the audit files they were (each
// under the name it was listed under where that is free), the journal and the run's marks removed, or
// the journal alone.
void actAfterDeath(const QString& folder, quint8 what)
{
    if (what & 1) {
        const JournalRead read = readConsolidationJournal(folder);
        int n = 0;
        for (const JournalEntry& entry : read.journal.entries) {
            for (const MergedSource& s : entry.sources) {
                const QByteArray claim = auditChildNativePath(folder, s.claimedName);
                if (!auditChildExists(folder, s.claimedName))
                    continue;
                const QByteArray back = auditChildExists(folder, s.rawName) ? "back " + QByteArray::number(++n) + ".adb" : s.rawName;
                FUZZ_CHECK(::rename(claim.constData(), auditChildNativePath(folder, back).constData()) == 0,
                           QStringLiteral("cannot name a claim back"));
            }
        }
    }
    if (what & 2) {
        for (const AuditFolderEntry& e : listAuditFolder(folder).entries)
            if (e.rawName == QFile::encodeName(kConsolidationJournalName) ||
                (e.rawName.startsWith(".consolidating-") && e.rawName.endsWith(kConsolidationMarkSuffix.toLatin1())))
                ::unlink(auditChildNativePath(folder, e.rawName).constData());
    }
    if (what & 4)
        ::unlink(QFile::encodeName(folder + QLatin1Char('/') + kConsolidationJournalName).constData());
}

// The bytes of the first record of a file, as stored; empty where it holds no whole one.
QByteArray firstFrame(const QByteArray& bytes)
{
    if (bytes.size() < 8)
        return {};
    const qint64 n = qFromBigEndian<qint64>(bytes.constData());
    return n > 0 && n <= bytes.size() - 8 ? bytes.left(8 + n) : QByteArray();
}

// The records bytes hold, as a reader takes them.
void countRecords(QByteArray bytes, Records& into)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    AuditFileReader reader;
    reader.start(buffer);
    for (AuditFileRecord r; reader.next(r);)
        ++into[r.text.toByteArray()];
}

// After a death, a copy of each claim of a published run put back from a backup under its listed
// name where that is free (see the header), maybe its claim removed, maybe written to since.
void copiesPutBack(const QString& folder, quint8 asked, Records& expected)
{
    // Put back after the crash: on a later tick of the file system's clock than anything the run wrote,
    // which tells such a file from one the product made while the run was alive.
    QThread::msleep(25);
    const JournalRead read = readConsolidationJournal(folder);
    int n = 0;
    for (const JournalEntry& entry : read.journal.entries) {
        if (entry.fileName.isEmpty() || !auditChildExists(folder, entry.fileName))
            continue;  // never published: the claim holds its only records
        for (const MergedSource& s : entry.sources) {
            if (!auditChildExists(folder, s.claimedName) || auditChildExists(folder, s.rawName) || s.mergedLength == 0)
                continue;
            const std::unique_ptr<QFile> claim = openAuditChild(folder, s.claimedName);
            FUZZ_CHECK(claim != nullptr, QStringLiteral("cannot read a claim"));
            const QByteArray all = claim->readAll();
            QByteArray copy = (asked & 32) ? all : firstFrame(all);
            if (copy.isEmpty())
                continue;
            // Removed only where nothing but the copy's bytes and what was merged stand in it: records
            // that reached it after its merge would go with it, by the administrator's hand.
            if ((asked & 16) && ((asked & 32) || all.size() == s.mergedLength))
                FUZZ_CHECK(::unlink(auditChildNativePath(folder, s.claimedName).constData()) == 0, QStringLiteral("unlink"));
            if (asked & 64) {
                const QByteArray logged = encodeAuditRecord(QStringLiteral("Acme{==}M9{==}logged to a copy %1{==}Ann{==}Payment").arg(++n));
                countRecords(logged, expected);
                copy += logged;
            }
            writeBytes(auditChildNativePath(folder, s.rawName), copy, O_CREAT | O_EXCL);
        }
    }
}

QString folderPath()
{
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static QTemporaryDir scratch(base + QStringLiteral("/qmk-fuzz-XXXXXX"));
    if (!scratch.isValid())
        fuzz::fail("scratch folder", scratch.errorString());
    return scratch.path() + QStringLiteral("/Audit Database.qmkadb");
}

// Where a lock taken over is moved: beside the folder, so that nothing of it is left inside.
QString stolenLockPath()
{
    return folderPath() + QStringLiteral(".stolen.lock");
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
    std::map<QByteArray, QByteArray> firstOf;  // each child's first record, for the product to log again
    for (const QByteArray& name : names)
        if (const std::unique_ptr<QFile> file = openAuditChild(folder, name))
            firstOf[name] = firstFrame(file->read(8 + 65536));

    // What happens during the run.
    const QByteArray control = parts[4].value_or(QByteArray());
    constexpr int kPoints = int(ConsolidationPoint::Completing) + 1;
    const std::optional<ConsolidationPoint> point =
        control.size() > 0 ? std::optional(ConsolidationPoint(quint8(control[0]) % kPoints)) : std::nullopt;
    const int target = control.size() > 1 ? quint8(control[1]) % 5 : 4;
    const quint8 choices = control.size() > 2 ? quint8(control[2]) : 0;
    const bool dies = choices & 1;
    const bool takenOver = !dies && (choices & 64);
    // A console that takes a run over completes it as a dead one's: what stands at its names then may
    // be a copy put back by hand, as far as bytes tell.
    const bool loggedAgain = !dies && !takenOver && (choices & 128);
    constexpr LeasedStep kHeldSteps[] = {LeasedStep::Other, LeasedStep::Rename, LeasedStep::Publish, LeasedStep::JournalWrite};
    const int heldStep = takenOver && control.size() > 0 ? quint8(control[0]) / kPoints % 4 : 0;
    const int heldOccurrence = point ? int(*point) % 3 + 1 : 1;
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
    // Appended lines may hold damage (an empty text is a length of 0): nothing after it is read.
    bool appendedDamaged = false;
    if (!appended.isEmpty()) {
        QBuffer buffer(&appended);
        buffer.open(QIODevice::ReadOnly);
        AuditFileReader reader;
        reader.start(buffer);
        AuditFileRecord r;
        while (reader.next(r))
            ++expected[r.text.toByteArray()];
        appendedDamaged = reader.result().state == AuditFileState::Damaged;
    }

    // The child that will not let go, and the writer that holds it open.
    const bool appendsToChild = appendTo != "late.adb";
    const bool refusesRename = appendsToChild && (choices & 2);
    const bool refusesRemoval = appendsToChild && (choices & 4);
    const QByteArray targetPath = auditChildNativePath(folder, appendTo);
    struct stat targetStatus {};
    const QByteArray claimEnding = appendsToChild && ::lstat(targetPath.constData(), &targetStatus) == 0
                                       ? "-" + QByteArray::number(quint64(targetStatus.st_ino)) + ".claimed"
                                       : QByteArray("/");
    const QByteArray halfRecord =
        appendsToChild && !dies && (choices & 8) ? encodeAuditRecord(QString::fromUtf8(kHalfWritten)) : QByteArray();
    const int held = halfRecord.isEmpty() ? -1 : ::open(targetPath.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (held >= 0)
        ++expected[kHalfWritten];
    const auto writeHeld = [&](QByteArrayView bytes) {
        FUZZ_CHECK(::write(held, bytes.data(), size_t(bytes.size())) == bytes.size(), QStringLiteral("short write"));
    };
    // Until the second run; a journal written late names what the next run settles.
    const bool leavesRun = refusesRename || refusesRemoval || held >= 0 || kHeldSteps[heldStep] == LeasedStep::JournalWrite;

    ConsolidationHooks hooks;
    hooks.refused = [&](const QByteArray& name) {
        return (refusesRename && name == appendTo) || ((refusesRename || refusesRemoval) && name.endsWith(claimEnding));
    };
    hooks.threads = 1;
    hooks.graceMs = 0;
    hooks.tailWaitMs = 0;
    hooks.today = [] { return QDate(2026, 12, 1); };
    bool acted = false;
    bool halfAfterDamage = false;  // the half record began behind the appended damage, in the same file
    const auto takeOver = [&] {
        // The lock as another console finds it after the limit: it is moved aside, its name taken,
        // and the run completed as a dead one's is. The first console must then change nothing.
        const QByteArray lock = QFile::encodeName(folder + QLatin1Char('/') + kConsolidationLockName);
        FUZZ_CHECK(::rename(lock.constData(), QFile::encodeName(stolenLockPath()).constData()) == 0,
                   QStringLiteral("no lock to take over"));
        const QStringList problems = completeInterruptedConsolidation(folder);
        FUZZ_CHECK(problems.isEmpty() || refusesRename || refusesRemoval || held >= 0, problems.join(QLatin1Char('\n')));
    };
    bool heldUp = false;
    int stepsChecked = 0;
    hooks.leaseHeld = [&](LeasedStep step) {
        if (heldStep == 0 || heldUp || step != kHeldSteps[heldStep] || ++stepsChecked != heldOccurrence)
            return;
        heldUp = true;
        takeOver();
    };
    hooks.reached = [&](ConsolidationPoint at) {
        if (at != point || acted)
            return;
        acted = true;
        if (dies)
            throw Died{};
        if (takenOver && heldStep == 0)
            takeOver();
        if (loggedAgain)
            for (const auto& [name, first] : firstOf) {
                const QByteArray path = auditChildNativePath(folder, name);
                struct stat st {};
                if (first.isEmpty() || ::lstat(path.constData(), &st) == 0)
                    continue;  // not claimed
                writeBytes(path, first, O_CREAT | O_EXCL);
                countRecords(first, expected);
            }
        if (!appended.isEmpty())
            writeBytes(auditChildNativePath(folder, appendTo), appended, O_CREAT | O_APPEND);
        if (held >= 0) {
            struct stat byName {}, heldStatus {};
            halfAfterDamage = appendedDamaged && ::stat(targetPath.constData(), &byName) == 0 &&
                              ::fstat(held, &heldStatus) == 0 && byName.st_dev == heldStatus.st_dev &&
                              byName.st_ino == heldStatus.st_ino;
            writeHeld(QByteArrayView(halfRecord).first(halfRecord.size() / 2));
        }
    };
    try {
        const ConsolidationOutcome outcome = consolidateAuditFolder(folder, hooks);
        ::unlink(QFile::encodeName(stolenLockPath()).constData());
        FUZZ_CHECK(!outcome.lockLost || (takenOver && (heldStep == 0 ? acted : heldUp)),
                   QStringLiteral("a lock lost that nobody took"));
    } catch (const Died&) {
        if (choices & 32)
            copyFolderBack(folder);
        if ((choices & 128) && control.size() > 3) {
            const bool distinct = std::all_of(expected.begin(), expected.end(), [](const auto& r) { return r.second == 1; });
            const quint8 asked = quint8(control[3]);
            const quint8 what = !distinct ? asked & 1 : (asked & 2) ? 2 : (asked & 4) ? 5 : asked & 1;
            actAfterDeath(folder, what);
            if (distinct && !what && (asked & 8))
                copiesPutBack(folder, asked, expected);
            if (what || (asked & 8)) {
                const Records shown = recordsIn(folder);
                FUZZ_CHECK(shown == expected, describe(expected, shown));
            }
            if (what & 6) {
                // With the journal gone, and the lock with the run that held it, only the claims and the
                // mark tell of the run: the reader leaves them to the next compression, which settles
                // them first.
                ConsolidationOutcome next;
                fuzz::raisesNothing("consolidateAuditFolder", [&] { next = consolidateAuditFolder(folder, hooks); });
                FUZZ_CHECK(!next.date.isEmpty() || leavesRun, next.problems.join(QLatin1Char('\n')));  // not stopped
            }
        }
        const QString journal = folder + QLatin1Char('/') + kConsolidationJournalName;
        QFile file(journal);
        if ((choices & 16) && file.open(QIODevice::ReadOnly)) {
            // Cut short, it stops everything and stays, until it is mended.
            const QByteArray bytes = file.readAll();
            file.close();
            writeBytes(QFile::encodeName(journal), bytes.left(bytes.size() / 2), O_TRUNC);
            FUZZ_CHECK(!completeInterruptedConsolidation(folder).isEmpty(), QStringLiteral("a torn journal was not told"));
            ConsolidationOutcome stopped;
            fuzz::raisesNothing("consolidateAuditFolder", [&] { stopped = consolidateAuditFolder(folder, hooks); });
            FUZZ_CHECK(stopped.written.isEmpty() && QFile::exists(journal), QStringLiteral("merged over a torn journal"));
            writeBytes(QFile::encodeName(journal), bytes, O_TRUNC);
        }
        const QStringList problems = completeInterruptedConsolidation(folder);
        FUZZ_CHECK(problems.isEmpty(), problems.join(QLatin1Char('\n')));
    }
    if (held >= 0) {
        if (!acted)
            writeHeld(QByteArrayView(halfRecord).first(halfRecord.size() / 2));
        writeHeld(QByteArrayView(halfRecord).sliced(halfRecord.size() / 2));
        // Begun past the last look at the sources, the record reached a file whose every name went
        // meanwhile: the one window no run can close. A console that took the lock over at the point
        // completed the run, its last look and the claims' removal included, before the record began;
        // where the point was never reached, the whole record is written after the run.
        const bool lookedLast = !acted || point >= ConsolidationPoint::Removed || (takenOver && heldStep == 0);
        struct stat heldStatus {};
        if (lookedLast && ::fstat(held, &heldStatus) == 0 && heldStatus.st_nlink == 0)
            expected.erase(kHalfWritten);
        // Begun behind damage in its file (an appended empty text is a length of 0): nothing after
        // damage is read, whether the file is left in place or everything after its merged records
        // moves out as it stands, the rest of the record then reaching a claim that goes.
        if (halfAfterDamage)
            expected.erase(kHalfWritten);
        ::close(held);
    }
    if (!acted && !appended.isEmpty()) {
        // The run never reached the point (nothing to publish): the writer appends afterwards.
        writeBytes(auditChildNativePath(folder, appendTo), appended, O_CREAT | O_APPEND);
    }

    const auto nothingOfARunLeft = [&] {
        for (const AuditFolderEntry& e : listAuditFolder(folder).entries)
            FUZZ_CHECK(!e.name.startsWith(QLatin1String(".consolidating")), QStringLiteral("left behind: %1").arg(e.name));
    };
    // A record finished after the run shows once the file that waited for it is merged, by the
    // second run at the latest.
    Records after = recordsIn(folder), expectedNow = expected;
    if (held >= 0) {
        after.erase(kHalfWritten);
        expectedNow.erase(kHalfWritten);
    }
    FUZZ_CHECK(after == expectedNow, describe(expectedNow, after));
    if (!leavesRun)
        nothingOfARunLeft();
    // A second run over what is left, with every file free to go and nobody held up, changes nothing
    // either.
    hooks.reached = nullptr;
    hooks.refused = nullptr;
    hooks.leaseHeld = nullptr;
    consolidateAuditFolder(folder, hooks);
    const Records again = recordsIn(folder);
    FUZZ_CHECK(again == expected, describe(expected, again));
    nothingOfARunLeft();
    for (const AuditFolderEntry& e : listAuditFolder(folder).entries)
        ::unlink(auditChildNativePath(folder, e.rawName).constData());
    return 0;
}
