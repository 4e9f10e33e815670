#pragma once

// What makes a consolidation safe to die at any moment, and what the next one (or the reader) does
// about a run that died: the claim on each source, the intent journal that names the claimed files
// and what of each is in a published file, and the one path by which claimed sources are retired,
// taken alike by a run that ends and by the completion of a run that died.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qmk {

struct ConsolidationHooks;
enum class ConsolidationPoint;
struct FolderFile;

// The steps whose lease check a test may hold a run up after (ConsolidationHooks::leaseHeld), as a
// sleeping machine or a share that blocks holds up a console between the check and the step.
enum class LeasedStep { Other, Rename, Publish, JournalWrite };

// Tells a run's hooks, for tests, that it reached a point.
void reach(const ConsolidationHooks& hooks, ConsolidationPoint point);
// Before a step that cannot be taken back: raises ConsolidationLeaseLost unless the run still holds
// its lock as a lease. Nothing to check without hooks or a lock in them.
void holdLease(const ConsolidationHooks* hooks, LeasedStep step = LeasedStep::Other);

// Names a run keeps in the audit folder; none holds ".adb", so the product never opens them, and a
// name that holds ".adb" is an audit file whatever else it looks like: it is listed, merged and never
// removed as a leftover.
inline const QString kConsolidationJournalName = QStringLiteral(".consolidating.journal");
// Temporary files of a run start with this and end with ".tmp", letters, digits and dashes between.
inline const QString kConsolidationTempPrefix = QStringLiteral(".consolidating-");
// A claimed source is renamed to the prefix, the run, its inode and this ending. The listing reads it
// as the audit file it was, until its run's mark shows its records in a published file.
inline const QString kConsolidationClaimSuffix = QStringLiteral(".claimed");
// A run's mark is the prefix, the run and this ending.
inline const QString kConsolidationMarkSuffix = QStringLiteral(".mark");
// A journal names each source in a line; one larger than this is no journal of a run.
constexpr qint64 kConsolidationJournalMaxBytes = qint64(64) << 20;

// Whether a raw name is one a run gives the sources it claims, and the run it names.
bool isClaimedAuditName(QByteArrayView rawName);
QByteArray claimRunId(QByteArrayView claimedName);
// The inode a claimed name holds (claimedAuditName puts it there), which names its moved tails; 0 for
// any other name.
quint64 claimedInode(QByteArrayView claimedName);
// The name a tail from byte `from` of a claimed source goes to: fixed by the run, the file and the
// offset, so that a completion (and the listing) finds what an earlier one moved already.
QByteArray movedTailName(const QByteArray& runId, quint64 inode, qint64 from);
// Whether a raw name is a temporary file a run makes (and a leftover once no run holds the lock).
bool isConsolidationTempName(QByteArrayView rawName);

// So that the names made, renamed or removed in the folder survive a crash. Best effort.
void syncFolder(const QString& folder);

// Creates a temporary file of a run afresh under a name nobody can take first (never through a link,
// never over anything that stands), with the permissions of the folder's audit files whatever the
// process's mask. `kind` ends the name before ".tmp" (may be empty). Its descriptor, or -1 with errno
// set; `nativePath` is its path.
int createConsolidationTemp(const QString& folder, const QString& kind, unsigned mode, QByteArray& nativePath);

// A 64-bit hash of a record's stored bytes that every host computes alike (a journal may be completed
// by another console than the one that wrote it).
quint64 auditRecordHash(QByteArrayView bytes);

// Reads `bytes` bytes at offset `at` of a descriptor; false when it has fewer (errno set on a failure).
bool preadFully(int fd, char* into, qint64 bytes, qint64 at);

