#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>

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
    // Called as the run reaches each point: 1 before reading, 2 before writing, 3 once the new file
    // is written (not yet published), 4 before deleting the merged files. For tests (a pause, an
    // append, a failure); may raise.
    std::function<void(int point)> reached;
    // Threads that check the sources; 0: one for each core but one.
    int threads = 0;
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
    // Children the run added to the folder minus the ones it removed, as the reload check counts.
    int childCountChange = 0;
    // The date to record as the last consolidation; empty when the run should be tried again.
    QString date;
    // One line for each source left in place and why, and each deletion that failed.
    QStringList problems;
};

// Merges every audit file of the folder that is not a consolidated file into one new consolidated
// file and deletes the merged ones, losing nothing:
// - one sorted listing taken at the start;
// - a source is merged only when it reads whole (no damage, no record still being appended); its
//   records are copied as stored, once they are checked to decipher;
// - the new file is written under a temporary name that the reader never opens, synced, read back
//   and compared, then published under a free name without replacing anything, and the folder synced;
// - a source is deleted only when it is still the file that was read (same identity, size and time);
// - a lock file in the folder keeps a second console out.
// Memory does not grow with the number of records. Raises FileError when the new file cannot be
// written; the temporary file is removed and no source is deleted then.
ConsolidationOutcome consolidateAuditFolder(const QString& folder, const ConsolidationHooks& hooks);

// The lock file that keeps two consoles from consolidating one folder at once; it is older than
// kConsolidationLockStaleSeconds only when its console died.
inline const QString kConsolidationLockName = QStringLiteral(".consolidating.lock");
inline constexpr qint64 kConsolidationLockStaleSeconds = 6 * 60 * 60;

}  // namespace qmk
