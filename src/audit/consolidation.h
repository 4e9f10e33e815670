#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "audit/consolidationjournal.h"
#include "audit/consolidationlock.h"

#include <functional>
#include <vector>

namespace qmk {

// The texts of the three phases on the Auditing page.
QString consolidationPhaseText(int phase);

// The name of a consolidated file: the SQL date, a blank, the number with at least two digits, ".adbz".
QString consolidatedFileName(const QDate& day, int number);

// The points a run passes, in order, for tests to act at (a pause, an append, a failure, a kill).
enum class ConsolidationPoint {
    Reading,     // the lock held and an earlier run completed; before the listing
    Claimed,     // a source was renamed to the run's name; its records not yet copied
    Writing,     // every source copied; the new file not yet synced and read back
    Written,     // written and read back, not yet named in the journal
    Journaled,   // the journal names the new file, which is not yet published
    Published,   // published; its temporary name not yet removed
    Retiring,    // before the sources' new records are moved and their names removed
    TailMoved,   // records that reached a source after its merge went to a file of their own
    LetGo,       // a source's tail moved and its further names removed; its claimed name stands
    LastLook,    // before the last look for what writers still added; every claimed name stands
    Removed,     // a source's claimed name was removed
    Completing,  // before the journal is rewritten or removed
};

// What a consolidation needs from the one who runs it. Every call is made on the run's thread.
struct ConsolidationHooks {
    // One progress key and value ("barCombineMax", "barCombineValue", "lblProcessingText").
    std::function<void(const QString& key, const QVariant& value)> post;
    // A stop point; may raise to end the run (the task's stop). Never called once the new file is
    // published: from then on the run goes to its end so that no record is held twice for long.
    std::function<void()> yield;
    // Today, for the file's name and for the date of the consolidation.
    std::function<QDate()> today;
    // A number from 1 to 9999 for the file's name.
    std::function<int()> draw;
    // Called as the run reaches each point, for tests. May raise before Published, which ends the run
    // as a stop does; a raise from Published on ends it as a crash would, and the journal completes it.
    std::function<void(ConsolidationPoint point)> reached;
    // For tests: called after a step's lease check found the lock held, right before the step.
    std::function<void(LeasedStep step)> leaseHeld;
    // For tests: children the file system refuses to rename or remove (as it refuses an immutable file
    // or another account's file in a folder with the sticky bit), which then fail with EPERM.
    std::function<bool(const QByteArray& rawName)> refused;
    // Threads that check the sources; 0: one for each core but one.
    int threads = 0;
    // How long apart the last looks at the sources are, and how long the run waits in all for records
    // that writers are in the middle of when it moves them.
    int graceMs = 50;
    int tailWaitMs = 2000;
    // How the run holds its lock as a lease; tests shorten it.
    ConsolidationLeaseTimes leaseTimes;
    // The lock the run holds, set by the run itself (and by the reader's completion): each step that
    // cannot be taken back first checks that it still holds it.
    const ConsolidationLock* lease = nullptr;
};

// One source whose records were copied into the new file, in the order they stand there.
using ConsolidatedSource = MergedSource;

struct ConsolidationOutcome {
    // Another console is consolidating this folder: nothing was read, written or deleted.
    bool lockedByOther = false;
    QString lockHolder;  // who holds the lock, as its file tells (host, and since when)
    // The run lost its lock on the way (held up past the time after which another console may take it
    // over) and stopped there, touching nothing more: the console that holds the lock completes it.
    bool lockLost = false;
    QString written;          // the new file's name; empty when none was written
    QByteArray writtenRaw;    // the same, as the folder holds it
    quint64 writtenDevice = 0;
    quint64 writtenInode = 0;
    qint64 writtenSize = 0;
    // What the new file holds: the merged sources' records, source after source, as stored.
    std::vector<ConsolidatedSource> sources;
    qint64 recordsMerged = 0;
    int filesMerged = 0;      // sources whose records are in the new file
    int filesDeleted = 0;     // of those, the ones deleted
    // The new file minus the names removed, as the reload check counts children.
    int childCountChange = 0;
    // The folder changed beyond that count: records moved to new files, or an earlier run completed.
    // Counts of names cannot tell (a name removed and a file of moved records cancel out): the view
    // is to be read again.
    bool reloadNeeded = false;
    // The date to record as the last consolidation; empty when the run should be tried again (another
    // console held the lock, a journal stood that cannot be used, or more sources stood than
    // descriptors could be held at once).
    QString date;
    // One line for each source left in place and why, each deletion that failed, and a journal that
    // stops every consolidation while it stands.
    QStringList problems;
    // Something else than a folder stands at the audit folder's name (a link, a file, a pipe): nothing
    // was read, made or removed through it; the sentence auditFolderRefusal gives. No date either.
    QString folderRefused;
};

// Merges every audit file of the folder that is not a consolidated file into one new consolidated
// file and deletes the merged ones, storing every record exactly once whatever is appended meanwhile
// and wherever the console dies:
// - a run that died is completed first (its journal), and its temporary files removed; a journal that
//   cannot be read or checked stops the run before anything is merged, and is told; a claim that no
//   journal accounts for is settled by its records (settleUnaccountedClaims), and a journal's source
//   named back as an audit file is claimed again, before the listing of what to merge;
// - one sorted listing taken at the start; a file under two names is merged once, under its first
//   name, and every name of it goes; a symbolic link is neither merged nor deleted;
// - a source is merged only when it reads whole (no damage, no record still being appended) and it
//   could be claimed: renamed, without replacing anything, to a name of the run that the product
//   never writes to, named beforehand in the journal; its records are copied as stored, once they
//   are checked to decipher, through a descriptor held open to the end;
// - the new file is written under a temporary name that the reader never opens, synced, read back
//   and compared; the journal then names it and what of each source it holds; the file is
//   published under a free name without replacing anything, and the folder synced;
// - the run ends by completing the journal (see completeConsolidationJournal), as a later run or the
//   reader completes one whose console died; a source that cannot go yet stays claimed and journaled.
// Memory does not grow with the number of records. Raises FileError when the new file cannot be
// written; the temporary file is removed and the claims given back then.
ConsolidationOutcome consolidateAuditFolder(const QString& folder, const ConsolidationHooks& hooks);

}  // namespace qmk