// One source of a consolidation: the file, the name the run claimed it under, and the extent of it
// that the new file holds, with its first and last merged records so that it can be known again.
struct MergedSource {
    QByteArray rawName;                  // its first name when it was listed
    std::vector<QByteArray> otherNames;  // its further names (hard links) then
    QByteArray claimedName;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 mergedLength = 0;  // bytes from offset 0 that the new file holds
    // Bytes from offset 0 stored elsewhere once what reached it later was moved out (0: nothing moved);
    // kept so that a moved tail is never moved again after its file was merged and removed.
    qint64 movedTo = 0;
    qint64 records = 0;
    qint64 firstEnd = 0;  // the first merged record: its frame is [0, firstEnd)
    quint64 firstHash = 0;
    qint64 lastStart = 0;  // the last merged record: its frame is [lastStart, mergedLength)
    quint64 lastHash = 0;
    bool deleted = false;  // every name of it is gone (not kept in the journal)
    // Where its records begin in the published file, where a run's mark tells it (-1: not told; not
    // kept in the journal or the mark).
    qint64 publishedAt = -1;
};

// One run's part of the journal: the file it publishes and the sources it claimed. A run writes it
// before its first claim with no extents, then again with them before it publishes.
struct JournalEntry {
    QByteArray runId;     // names the run's claimed files and the files it moves tails to
    QByteArray tempName;  // the new file before it is published
    QByteArray fileName;  // the name it is published under; empty until the run knows it
    quint64 fileDevice = 0;
    quint64 fileInode = 0;
    qint64 fileSize = 0;
    qint64 records = 0;
    quint64 recordSum = 0;  // sum of auditRecordHash over the new file's records
    // The published file was read back as written, or known again by its records, once.
    bool verified = false;
    // Not stored: it was read (back) by this very completion's run a moment ago, so knowing it by its
    // identity and size is enough. A file that stood since may have been damaged under the same
    // identity: it is read through again before a claim of its entry goes.
    bool readJustNow = false;
    // Not stored: the run that completes it is the one that made it, alive. Whatever stands at its
    // sources' names was put there while it ran, by the product: never a copy of a source.
    bool ownRun = false;
    // Its run completed it alive and kept it, a claim it could not remove standing: as for ownRun,
    // what stood at its sources' names then, or stands there since, is the product's.
    bool keptByItsRun = false;
    // Whether copies of its sources put back by hand are looked for: only where its run died.
    bool copiesLookedFor() const { return !ownRun && !keptByItsRun; }
    // Not stored: when its run lived (takeRunsLife), taken by a completion before it changes anything.
    qint64 beganNs = 0;
    qint64 aliveUntilNs = 0;
    std::vector<MergedSource> sources;
};

struct ConsolidationJournal {
    std::vector<JournalEntry> entries;

    QByteArray toBytes() const;
    // Null for anything but a whole journal of this format whose checksum holds.
    static std::optional<ConsolidationJournal> fromBytes(const QByteArray& bytes);
    // Whether an entry whose file is published names a source of this identity.
    bool holds(quint64 device, quint64 inode) const;
};

// A run's mark: written beside the journal before the run publishes, it names the published file (name,
// size, records and their sum) and each claimed source (the name it was listed under, its claimed name,
// merged length and how far tails were moved out of it) in a JournalEntry's fields; it goes only once
// every claim of the run is gone. It is what the lists go by, and what tells of claims that no journal
// accounts for.
QByteArray runMarkName(const QByteArray& runId);
QByteArray runMarkBytes(const JournalEntry& entry);
std::optional<JournalEntry> runMarkFromBytes(const QByteArray& bytes);
// Bytes from offset 0 of a claim (as a mark names it) that stand elsewhere: merged, or moved out to
// the tail files that `sizeOf` (a name's size, 0 or less when there is none) finds.
qint64 claimStoredUpTo(const MergedSource& claim, const std::function<qint64(const QByteArray&)>& sizeOf);
// Null when there is none or it cannot be used; `unusable`, when given, receives why one that stands
// cannot be used (empty when none stands).
std::optional<JournalEntry> readRunMark(const QString& folder, const QByteArray& runId, QString* unusable = nullptr);
// Raises FileError.
void writeRunMark(const QString& folder, const JournalEntry& entry, unsigned mode,
                  const ConsolidationHooks* hooks = nullptr);

