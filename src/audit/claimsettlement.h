#pragma once

// Where nothing a run wrote tells what became of a claimed file (its journal and mark gone, a claim
// made late by a run whose lock was taken over) or where a journal's source stands under another name
// (named back, the folder copied), its records tell: the consolidation and the lists settle such a
// file alike, by what the consolidated files hold.

#include "audit/consolidationjournal.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace qmk {

// A consolidated file as read whole for a settlement: what a journal entry names of a published file.
struct ConsolidatedFileRead {
    QByteArray rawName;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 records = 0;
    quint64 recordSum = 0;
};

struct ClaimSettlement {
    enum class State {
        NotStored,  // none of its records is in a consolidated file: it is an audit file still
        Published,  // its first records, in order, are the run of records `extent` tells in `file`
        Unclear,    // anything else: nothing may be done to it on a guess
    };
    State state = State::NotStored;
    // Published, and Unclear where its first records were found as one run (what the lists go by
    // while it is unclear): the index of the consolidated file in ClaimsSettled::files, and the run as
    // a journal names a merged extent (mergedLength, records, the first and last frames).
    int file = -1;
    MergedSource extent;
    QString why;          // Unclear: what was found, for the administrator
    qint64 at = -1;       // where that run begins in the consolidated file (-1: no run found)
};

struct ClaimsSettled {
    std::vector<ClaimSettlement> claims;  // one for each file asked about, in its order
    std::vector<ConsolidatedFileRead> files;
};

// Settles files of the folder (raw names) by their whole records against the consolidated files named:
// Published when its records from the first on stand, in order and byte for byte, as one run in one
// consolidated file (the longest such run; what follows it is what reached the file after its merge,
// and none of that may stand in any consolidated file); NotStored when none of its records stands in
// any; Unclear otherwise. A claim none of whose records a consolidated file holds, but whose first
// bytes its run moved out to its moved tails ("Moved …", from offset 0), is Published with an empty
// extent (its bytes are stored there), or Unclear where those bytes differ or no consolidated file
// stands. A file that cannot be read is Unclear. Memory holds a hash and the frame of
// each record of the files settled, never a consolidated file: those are read through once, in pieces.
ClaimsSettled settleByRecords(const QString& folder, const std::vector<QByteArray>& files,
                              const std::vector<QByteArray>& consolidated);

// Settlements made before, by what they looked at: a claim that nothing accounts for may stand for
// weeks beside consolidated files of hundreds of megabytes, and a reader lists the folder at every
// reload. Kept while the files settled and the consolidated files are the same (raw name, device,
// inode, size, modification and change times, and for each file settled a hash of its first and last
// bytes): any change settles again. Only a settlement that read everything it was given is kept. A
// few are kept, the latest ones. Used on one thread at a time; copied to be handed over.
class SettlementCache {
public:
    struct Look {
        QByteArray rawName;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;  // -1: no regular file stands there
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        QByteArray ends;  // files settled: a hash of their first and last bytes

        bool operator==(const Look&) const = default;
    };
    struct Key {
        std::vector<Look> files;
        std::vector<Look> consolidated;

        bool operator==(const Key&) const = default;
    };

    const ClaimsSettled* find(const Key& key) const;
    void keep(Key key, ClaimsSettled settled);
    size_t size() const { return entries_.size(); }

    // How much of a file stands for a source (findSourcesByContent), by what it was measured against:
    // every file's status and ends, and the source's extent, in one key.
    std::optional<qint64> findStored(const QByteArray& key) const;
    void keepStored(QByteArray key, qint64 stored);

private:
    static constexpr size_t kKept = 4;
    static constexpr size_t kStoredKept = 4096;  // a folder's named-back files and copies, many times over
    std::vector<std::pair<Key, ClaimsSettled>> entries_;  // the latest last
    std::map<QByteArray, qint64> stored_;
};

// For as long as it stands, what settleByRecords does on this thread (a reader's listing, which
// settles deep inside the folder's listing): it looks in `cache` first and keeps there what it
// settles (no cache: it reads every time), and it calls `stopPoint` before each piece it reads, so
// that a run asked to stop is not held up by a read through hundreds of megabytes (a stop point may
// throw: nothing is kept then). Scopes nest; the innermost one counts.
class SettlementScope {
public:
    SettlementScope(SettlementCache* cache, std::function<void()> stopPoint);
    ~SettlementScope();
    SettlementScope(const SettlementScope&) = delete;
    SettlementScope& operator=(const SettlementScope&) = delete;

