#include "audit/auditfolder.h"

#include "audit/auditdir.h"
#include "audit/claimsettlement.h"
#include "audit/consolidationjournal.h"
#include "audit/consolidationlock.h"
#include "platform/safefile.h"
#include "platform/systemerror.h"
#include "store/libraries.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace qmk {

namespace {

QByteArray nativeFolder(const QString& folder)
{
    return QFile::encodeName(folder);
}

// The folder's own name without a trailing separator, which would make the system follow a link there.
QByteArray nativeFolderName(const QString& folder)
{
    return withoutTrailingSeparator(nativeFolder(folder));
}

// The folder, open for reading its names and for looking at its children through its descriptor,
// so that no child's look walks the folder's path again: the one the thread holds (AuditDirScope),
// else opened as openAuditFolder opens it: a link or anything but a folder at its name makes no folder.
class OpenFolder {
public:
    explicit OpenFolder(const QString& folder)
    {
        const std::shared_ptr<const AuditDir> held = auditDir(folder, &refused_);
        if (held)
            dir_ = held->openListing();
    }
    ~OpenFolder()
    {
        if (dir_)
            ::closedir(dir_);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    bool exists() const { return dir_ != nullptr; }
    int fd() const { return ::dirfd(dir_); }
    // What stands at the folder's name instead of a folder (auditFolderRefusal); empty otherwise.
    const QString& refused() const { return refused_; }

    // Every child's raw name, hidden ones included, as the folder holds them now; nothing when the folder
    // could not be opened.
    // With `inodes`, each name's inode as the folder gives it beside the name, in the same order.
    std::vector<QByteArray> childNames(std::vector<quint64>* inodes = nullptr)
    {
        std::vector<QByteArray> names;
        if (!dir_)
            return names;
        ::rewinddir(dir_);
        while (const dirent* entry = ::readdir(dir_)) {
            const char* n = entry->d_name;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
                continue;
            names.emplace_back(n);
            if (inodes)
                inodes->push_back(quint64(entry->d_ino));
        }
        return names;
    }

private:
    DIR* dir_ = nullptr;
    QString refused_;
};

// One look at a file: the status of the path, taken relative to the folder descriptor fd, when a path
// is given; fd's own when the path is empty. Never follows a symbolic link. The birth time is asked for
// where the system can tell it: inodes are handed out again at once after a deletion, so (device,
// inode) alone does not name one file over time.
struct Status {
    bool regular = false;
    bool symlink = false;
    AuditFileStatus file;
};

qint64 nanoseconds(qint64 seconds, qint64 nanos)
{
    return seconds * 1'000'000'000 + nanos;
}

bool lookAt(int fd, const char* path, Status& out)
{
#ifdef STATX_BTIME
    struct statx stx {};
    const int flags = AT_SYMLINK_NOFOLLOW | (*path ? 0 : AT_EMPTY_PATH);
    if (::statx(fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
        return false;
    out.regular = S_ISREG(stx.stx_mode);
    out.symlink = S_ISLNK(stx.stx_mode);
    // As stat's st_dev gives it, so that identities from either agree.
    out.file.device = quint64(makedev(stx.stx_dev_major, stx.stx_dev_minor));
    out.file.inode = stx.stx_ino;
    out.file.size = qint64(stx.stx_size);
    out.file.modifiedNs = nanoseconds(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    out.file.changedNs = nanoseconds(stx.stx_ctime.tv_sec, stx.stx_ctime.tv_nsec);
    out.file.bornNs = (stx.stx_mask & STATX_BTIME) ? nanoseconds(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec) : 0;
    return true;
#else
    struct stat st {};
    if ((*path ? ::fstatat(fd, path, &st, AT_SYMLINK_NOFOLLOW) : ::fstat(fd, &st)) != 0)
        return false;
    out.regular = S_ISREG(st.st_mode);
    out.symlink = S_ISLNK(st.st_mode);
    out.file.device = quint64(st.st_dev);
    out.file.inode = quint64(st.st_ino);
    out.file.size = qint64(st.st_size);
#ifdef __APPLE__
    out.file.modifiedNs = nanoseconds(st.st_mtimespec.tv_sec, st.st_mtimespec.tv_nsec);
    out.file.changedNs = nanoseconds(st.st_ctimespec.tv_sec, st.st_ctimespec.tv_nsec);
    out.file.bornNs = nanoseconds(st.st_birthtimespec.tv_sec, st.st_birthtimespec.tv_nsec);
#else
    out.file.modifiedNs = nanoseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    out.file.changedNs = nanoseconds(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
#endif
    return true;
#endif
}

// A source a consolidation claimed is the audit file it was, under the run's name, until the run's
// mark (or its journal, where the mark is gone) names a published file that stands in this very
// listing with the size it was published with: from then on neither a further name of it nor what that
// file holds is read, so that each record is read once. A journal that cannot be used, or a copy of the
// folder, changes nothing of what the lists show. A claim that neither accounts for (both lost, or made
// late by a run whose lock was taken over) is settled by its records as the consolidation settles it,
// and so is a journal's source named back as an audit file, and a source that a run's mark names,
// named back after its journal went (known as the completion knows it, findMarkedSources): each record
// shows once whichever it is. Where no claim, journal or mark is listed, nothing is read.
void readClaims(const QString& folder, std::vector<std::optional<AuditFolderEntry>>& made)
{
    std::vector<AuditFolderEntry*> claimed;
    bool journalListed = false, markListed = false;
    const QByteArray markPrefix = QFile::encodeName(kConsolidationTempPrefix), markSuffix = QFile::encodeName(kConsolidationMarkSuffix);
    for (std::optional<AuditFolderEntry>& slot : made) {
        if (slot && slot->regular && isClaimedAuditName(slot->rawName))
            claimed.push_back(&*slot);
        journalListed = journalListed || (slot && slot->rawName == QFile::encodeName(kConsolidationJournalName));
        markListed = markListed || (slot && slot->regular && slot->rawName.startsWith(markPrefix) && slot->rawName.endsWith(markSuffix));
    }
    if (claimed.empty() && !journalListed && !markListed)
        return;
    const auto listed = [&](const QByteArray& fileName, qint64 fileSize) -> const AuditFolderEntry* {
        for (const std::optional<AuditFolderEntry>& slot : made)
            if (slot && slot->regular && slot->rawName == fileName && slot->size == fileSize)
                return &*slot;
        return nullptr;
    };
    const auto publishedHere = [&](const JournalEntry& mark) { return listed(mark.fileName, mark.fileSize) != nullptr; };
    std::map<QByteArray, qint64> moved;  // the tails moved out of claims, by name: their sizes
    for (const std::optional<AuditFolderEntry>& slot : made)
        if (slot && slot->regular && slot->rawName.startsWith("Moved "))
            moved.emplace(slot->rawName, slot->size);
    const auto sizeOf = [&](const QByteArray& name) -> qint64 {
        const auto it = moved.find(name);
        return it == moved.end() ? 0 : it->second;
    };
    std::vector<std::pair<quint64, quint64>> hidden;
    // Read from `from` on: what stands before it is stored elsewhere.
    const auto hideUpTo = [&](AuditFolderEntry& e, qint64 from) {
        hidden.emplace_back(e.device, e.inode);
        e.recordsFrom = from;
        if (e.recordsFrom >= e.size)
            e.fileClass = AuditFileClass::Other;
    };
    // What reached it after its merge and could not be moved out yet (a full disk) is still read, from
    // the end of what stands elsewhere.
    const auto hide = [&](AuditFolderEntry& e, const MergedSource& stored) { hideUpTo(e, claimStoredUpTo(stored, sizeOf)); };
    std::vector<QByteArray> names;  // every name listed
    for (const std::optional<AuditFolderEntry>& slot : made)
        if (slot)
            names.push_back(slot->rawName);
    std::vector<QByteArray> consolidated;
    std::vector<std::pair<quint64, quint64>> compressed;  // a further name of one holds its records
    for (const std::optional<AuditFolderEntry>& slot : made)
        if (slot && slot->regular && slot->fileClass == AuditFileClass::Consolidated) {
            consolidated.push_back(slot->rawName);
            compressed.emplace_back(slot->device, slot->inode);
        }
    // An audit file under its first name that is no consolidated file: what may stand for a source.
    const auto candidate = [&](const std::optional<AuditFolderEntry>& slot) {
        return slot && slot->regular && slot->fileClass == AuditFileClass::Audit && slot->sameFileAs < 0 &&
               !isClaimedAuditName(slot->rawName) &&
               std::find(compressed.begin(), compressed.end(), std::pair{slot->device, slot->inode}) == compressed.end();
    };
    JournalRead journal;
    if (journalListed)
        journal = readConsolidationJournal(folder);
    std::map<QByteArray, std::pair<const JournalEntry*, const MergedSource*>> byClaim;  // what the journal names
    for (const JournalEntry& entry : journal.journal.entries)
        for (const MergedSource& s : entry.sources)
            byClaim.emplace(s.claimedName, std::pair{&entry, &s});
    const auto journaled = [&](const QByteArray& claimedName) -> std::pair<const JournalEntry*, const MergedSource*> {
        const auto it = byClaim.find(claimedName);
        return it == byClaim.end() ? std::pair<const JournalEntry*, const MergedSource*>{nullptr, nullptr} : it->second;
    };
    std::map<QByteArray, std::optional<JournalEntry>> published;  // by run: its mark, when its file stands here
    std::vector<AuditFolderEntry*> unaccounted;
    for (AuditFolderEntry* e : claimed) {
        const QByteArray runId = claimRunId(e->rawName);
        auto [at, first] = published.try_emplace(runId);
        if (first) {
            at->second = readRunMark(folder, runId);
            if (at->second && !publishedHere(*at->second))
                at->second.reset();
        }
        const MergedSource* stored = nullptr;
        if (at->second)
            for (const MergedSource& s : at->second->sources)
                if (s.claimedName == e->rawName)
                    stored = &s;
        e->fileClass = AuditFileClass::Audit;
        const auto [entry, source] = journaled(e->rawName);
        if (!stored && entry && publishedHere(*entry))
            stored = source;
        if (stored)
            hide(*e, *stored);
        else if (!entry)
            unaccounted.push_back(e);
    }
    if (!unaccounted.empty()) {
        // As their settlement completes them: what of each stands in a consolidated file or was moved
        // out of it already is read from there only.
        std::vector<QByteArray> files;
        for (const AuditFolderEntry* e : unaccounted)
            files.push_back(e->rawName);
        const std::vector<qint64> stored = storedByBytes(folder, names, files, consolidated);
        for (size_t c = 0; c < unaccounted.size(); ++c)
            if (stored[c] > 0)
                hideUpTo(*unaccounted[c], stored[c]);
    }
    // A source of a published run named back as an audit file: its merged records are read from the
    // published file only.
    std::vector<QByteArray> claimedNames;
    for (const AuditFolderEntry* e : claimed)
        claimedNames.push_back(e->rawName);
    std::sort(claimedNames.begin(), claimedNames.end());
    // One whose claim stands may have a copy put back beside it, and one whose claim is gone may stand
    // under its name, or a copy of it: what of such a file is stored is read from where it is stored
    // only, as the completion keeps only what follows it. Copies only where its run died: while a
    // compression runs, what stands at the names it claimed is the product's (and runs that died
    // before it were completed as it began).
    std::vector<SourceLook> looks;
    bool copied = false;
    std::optional<bool> running;
    const auto copiesLookedFor = [&](const JournalEntry& entry) {
        if (entry.copiesLookedFor() && !running)
            running = ConsolidationLock(folder).heldByALiveConsole();
        return entry.copiesLookedFor() && !*running;
    };
    for (JournalEntry& entry : journal.journal.entries) {
        const bool copies = copiesLookedFor(entry);
        const AuditFolderEntry* file = entry.fileName.isEmpty() ? nullptr : listed(entry.fileName, entry.fileSize);
        if (!file) {
            // Never published: its claims are read as the audit files they are given back as, and a copy
            // of one beside it, which stops the compressions, only for what follows the claim's records.
            if (copies) {
                takeRunsLife(folder, entry, names);
                for (const MergedSource& s : entry.sources)
                    if (std::binary_search(claimedNames.begin(), claimedNames.end(), s.claimedName))
                        looks.push_back({&s, QByteArray(), -1, true, true, entry.beganNs, entry.aliveUntilNs});
            }
            continue;
        }
        placeSources(entry);
        const bool copiedSince = file->device != entry.fileDevice || file->inode != entry.fileInode;
        if (copies && !copiedSince)
            takeRunsLife(folder, entry, names);
        for (const MergedSource& s : entry.sources) {
            const bool stands = std::binary_search(claimedNames.begin(), claimedNames.end(), s.claimedName);
            if (!stands || copies)
                looks.push_back({&s, entry.fileName, s.publishedAt, stands, copies, entry.beganNs, entry.aliveUntilNs});
        }
        copied = copied || copiedSince;
    }
    if (!looks.empty()) {
        std::vector<FolderFile> files;
        std::map<QByteArray, AuditFolderEntry*> byName;
        for (std::optional<AuditFolderEntry>& slot : made)
            if (candidate(slot)) {
                files.push_back({slot->rawName, slot->device, slot->inode, slot->size});
                byName.emplace(slot->rawName, &*slot);
            }
        const std::vector<std::vector<SourceFound>> found = findSourcesByContent(folder, looks, files, copied);
        for (size_t k = 0; k < looks.size(); ++k)
            for (const SourceFound& one : found[k]) {
                MergedSource stored = *looks[k].source;  // the very file: read as its claim would be
                if (!one.itself) {
                    stored = MergedSource();
                    stored.mergedLength = one.stored;
                }
                hide(*byName.at(one.rawName), stored);
            }
    }
    // A source a run's mark names, named back under an audit name after its journal went: known as the
    // completion knows it, and read as its claim would be (what of it stands in the published file is
    // read from there only), until the completion claims it again.
    if (markListed) {
        std::vector<JournalEntry> marks = marksWithoutJournal(folder, names, journal.journal);
        std::erase_if(marks, [&](const JournalEntry& mark) { return !publishedHere(mark); });
        if (!marks.empty()) {
            std::vector<FolderFile> files;
            std::map<QByteArray, AuditFolderEntry*> byName;
            for (std::optional<AuditFolderEntry>& slot : made)
                if (candidate(slot) && slot->recordsFrom == 0 &&
                    std::find(hidden.begin(), hidden.end(), std::pair{slot->device, slot->inode}) == hidden.end()) {
                    files.push_back({slot->rawName, slot->device, slot->inode, slot->size});
                    byName.emplace(slot->rawName, &*slot);
                }
            // Read as the completion keeps them once it has claimed them again: what of them is stored,
            // from where it is stored only.
            for (const MarkedSources::Found& f : findMarkedSources(folder, marks, files).found) {
                MergedSource stored = f.source;
                if (!f.itself) {
                    stored = MergedSource();
                    stored.mergedLength = f.stored;
                }
                hide(*byName.at(f.rawName), stored);
            }
        }
    }
    // While a journal or a mark that cannot be used stands, nothing tells which audit files were named
    // back from its run's claims: their records do, as they tell of claims nothing accounts for.
    if (journal.state == JournalRead::State::Unusable || (markListed && !unusableMarks(folder, names, journal.journal).empty())) {
        std::vector<QByteArray> audit;
        std::vector<AuditFolderEntry*> entries;
        for (std::optional<AuditFolderEntry>& slot : made)
            if (candidate(slot) && slot->recordsFrom == 0 &&
                std::find(hidden.begin(), hidden.end(), std::pair{slot->device, slot->inode}) == hidden.end()) {
                audit.push_back(slot->rawName);
                entries.push_back(&*slot);
            }
        const std::vector<qint64> stored = audit.empty() ? std::vector<qint64>() : storedByBytes(folder, names, audit, consolidated);
        for (size_t c = 0; c < stored.size(); ++c)
            if (stored[c] > 0)
                hideUpTo(*entries[c], stored[c]);
    }
    if (hidden.empty())
        return;
    // Its further names are not read: their records are the claim's. The claim itself is read from
    // where its records begin, the start too for one that was empty when merged.
    for (std::optional<AuditFolderEntry>& slot : made)
        if (slot && slot->recordsFrom == 0 && slot->fileClass != AuditFileClass::Consolidated &&
            std::find(claimed.begin(), claimed.end(), &*slot) == claimed.end() &&
            std::find(hidden.begin(), hidden.end(), std::pair{slot->device, slot->inode}) != hidden.end())
            slot->fileClass = AuditFileClass::Other;
}

}  // namespace

QString auditFolderIn(const QString& dataFolder)
{
    return QDir(dataFolder).filePath(kAuditFolderName);
}

namespace {

// The sentence for what stands at the folder's name, of the mode looked at without following a link.
QString refusalOf(const QString& folder, const QByteArray& name, unsigned mode)
{
    return QStringLiteral("\"%1\" is %2, not a folder, so nothing is read from it or written to it")
        .arg(QDir::toNativeSeparators(folder), S_ISREG(mode) ? QStringLiteral("a file") : kindOfNonFile(name, mode));
}

}  // namespace

int openAuditFolder(const QString& folder, QString* refusal)
{
    if (refusal)
        refusal->clear();
    const QByteArray name = nativeFolderName(folder);
    // Relative to the data folder in effect: only the last name is kept from being followed, so the data
    // folder the administrator chose may be a link. A pipe fails O_DIRECTORY before anything waits on it.
    int fd = -1;
    do
        fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        return fd;
    const int err = errno;
    struct stat st {};
    if (refusal && (err == ELOOP || err == ENOTDIR || err == EMLINK) && ::lstat(name.constData(), &st) == 0 &&
        !S_ISDIR(st.st_mode))
        *refusal = refusalOf(folder, name, st.st_mode);
    errno = err;
    return -1;
}

QString auditFolderRefusal(const QString& folder)
{
    const QByteArray name = nativeFolderName(folder);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return {};
    return refusalOf(folder, name, st.st_mode);
}

QString auditFolder()
{
    return auditFolderIn(Libraries::dataFolder());
}

AuditFileClass classifyAuditName(QStringView name)
{
    if (name.contains(u".adbz", Qt::CaseInsensitive))
        return AuditFileClass::Consolidated;
    if (name.contains(u".adb", Qt::CaseInsensitive))
        return AuditFileClass::Audit;
    return AuditFileClass::Other;
}

QByteArray auditChildNativePath(const QString& folder, const QByteArray& rawName)
{
    QByteArray path = nativeFolder(folder);
    if (!path.endsWith('/'))
        path += '/';
    return path + rawName;
}

bool auditChildExists(const QString& folder, const QByteArray& rawName)
{
    struct stat st {};
    return auditat::lstat(auditChildNativePath(folder, rawName), &st) == 0;
}

QByteArray auditChildNameOf(const QString& folder, quint64 device, quint64 inode, qint64 bornNs)
{
    OpenFolder open(folder);
    std::vector<quint64> inodes;
    const std::vector<QByteArray> names = open.childNames(&inodes);
    auto isIt = [&](const QByteArray& name) {
        Status st;
        return lookAt(open.fd(), name.constData(), st) && st.regular && st.file.device == device &&
               st.file.inode == inode && st.file.bornNs == bornNs;
    };
    // The folder gives each name's inode beside it: the names that give this one are looked at first.
    const QByteArray claimEnd = '-' + QByteArray::number(inode) + QFile::encodeName(kConsolidationClaimSuffix);
    std::vector<const QByteArray*> others;
    for (size_t i = 0; i < names.size(); ++i) {
        const QByteArray& name = names[i];
        if (inodes[i] != inode && (!isClaimedAuditName(name) || !name.endsWith(claimEnd)))
            others.push_back(&name);
        else if (isIt(name))
            return name;
    }
    for (const QByteArray* name : others)
        if (isIt(*name))
            return *name;
    return {};
}

bool auditFileStatus(const QFile& file, AuditFileStatus& out, QString* error)
{
    Status st;
    if (file.handle() < 0 || !lookAt(file.handle(), "", st)) {
        if (error)
            *error = systemErrorText(errno);
        return false;
    }
    out = st.file;
    return true;
}

namespace {

// An audit file over a descriptor that it closes itself, by the system's call, rather than inside Qt:
// the descriptors of files read on several threads at once are then seen to close by ThreadSanitizer,
// which does not follow Qt's own calls, and one given out again on another thread is not taken for a
// descriptor two threads use at once.
class ChildFile final : public QFile {
public:
    ~ChildFile() override { ChildFile::close(); }

    void close() override
    {
        const int fd = handle();
        QFile::close();
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

std::unique_ptr<QFile> openAuditChild(const QString& folder, const QByteArray& rawName, QString* error, bool* absent)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return std::unique_ptr<QFile>();
    };
    // Through the folder the thread holds, or opened on its own, so that a link put at the folder's
    // name since it was listed is not followed either.
    QString refused;
    const std::shared_ptr<const AuditDir> dir = auditDir(folder, &refused);
    if (!dir) {
        if (absent)
            *absent = errno == ENOENT;
        return fail(refused.isEmpty() ? systemErrorText(errno) : refused);
    }
    const int fd = dir->openAt(rawName, O_RDONLY | O_NONBLOCK);
    if (absent)
        *absent = fd < 0 && errno == ENOENT;
    if (fd < 0)
        return fail(systemErrorText(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int why = errno;
        ::close(fd);
        return fail(S_ISREG(st.st_mode)   ? systemErrorText(why)
                    : S_ISDIR(st.st_mode) ? systemErrorText(EISDIR)
                                          : QStringLiteral("Not a regular file"));
    }
    // Reading a regular file never blocks; the flag only kept a FIFO named like an audit file from
    // holding the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_unique<ChildFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        ::close(fd);
        return fail(file->errorString());
    }
    return file;
}

namespace {

// The folder's own status: what every name made, renamed or removed in it changes.
struct FolderStamp {
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    qint64 size = 0;
    quint64 inode = 0;

    bool operator==(const FolderStamp&) const = default;
};

std::optional<FolderStamp> stampOf(const OpenFolder& open)
{
    Status st;
    if (!open.exists() || !lookAt(open.fd(), "", st))
        return std::nullopt;
    return FolderStamp{st.file.modifiedNs, st.file.changedNs, st.file.size, st.file.inode};
}

#ifdef __linux__
// File systems of this machine that stamp to the nanosecond (or to 100 ns) from its own clock.
bool stampsFinelyHere(long type)
{
    constexpr long kFine[] = {0xEF53 /* ext2-4 */, 0x58465342 /* xfs */, 0x9123683E /* btrfs */,
                              0x01021994 /* tmpfs */, 0xF2F52010 /* f2fs */, 0x2FC12FC1 /* zfs */,
                              0x7366746E /* ntfs3 */, 0xCA451A4E /* bcachefs */};
    return std::find(std::begin(kFine), std::end(kFine), type) != std::end(kFine);
}
#endif

// A file system stamps a change with the time of its clock's last tick, and a share with its server's
// clock (which its client may show cached): a change made within the same tick as the look before a
// listing may leave the same stamp as one made during it. A stamp that recent proves nothing on its
// own: within two ticks of this machine's clock on a file system of its own that stamps finely, within
// the margin for clocks apart anywhere else.
bool stampIsRecent(const OpenFolder& open, const FolderStamp& stamp)
{
    const qint64 stamped = std::max(stamp.modifiedNs, stamp.changedNs);
    qint64 margin = kAuditClockMarginNs;
#ifdef __linux__
    struct statfs fs {};
    timespec tick {};
    if (stamped % 1'000'000'000 != 0 && ::fstatfs(open.fd(), &fs) == 0 && stampsFinelyHere(long(fs.f_type)) &&
        ::clock_getres(CLOCK_REALTIME_COARSE, &tick) == 0)
        margin = 2 * std::max<qint64>(nanoseconds(tick.tv_sec, tick.tv_nsec), 1'000'000);
#else
    (void)open;
#endif
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return stamped >= nanoseconds(now.tv_sec, now.tv_nsec) - margin;
}

// The entry of a child from its look.
AuditFolderEntry entryOf(const QDir& dir, QByteArray rawName, const Status& st)
{
    AuditFolderEntry entry;
    entry.name = QString::fromUtf8(rawName);
    entry.path = dir.filePath(entry.name);
    entry.symlink = st.symlink;
    entry.regular = st.regular;
    entry.size = entry.regular ? st.file.size : 0;
    entry.modified = QDateTime::fromMSecsSinceEpoch(st.file.modifiedNs / 1'000'000, Qt::UTC);
    entry.modifiedNs = st.file.modifiedNs;
    entry.changedNs = st.file.changedNs;
    entry.bornNs = st.file.bornNs;
    entry.device = st.file.device;
    entry.inode = st.file.inode;
    entry.fileClass = entry.regular ? classifyAuditName(entry.name) : AuditFileClass::Other;
    entry.rawName = std::move(rawName);
    return entry;
}

// One pass over the folder: the names read (`read`, in the folder's order), each looked at in name
// order. A name that went before its look has no entry; `vanished` receives it with the inode the
// folder gave beside it.
struct Pass {
    std::vector<QByteArray> read;
    std::vector<QByteArray> names;                      // sorted
    std::vector<std::optional<AuditFolderEntry>> made;  // by names
    std::vector<std::pair<QByteArray, quint64>> vanished;
    // The folder gives each name's inode as its look does: the inode of a name gone before its look
    // tells where its file went. Where it does not (some stacked file systems), no name gone is found.
    bool inodesAgree = true;
};

Pass lookOnce(const QString& folder, OpenFolder& open)
{
    Pass pass;
    std::vector<quint64> inodes;
    pass.read = open.childNames(&inodes);
    // Byte order of the raw names: code-point order where they are UTF-8, a total order where not.
    std::vector<size_t> order(pass.read.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return pass.read[a] < pass.read[b]; });
    std::vector<QByteArray>& names = pass.names;
    names.reserve(order.size());
    for (const size_t i : order)
        names.push_back(pass.read[i]);  // the bytes shared, not copied
    // Never followed: a symbolic link is no audit file, whatever it points at. The looks are what a
    // listing costs (thousands of calls into the file system, more over a share), so a long folder is
    // looked at on a few threads, each making the entries of the names it looked at.
    std::vector<std::optional<AuditFolderEntry>>& made = pass.made;
    made.resize(names.size());
    std::vector<char> gone(names.size(), 0);
    auto lookAtRange = [&](size_t from, size_t to) {
        const QDir dir(folder);  // one for each thread
        for (size_t i = from; i < to; ++i) {
            Status st;
            if (!lookAt(open.fd(), names[i].constData(), st)) {
                gone[i] = errno == ENOENT;
                continue;  // vanished since the listing
            }
            made[i] = entryOf(dir, names[i], st);
        }
    };
    constexpr size_t kLooksPerThread = 256;
    const size_t threads = std::min<size_t>(4, (names.size() + kLooksPerThread - 1) / kLooksPerThread);
    if (threads <= 1) {
        lookAtRange(0, names.size());
    } else {
        std::vector<std::jthread> lookers;
        const size_t per = (names.size() + threads - 1) / threads;
        for (size_t t = 1; t < threads; ++t) {
            const size_t from = t * per, to = std::min(names.size(), (t + 1) * per);
            try {
                lookers.emplace_back(lookAtRange, from, to);
            } catch (const std::system_error&) {
                lookAtRange(from, to);  // no thread to be had: looked at here
            }
        }
        lookAtRange(0, std::min(names.size(), per));
    }  // joins
    for (size_t k = 0; k < names.size(); ++k) {
        const quint64 inode = inodes[order[k]];
        if (gone[k])
            pass.vanished.emplace_back(names[k], inode);
        else if (made[k] && made[k]->inode != inode)
            pass.inodesAgree = false;
    }
    return pass;
}

// Whether the names read again right after a pass (`again`) account for every change made
// to the audit files while the pass looked: a file renamed meanwhile (a run's claim, a claim given
// back) is found under its new name, so that it is met once, whatever the pass met of it. A claim's
// name holds the inode it claimed, so the claim of a file the pass holds already costs no look. Files
// met only under a new name are added to the pass. Not accounted for: an audit file's name that went
// while its file stands under no name met (removed, or renamed again), and a consolidated file or a
// moved tail that came meanwhile (their records may stand in files the pass holds already).
bool accountForChanges(const QString& folder, const OpenFolder& open, Pass& pass, const std::vector<QByteArray>& again)
{
    // The files the pass holds as audit files (claims are judged later, by name).
    std::set<quint64> inodes;
    for (const std::optional<AuditFolderEntry>& slot : pass.made)
        if (slot && slot->regular && (slot->isAuditFile() || claimedInode(slot->rawName) != 0))
            inodes.insert(slot->inode);
    const QDir dir(folder);
    const size_t listed = pass.names.size();
    for (const QByteArray& name : again) {
        if (std::binary_search(pass.names.begin(), pass.names.begin() + static_cast<std::ptrdiff_t>(listed), name))
            continue;
        const quint64 claimed = claimedInode(name);
        if (claimed != 0 && inodes.count(claimed))
            continue;  // the claim of a file the pass holds under the name it had
        if (claimed == 0) {
            const AuditFileClass kind = classifyAuditName(QString::fromUtf8(name));
            if (kind == AuditFileClass::Other)
                continue;  // no audit file: a run's temporary, journal, mark or lock
            if (kind == AuditFileClass::Consolidated || name.startsWith("Moved "))
                return false;
        }
        Status st;
        if (!lookAt(open.fd(), name.constData(), st))
            return false;  // gone again
        if (!st.regular || inodes.count(st.file.inode))
            continue;
        inodes.insert(st.file.inode);
        pass.names.push_back(name);
        pass.made.emplace_back(entryOf(dir, name, st));
    }
    for (const auto& [name, inode] : pass.vanished) {
        const bool audit = claimedInode(name) != 0 || classifyAuditName(QString::fromUtf8(name)) != AuditFileClass::Other;
        if (audit && (!pass.inodesAgree || !inodes.count(inode)))
            return false;
    }
    return true;
}

// The listing of a pass: the claims judged against the names it holds, each file's first name marked.
AuditFolderListing listingOf(const QString& folder, Pass& pass, int children)
{
    AuditFolderListing listing;
    listing.exists = true;
    listing.children = children;
    readClaims(folder, pass.made);
    // The names the changes added came last: the entries go in name order all the same.
    std::vector<size_t> order(pass.made.size());
    std::iota(order.begin(), order.end(), size_t(0));
    if (!std::is_sorted(pass.names.begin(), pass.names.end()))
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return pass.names[a] < pass.names[b]; });
    listing.entries.reserve(pass.made.size());
    std::map<std::pair<quint64, quint64>, int> firstOf;  // identity: the entry that listed it first
    for (const size_t i : order) {
        std::optional<AuditFolderEntry>& slot = pass.made[i];
        if (!slot)
            continue;
        AuditFolderEntry& entry = *slot;
        if (entry.isAuditFile()) {
            const auto [it, first] = firstOf.emplace(std::pair{entry.device, entry.inode},
                                                     static_cast<int>(listing.entries.size()));
            if (!first)
                entry.sameFileAs = it->second;
        }
        listing.entries.push_back(std::move(entry));
    }
    return listing;
}

}  // namespace

AuditFolderListing listAuditFolder(const QString& folder, const std::function<void()>& betweenTries)
{
    // A name renamed while the folder is read may be met under both names or under neither, and what
    // the claims hold is judged after the names were read: a compression that claims, publishes or
    // removes meanwhile would leave records out, or show them twice. A listing counts when the folder's
    // stamp stayed the same over it and no name went before its look (while the stamp is too recent to
    // tell, only when the names are read again alike, which costs no look at any child); else when the
    // names read again right after it account for every change: a run that claims thousands of files
    // one after another never lets the folder keep still over a whole listing. A folder that does not
    // settle even so is given unsettled, never as if it had.
    const auto giveUp = std::chrono::steady_clock::now() + kAuditListingSettleTime;
    for (int attempt = 1;; ++attempt) {
        OpenFolder open(folder);
        const std::optional<FolderStamp> before = stampOf(open);
        Pass pass = lookOnce(folder, open);
        const std::optional<FolderStamp> after = stampOf(open);
        if (!open.exists() || !before || !after) {
            // Nothing to tell a change by.
            AuditFolderListing listing = open.exists() ? listingOf(folder, pass, int(pass.read.size())) : AuditFolderListing{};
            listing.refused = open.refused();
            return listing;
        }
        bool still = pass.vanished.empty() && *before == *after;
        std::optional<std::vector<QByteArray>> again;
        if (still && stampIsRecent(open, *before)) {
            // A folder left alone gives its names in the same order again; in another order, they are
            // compared sorted.
            again = open.childNames();
            if (*again != pass.read) {
                std::vector<QByteArray> sorted = *again;
                std::sort(sorted.begin(), sorted.end());
                still = sorted == pass.names;
            }
        }
        if (still)
            return listingOf(folder, pass, int(pass.read.size()));
        if (!again)
            again = open.childNames();
        if (accountForChanges(folder, open, pass, *again))
            return listingOf(folder, pass, int(again->size()));
        if (std::chrono::steady_clock::now() >= giveUp) {
            AuditFolderListing listing = listingOf(folder, pass, int(pass.read.size()));
            listing.settled = false;
            return listing;
        }
        if (betweenTries)
            betweenTries();
        // Whatever moves the names is given a moment, longer each time, to finish.
        std::this_thread::sleep_for(std::chrono::microseconds(250 << std::min(attempt, 5)));
    }
}

int auditFolderChildCount(const QString& folder)
{
    OpenFolder open(folder);
    return open.exists() ? static_cast<int>(open.childNames().size()) : -1;
}

}  // namespace qmk
