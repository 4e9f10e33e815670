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

private:
    static constexpr size_t kKept = 4;
    std::vector<std::pair<Key, ClaimsSettled>> entries_;  // the latest last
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

// Bytes from offset 0 of a file that are, in order, the tails the run of a claim (`claimedName`) moved
// out of it from offset 0: all that tells a source that was empty when it was merged. 0 where none
// was moved or its first bytes are not the first one's.
qint64 movedTailsAtStart(const QString& folder, const QByteArray& rawName, const QByteArray& claimedName);

// Where a source stands now among `files` under a name other than its claimed one.
struct SourceFound {
    QByteArray rawName;  // empty: under no name
    // A copy no longer than what was merged (named back cut short, an older copy put back from a
    // backup): every byte of it stands where the source's records stand in the published file, so it
    // holds nothing that is not stored, and is never merged again.
    bool shorter = false;
    // Beside a claim that stands, a copy that begins with its merged records and holds more than the
    // claim after them: what it holds beyond them may be stored nowhere, so it is neither merged again
    // nor removed, and every completion stops naming it until it is named apart or removed.
    bool unclear = false;
};

// For each source whose claimed name is gone, where it stands among `files`, published in the file
// `publishedIn` names beside it: the file of the identity it was merged with, then the file under the
// name it was listed under (a copy of the folder gives every file a new identity, and may give its
// old one to another file), then, where the folder was copied (`copied`), a file whose first bytes are
// its merged records by their frames. A file stands for a source only when its merged extent checks
// (its first and last merged records where they were), when every byte of it stands in the published
// file where the source's first records stand (a shorter copy), or, for a source merged empty, when
// its first bytes are what its run moved out of it. Each file goes to one source at most.
// A source whose claim still stands (`claimStands`, beside `sources`; none where it is empty) is that
// claim: another file stands for it only as a copy put back beside it, no longer than what was merged
// and every byte of it stored, or longer and every byte of it the claim's (else unclear), never by its
// identity.
std::vector<SourceFound> findSourcesByContent(const QString& folder, const std::vector<const MergedSource*>& sources,
                                              const std::vector<QByteArray>& publishedIn,
                                              const std::vector<FolderFile>& files, bool copied,
                                              const std::vector<bool>& claimStands = {});

// Names for a message: all of them up to `few`, else the first few and how many more, so that a
// message about thousands of files still fits the screen.
QString namesInShort(const QStringList& quotedNames, int few = 5);

}  // namespace qmk
