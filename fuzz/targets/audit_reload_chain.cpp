// A chain of audit reader runs over an audit database folder that changes between them: files made,
// grown by whole records, by part of one or by stray bytes, cut, deleted, rewritten in place,
// replaced under their name, renamed, given a second name or a symbolic link, and names that are not
// text; and consolidations, whose outcome is handed to the chain's bookkeeping. After every run of the chain, its snapshot, its clients and its child count equal those of
// one fresh read of the folder as it then stands.
//
// The input is a list of three-byte steps: what to do, to which name, and a parameter.

#include "fuzz_support.h"

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/auditreader.h"
#include "audit/consolidation.h"
#include "audit/task.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using namespace qmk;

namespace {

// Audit files, a consolidated file, letter case, a name that is not UTF-8, one that spells out the
// replacement character, and a child that is no audit file.
const QByteArray kNames[] = {"a.adb", "b.adb", "c.adbz", "D.ADB", "\x87.adb", "\xEF\xBF\xBD.adb", "notes"};
constexpr int kNameCount = static_cast<int>(std::size(kNames));
constexpr int kMaxSteps = 32;
constexpr int kMaxRuns = 8;

// Records of every kind, both time forms, client names that differ only in letter case, and records
// that repeat (equal records from several files must all be kept).
QString recordText(int n)
{
    static const char* const kinds[] = {"System Client", "Matter Basic", "Matter Slip", "Matter Invoice", "Payment", "Other"};
    const QString client = (n & 8 ? QStringLiteral("client %1") : QStringLiteral("Client %1")).arg(n % 4);
    const QString time = n & 16 ? QStringLiteral("3/14/21 @ 9:%1 AM").arg(n % 60, 2, 10, QLatin1Char('0'))
                                : QStringLiteral("2021-03-14 09:%1:00").arg(n % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1{==}Matter %2{==}%3 -- change %4{==}u{==}%5")
        .arg(client)
        .arg(n % 5)
        .arg(time)
        .arg(n)
        .arg(QLatin1String(kinds[n % 6]));
}

QByteArray records(int first, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += encodeAuditRecord(recordText(first + i));
    return bytes;
}

void writeAt(const QByteArray& path, const QByteArray& bytes, int flags)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | flags, 0644);
    if (fd < 0)
        return;  // not a regular file (a link, a folder): left as it is
    [[maybe_unused]] const ssize_t written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    ::close(fd);
}

// The audit database folder the chain works in, emptied before every input.
class Scratch {
public:
    Scratch()
    {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        QByteArray pattern = QFile::encodeName(base + QStringLiteral("/qmk-fuzz-chain-XXXXXX"));
        if (!::mkdtemp(pattern.data()))
            fuzz::fail("scratch folder", QStringLiteral("cannot create one in %1").arg(base));
        root_ = QFile::decodeName(pattern);
        folder_ = auditFolderIn(root_);
        if (!QDir().mkpath(folder_))
            fuzz::fail("scratch folder", QStringLiteral("cannot create %1").arg(folder_));
        // What the symbolic links to a file outside the folder point at: never read.
        writeAt(QFile::encodeName(root_ + QStringLiteral("/outside.adb")), records(100, 2), O_CREAT | O_TRUNC);
    }
    ~Scratch()
    {
        empty();
        ::rmdir(QFile::encodeName(folder_).constData());
        ::unlink(QFile::encodeName(root_ + QStringLiteral("/outside.adb")).constData());
        ::rmdir(QFile::encodeName(root_).constData());
    }

    const QString& folder() const { return folder_; }
    QByteArray path(const QByteArray& raw) const { return auditChildNativePath(folder_, raw); }

    // By the raw names: a text path cannot name every child.
    void empty() const
    {
        for (const AuditFolderEntry& e : listAuditFolder(folder_).entries)
            if (::unlink(path(e.rawName).constData()) != 0)
                ::rmdir(path(e.rawName).constData());
    }

private:
    QString root_;
    QString folder_;
};

// Runs the reader's work on this thread and keeps its hand-over.
class ChainTask : public Task {
public:
    ChainTask() : Task(QStringLiteral("thrAuditDB")) {}
    using Task::UpdateUI;
    void UpdateUI(QVariantHash map) override
    {
        const auto it = map.constFind(auditkeys::auditRunResult);
        if (it != map.constEnd())
            result = it.value().value<AuditRunResultPtr>();
    }
    AuditRunResultPtr result;
};

// pieceBytes above 0: every file with more than that to read is read in pieces of about that size, on
// several threads; 0: every file whole.
AuditRunResultPtr readFolder(const QString& folder, const AuditReaderStatePtr& previous, qint64 pieceBytes)
{
    AuditRunInput in;
    in.folder = folder;
    in.previous = previous;
    in.loadedDB = previous != nullptr;
    in.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    in.now = QDateTime(QDate(2026, 12, 1), QTime(9, 30));
    in.lastConsolidation = QStringLiteral("2026-11-30");
    in.threads = 2;
    in.splitBytes = pieceBytes;
    in.pieceBytes = pieceBytes;
    ChainTask task;
    fuzz::raisesNothing("thrAuditDB_Run", [&] { thrAuditDB_Run(task, in); });
    FUZZ_CHECK(task.result && task.result->state, QStringLiteral("a run handed over nothing"));
    return task.result;
}

QStringList rows(const AuditReaderState& state)
{
    QStringList out;
    for (int k = 0; k < kAuditKindCount; ++k) {
        const AuditRecordList& list = state.snapshot->list(static_cast<AuditKind>(k));
        for (qsizetype i = 0; i < list.size(); ++i)
            out.push_back(QStringLiteral("%1|%2|%3").arg(k).arg(list.key(i), list.text(i)));
    }
    return out;
}

