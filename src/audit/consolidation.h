#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "audit/consolidationlock.h"

#include <functional>
#include <vector>

namespace qmk {

// The texts of the three phases on the Auditing page.
QString consolidationPhaseText(int phase);

// The name of a consolidated file: the SQL date, a blank, the number with at least two digits, ".adbz".
QString consolidatedFileName(const QDate& day, int number);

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
    // Called as the run reaches each point, for tests (a pause, an append, a failure, a kill):
    //  1 before reading, 2 before writing, 3 once the new file is written (not yet published),
    //  5 the journal is written, the file not yet published, 6 published, its temporary name not yet
    //  removed, 4 before deleting the merged files, 10 a source's new records were moved to a file of
    //  their own, its names not yet removed, 7 after each source's names went, 8 after the last one,
    //  before the last look for what still reached them, 9 before the journal is removed.
    // May raise before 6; a raise from 6 on ends the run as a crash would, and the journal completes it.
    std::function<void(int point)> reached;
    // Threads that check the sources; 0: one for each core but one.
    int threads = 0;
    // How long after the sources' names went their descriptors are looked at again, and how long the
    // run waits in all for records that writers are in the middle of when it moves them.
    int graceMs = 50;
    int tailWaitMs = 2000;
};

// One source whose records were copied into the new file, in the order they stand there.
struct ConsolidatedSource {
    QByteArray rawName;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 mergedLength = 0;  // bytes of the source copied: its records from offset 0 up to here
    qint64 records = 0;
    bool deleted = false;  // the source (every name of it) was removed once the new file was published
};

struct ConsolidationOutcome {
    // Another console is consolidating this folder: nothing was read, written or deleted.
    bool lockedByOther = false;
    QString lockHolder;  // who holds the lock, as its file tells (host and process)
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
    // New audit files holding records that reached a source after it was merged. They are not in
    // childCountChange: the reload check is to find them and read them.
    int filesMoved = 0;
    // The new file minus the sources' names removed, as the reload check counts children. What the run
    // changed besides (files of moved records, a dead run completed) is left for the check to find.
    int childCountChange = 0;
    // The date to record as the last consolidation; empty when the run should be tried again (another
    // console held the lock, or more sources stood than descriptors could be held at once).
    QString date;
    // One line for each source left in place and why, and each deletion that failed.
    QStringList problems;
};

// Merges every audit file of the folder that is not a consolidated file into one new consolidated
// file and deletes the merged ones, storing every record exactly once whatever is appended meanwhile
// and wherever the console dies:
// - a run that died is completed first (its journal), and its temporary files removed;
// - one sorted listing taken at the start; a file under two names is merged once, under its first
//   name, and every name of it goes; a symbolic link is neither merged nor deleted;
// - a source is merged only when it reads whole (no damage, no record still being appended), read
//   through a descriptor held open to the end; its records are copied as stored, once they are
//   checked to decipher;
// - the new file is written under a temporary name that the reader never opens, synced, read back
//   and compared; an intent journal naming it and what of each source it holds is synced; the file
//   is published under a free name without replacing anything, and the folder synced;
// - what reached a source after it was merged moves to a new audit file before the source goes, and
//   what a writer still adds through its open descriptor is looked for once more after;
// - a lock file in the folder keeps a second console out.
// Memory does not grow with the number of records. Raises FileError when the new file cannot be
// written; the temporary file is removed and no source is deleted then.
ConsolidationOutcome consolidateAuditFolder(const QString& folder, const ConsolidationHooks& hooks);

}  // namespace qmk