// What became of the claimed files among these names that no entry of the journal accounts for (its
// run's journal lost, or a claim made late by a run whose lock was taken over): each is settled by its
// records (settleByRecords). One whose records stand in a consolidated file is added to the journal as
// that file's and completed like any (what reached it later moves out, the rest goes); one whose
// records stand in none is given back as an audit file. While any cannot be settled so, nothing is
// done, and the run stops (`stopped`) with what to do. Before that, where a run's journal entry is gone
// but its mark stands, each source the mark names whose claim is gone and that stands under another
// audit name (named back, under its listed name or any other) is known by its records in the file the
// mark names and claimed again, to be settled with the rest: it is never merged a second time. Marks
// of runs with neither an entry nor a claim left are removed. The journal is the one the caller holds,
// completed already.
struct ClaimsSettling {
    QStringList problems;
    bool stopped = false;
    bool changed = false;  // a claim was given back, or completed
};
ClaimsSettling settleUnaccountedClaims(const QString& folder, const std::vector<QByteArray>& names,
                                       ConsolidationJournal& journal, const ConsolidationHooks* hooks, unsigned mode);

// The marks among these names of runs that no entry of the journal accounts for and whose published
// file stands with the size the mark names, each with only its sources whose claimed names are gone.
// A name that is no mark's costs no look.
std::vector<JournalEntry> marksWithoutJournal(const QString& folder, const std::vector<QByteArray>& names,
                                              const ConsolidationJournal& journal);

// The marks among these names of runs that no entry of the journal accounts for and that stand but
// cannot be used (damaged, cut short, unreadable): what such a run published cannot be told from them,
// so the console never removes one, and nothing is compressed while one stands.
struct UnusableMark {
    QByteArray rawName;
    QString why;
};
std::vector<UnusableMark> unusableMarks(const QString& folder, const std::vector<QByteArray>& names,
                                        const ConsolidationJournal& journal);

// How much of each of these files (raw names) a consolidated file or a tail a run moved out holds
// already, by their bytes alone, as nothing else tells once a run's journal or mark cannot be used: the
// run of its records from the first on that stands, in order, in a consolidated file (settleByRecords),
// then what follows that in tails moved out at that offset, or stands right after it there (cut short
// within a record); else the tails moved out at its start (a source merged empty). 0: nothing of it.
// `names` are the folder's, where moved tails are looked for.
std::vector<qint64> storedByBytes(const QString& folder, const std::vector<QByteArray>& names,
                                  const std::vector<QByteArray>& files, const std::vector<QByteArray>& consolidated);

// The audit files among these names (claims, and further names of consolidated files, aside) that
// begin with records a consolidated file or a moved tail holds already (storedByBytes): files named
// back from a run's claims, or copies of them. Those a usable mark accounts for are known apart: the
// next compression claims them again by it, keeping what follows what is stored.
struct StoredAlready {
    struct File {
        QByteArray rawName;
        quint64 inode = 0;
        qint64 stored = 0;  // bytes from its start
        qint64 size = 0;
    };
    std::vector<File> files;
    std::vector<QByteArray> known;
};
StoredAlready auditFilesStoredAlready(const QString& folder, const std::vector<QByteArray>& names);

// What the administrator does about a stop on a journal or mark that cannot be used (`damaged`, its
// path), so that nothing is stored twice and nothing is lost: the audit files whose records are stored
// already go first, out of the folder where they hold nothing else, else renamed to a claim that the
// next compression settles by its records (keeping what follows them); then the damaged file.
QString wayOutOfUnusableRunFile(const QString& folder, const QString& damaged);
// The same where those files (auditFilesStoredAlready) are known already.
QString wayOutOfUnusableRunFile(const QString& folder, const QString& damaged, const StoredAlready& stored);

// When a run lived, as far as what it wrote tells (SourceLook): from the birth of the file it began
// to write before its first claim (under its temporary name, or published), to the last time its mark
// or that file was written, or a temporary file of a run among `names` (a completion removes those of
// runs before, so they are this run's): nothing but a live console writes any of them. Sets the
// entry's beganNs and aliveUntilNs; both 0 where it cannot tell.
void takeRunsLife(const QString& folder, JournalEntry& entry, const std::vector<QByteArray>& names = {});