// What the books hold, gathered afresh: the snapshot handed on must be that.
void checkBooks(const AuditReaderState& state, int step)
{
    AuditSnapshot books;
    for (int k = 0; k < kAuditKindCount; ++k) {
        std::vector<const AuditRecordList*> parts;
        for (const auto& [name, book] : state.files)
            parts.push_back(&book->records[size_t(k)]);
        books.list(static_cast<AuditKind>(k)) = AuditRecordList::gatherCanonical(parts);
    }
    AuditReaderState gathered;
    gathered.snapshot = std::make_shared<const AuditSnapshot>(std::move(books));
    FUZZ_CHECK(rows(gathered) == rows(state),
               QStringLiteral("after step %1 the books hold %2, the snapshot %3")
                   .arg(step)
                   .arg(fuzz::shown(rows(gathered)), fuzz::shown(rows(state))));
}

// The chain reads large files in pieces (of the input's choosing), the fresh read reads every file whole.
AuditReaderStatePtr chainRun(const Scratch& scratch, const AuditReaderStatePtr& held, int step, qint64 pieceBytes)
{
    const AuditRunResultPtr chained = readFolder(scratch.folder(), held, pieceBytes);
    const AuditRunResultPtr fresh = readFolder(scratch.folder(), nullptr, 0);
    checkBooks(*chained->state, step);
    FUZZ_CHECK(rows(*chained->state) == rows(*fresh->state),
               QStringLiteral("after step %1 the chain holds %2, a fresh read %3")
                   .arg(step)
                   .arg(fuzz::shown(rows(*chained->state)), fuzz::shown(rows(*fresh->state))));
    // The same names, each in the letter case a fresh read keeps.
    FUZZ_CHECK(chained->state->clients == fresh->state->clients,
               QStringLiteral("after step %1 the clients differ: %2 against %3")
                   .arg(step)
                   .arg(fuzz::shown(chained->state->clients), fuzz::shown(fresh->state->clients)));
    FUZZ_CHECK(chained->fileCount == auditFolderChildCount(scratch.folder()),
               QStringLiteral("after step %1 the reload check would find %2 children against %3")
                   .arg(step)
                   .arg(auditFolderChildCount(scratch.folder()))
                   .arg(chained->fileCount));
    return chained->state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Scratch scratch;
    scratch.empty();
    const QByteArrayView in = fuzz::input(data, size);

    AuditReaderStatePtr held;
    int runs = 0;
    // From the input's last byte, so that the steps read as before: 0 (whole files) or pieces of a
    // record or a few.
    const qint64 pieceBytes = in.isEmpty() ? 0 : static_cast<uint8_t>(in.back()) % 4 * 120;
    qsizetype at = 0;
    for (int step = 0; step < kMaxSteps && at + 3 <= in.size(); ++step, at += 3) {
        const int op = static_cast<uint8_t>(in[at]) % 11;
        const QByteArray& name = kNames[static_cast<uint8_t>(in[at + 1]) % kNameCount];
        const int p = static_cast<uint8_t>(in[at + 2]);
        const QByteArray path = scratch.path(name);
        const QByteArray other = scratch.path(kNames[p % kNameCount]);
        switch (op) {
        case 0: {  // a new file under the name (another inode)
            const QByteArray temp = scratch.path("new.tmp");
            writeAt(temp, records(p, p % 4), O_CREAT | O_TRUNC);
            ::rename(temp.constData(), path.constData());
            break;
        }
        case 1:  // whole records appended
            writeAt(path, records(p, 1 + p % 3), O_CREAT | O_APPEND);
            break;
        case 2: {  // part of a record appended, as a writer caught half-way leaves it
            const QByteArray frame = records(p, 1);
            writeAt(path, frame.left(1 + p % (frame.size() - 1)), O_CREAT | O_APPEND);
            break;
        }
        case 3:
            ::unlink(path.constData());
            break;
        case 4:  // rewritten in place (the same inode)
            writeAt(path, records(p + 7, p % 4), O_TRUNC);
            break;
        case 5:
            ::rename(path.constData(), other.constData());
            break;
        case 6:
            ::link(path.constData(), other.constData());
            break;
        case 7:  // a symbolic link to the name, or to a file outside the folder
            ::symlink(p & 1 ? name.constData() : "../outside.adb", other.constData());
            break;
        case 8:
            if (runs < kMaxRuns) {
                held = chainRun(scratch, held, step, pieceBytes);
                ++runs;
            }
            break;
        case 10: {  // a consolidation, its outcome handed to what the chain holds
            ConsolidationHooks hooks;
            hooks.today = [] { return QDate(2026, 12, 1); };
            int next = p;
            hooks.draw = [&next] { return 1 + (next++ % 9999); };
            hooks.threads = 1;
            ConsolidationOutcome outcome;
            if (fuzz::raisesOnly<Error>("consolidateAuditFolder", [&] { outcome = consolidateAuditFolder(scratch.folder(), hooks); }))
                fuzz::raisesNothing("handOverConsolidation",
                                    [&] { held = handOverConsolidation(held, outcome, scratch.folder()); });
            if (held)
                checkBooks(*held, step);
            break;
        }
        default: {  // stray bytes from the input itself
            const qsizetype n = std::min<qsizetype>(p % 16, in.size() - at - 3);
            writeAt(path, in.sliced(at + 3, n).toByteArray(), O_CREAT | O_APPEND);
            at += n;
            break;
        }
        }
    }
    chainRun(scratch, held, -1, pieceBytes);
    return 0;
}