    SettlementCache* cache() const { return cache_; }
    void stopPoint() const
    {
        if (stopPoint_)
            stopPoint_();
    }

private:
    SettlementCache* cache_;
    std::function<void()> stopPoint_;
    SettlementScope* outer_;
};

// Before each piece a settlement reads outside settleByRecords (a claim's first bytes against a moved
// tail): the stop point of this thread's SettlementScope, if any; it may throw.
void settlementStopPoint();

// A child of the folder that may be a journal's source under another name.
struct FolderFile {
    QByteArray rawName;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
};

// The raw names the folder holds; none when it cannot be read.
std::vector<QByteArray> auditFolderNames(const QString& folder);

// The tails runs moved out among a folder's names ("Moved <run>-<inode>-<offset>.adb"), by the offset
// of the claim they were moved out from. Names tell nothing of which file such a tail came from once the
// folder was copied or the file named back under another name; its bytes do.
class MovedTails {
public:
    explicit MovedTails(const std::vector<QByteArray>& names);
    // Where the bytes of a file from `from` on are, in order, such tails moved out at that offset, one
    // after the other, by their bytes (any but `except`, the file itself): the end of what those hold,
    // or `from` where none begins there.
    qint64 follow(const QString& folder, int fd, qint64 from, const QByteArray& except = {}) const;

private:
    std::multimap<qint64, QByteArray> byOffset_;
};

// Whether the bytes of `fd` from `from` to its end are those of the child `in` from `at` on: a file cut
// short within a record whose bytes stand, whole, where its records do.
bool restStandsAt(const QString& folder, int fd, qint64 from, const QByteArray& in, qint64 at);

// Where a source of a published run is looked for among the folder's audit files, and how.
struct SourceLook {
    const MergedSource* source = nullptr;
    QByteArray publishedIn;   // the published file
    qint64 publishedAt = -1;  // where the source's records begin there; -1: where its first record is found
    // The source's claim still stands: it is the source, and its bytes are the ones stored (what
    // followed its merge is moved out by its completion). Only a copy can stand for it beside it.
    bool claimStands = false;
    // Copies are looked for: under the name it was listed under, and, where the folder was copied, any
    // file that begins with its first record. Where its own run completes it, or kept it when it ended,
    // a file that appeared at its name is the product's, and only the file itself is looked for, by its
    // identity.
    bool copies = true;
    // When its run lived, as far as what it wrote tells (takeRunsLife), in nanoseconds on the folder's
    // clock; 0: not known. A file made in between appeared at a name the run had claimed while the run
    // was alive: it is the product's, never a copy put back, whatever its bytes (a copy is made after a
    // run died, and nothing can set a file's birth time back).
    qint64 beganNs = 0;
    qint64 aliveUntilNs = 0;
};

// When a child was last written (its modification time), and when it was made, where the file system
// tells, in nanoseconds; 0 where none stands or it cannot tell.
qint64 writtenNs(const QString& folder, const QByteArray& rawName);
qint64 bornNs(const QString& folder, const QByteArray& rawName);

// Where a source stands now among `files` under a name other than its claimed one.
struct SourceFound {
    QByteArray rawName;  // empty: under no name
    // How many bytes from its start are stored already, byte for byte: where the source's records
    // stand in the published file (or in its standing claim), then in the tails moved out of it. The
    // whole file where every byte of it is, else up to the end of its last record that is; what
    // follows is kept, whatever its bytes.
    qint64 stored = 0;
    // The very file (its identity, the folder not copied) holding every merged byte: what of it was
    // moved out (its recorded extent) is known as the claim's.
    bool itself = false;
};

// For each source looked for, the files that stand for it, published in the file its look names: the
// file of the identity it was merged with (not where the folder was copied, `copied`: every identity is
// new then), then, where copies are looked for, the files under the names it was listed under (its
// first and its further ones), else one that begins with what its run moved out of it (a source merged
// empty). A file under any other name that begins with a source's records is no copy of it: bytes
// alike tell nothing more.
// A file stands for a source only where its first record, at least, is stored as that source's (see
// SourceFound::stored). Each file goes to one source at most. A source looked for only by its identity
// that is not found whole is not found.
std::vector<std::vector<SourceFound>> findSourcesByContent(const QString& folder, const std::vector<SourceLook>& looks,
                                                           const std::vector<FolderFile>& files, bool copied);

// Where each source of a run's published file begins there, where the sources' merged lengths add up to
// the file's size (a run writes them one after the other); otherwise each is left at -1.
void placeSources(JournalEntry& entry);

// Names for a message: all of them up to `few`, else the first few and how many more, so that a
// message about thousands of files still fits the screen.
QString namesInShort(const QStringList& quotedNames, int few = 5);

}  // namespace qmk