// Which of the audit files (claims aside) stand for sources those marks name whose claims are gone, as
// findSourcesByContent finds them for a run that died: the file of the source's identity (the inode its
// claimed name holds) or under its listed name (named back, half of them or all, under the names they
// were listed under or others; or a copy put back, maybe written to since), where at least its first
// record stands where the source's stand in the file the mark names. Each is claimed again before
// anything is merged, the source itself under its claimed name, a copy under a claim of its own, and
// settled with the claims that stand: only what follows what is stored is kept. A mark whose file
// stands with the size it names but other records tells nothing of what stands: nothing is compressed
// while one stands (`altered`, for the administrator), as where a journal's file is not what it says.
struct MarkedSources {
    struct Found {
        QByteArray rawName;   // the file as it stands now
        MergedSource source;  // as its mark names it: claimed name, merged length, how far tails moved
        qint64 stored = 0;    // see SourceFound
        bool itself = false;
    };
    std::vector<Found> found;
    QStringList altered;
};
MarkedSources findMarkedSources(const QString& folder, const std::vector<JournalEntry>& marks,
                                const std::vector<FolderFile>& auditFiles);

// The journal as the folder holds it.
struct JournalRead {
    enum class State { Absent, Read, Unusable };
    State state = State::Absent;
    ConsolidationJournal journal;
    QString problem;  // when unusable: its name and why, to tell the administrator
    unsigned mode = 0644;  // its permissions, kept when it is rewritten
};
JournalRead readConsolidationJournal(const QString& folder);

// Writes the journal with the safe write (temporary name, fsync, rename, folder fsync), with the mode
// of the folder's audit files; removes it when it has no entry left. Raises FileError.
void writeConsolidationJournal(const QString& folder, const ConsolidationJournal& journal, unsigned mode,
                               const ConsolidationHooks* hooks = nullptr);

// The claimed name of a source of a run.
QByteArray claimedAuditName(const QByteArray& runId, quint64 inode);

// Renames a child to a new name without replacing anything; 0, or the system's error.
int renameWithoutReplacing(const QString& folder, const QByteArray& from, const QByteArray& to,
                           const ConsolidationHooks* hooks);

// Gives a claim back: renames the claimed source to the name it was listed under, or, where a new file
// took that name meanwhile, to a new audit file's name. 0, or the system's error.
int giveBackClaim(const QString& folder, const QByteArray& runId, const MergedSource& source,
                  const ConsolidationHooks* hooks);

// What completing a journal did.
struct JournalCompletion {
    int namesRemoved = 0;
    int filesMoved = 0;
    bool folderChanged = false;  // anything at all was moved, given back or removed
    // A file is not what the journal says (another size or content): nothing was done, and the run
    // stops as it does on a journal that cannot be used.
    bool stopped = false;
    std::vector<std::pair<quint64, quint64>> removed;  // identities of the sources that went
};

// Completes every entry of the journal, the lock being held. Files are known by name, size and content
// (what survives a copy of the folder), their identity a hint only; one that is not the same stops the
// completion before anything is done, and tails found moved already are recorded before anything
// else. The sources of a published entry each keep only what is not stored elsewhere (what reached
// them after their merge moves to a new audit file, whole records only), then their further names go,
// then, after a last look for what a writer still added, their claimed names; an entry that was never
// published gives its claims back. An entry stays for a source that could not be removed or given
// back or still ends in a record being written. The journal is rewritten, or removed once empty, and a
// run's mark goes with its last claim. Problems are appended.
JournalCompletion completeConsolidationJournal(const QString& folder, ConsolidationJournal& journal, QStringList& problems,
                                               const ConsolidationHooks* hooks, unsigned mode);

// Removes every temporary file of a run (the caller holds the lock: no live run has any), by the exact
// form of their names.
int removeConsolidationLeftovers(const QString& folder);

// Completes or clears what a consolidation that is gone (its console dead) left in the audit folder:
// its journal (see completeConsolidationJournal) and its temporary files. Does nothing while a live
// console holds the lock, and quickly when there is nothing to do. Never raises; what went wrong, or a
// journal that cannot be used, is returned.
QStringList completeInterruptedConsolidation(const QString& folder);

}  // namespace qmk
