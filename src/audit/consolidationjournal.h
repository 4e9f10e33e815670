#pragma once

// What makes a consolidation safe to die at any moment, and what the next one (or the reader) does
// about a run that died: the intent journal written before the new file is published, the moving of
// records that reached a source after it was merged, and the clearing of a dead run's leftovers.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QFile;

namespace qmk {

struct ConsolidationHooks;

// Names a run keeps in the audit folder; none holds ".adb", so no reader takes them for audit files.
inline const QString kConsolidationJournalName = QStringLiteral(".consolidating.journal");
// Temporary files of a run start with this and end with ".tmp".
inline const QString kConsolidationTempPrefix = QStringLiteral(".consolidating-");

// A 64-bit hash of a record's stored bytes that every host computes alike (a journal may be completed
// by another console than the one that wrote it).
quint64 auditRecordHash(QByteArrayView bytes);

// Reads `bytes` bytes at offset `at` of a descriptor; false when it has fewer (errno set on a failure).
bool preadFully(int fd, char* into, qint64 bytes, qint64 at);

// One source of the new file as the journal keeps it: enough to know it again (identity, and the
// first and last merged record) and to know what of it is already in the new file.
struct JournalSource {
    std::vector<QByteArray> names;  // every name of the file, as the folder holds them
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;          // when the journal was written
    qint64 mergedLength = 0;  // bytes from offset 0 that the new file holds
    qint64 records = 0;
    qint64 firstEnd = 0;      // the first merged record: its frame is [0, firstEnd)
    quint64 firstHash = 0;
    qint64 lastStart = 0;     // the last merged record: its frame is [lastStart, mergedLength)
    quint64 lastHash = 0;
};

struct ConsolidationJournal {
    QByteArray runId;  // names the files a run moves tails to
    QString host;
    qint64 pid = 0;
    QByteArray tempName;  // the new file before it is published
    QByteArray fileName;  // the name it is published under
    quint64 fileDevice = 0;
    quint64 fileInode = 0;
    qint64 fileSize = 0;
    qint64 records = 0;
    quint64 recordSum = 0;  // sum of auditRecordHash over the new file's records
    // The run read the published file back itself: knowing it again by identity and size is enough.
    bool verified = false;
    std::vector<JournalSource> sources;

    QByteArray toBytes() const;
    static std::optional<ConsolidationJournal> fromBytes(const QByteArray& bytes);
};

// Writes the journal with the safe write (temporary name, fsync, rename, folder sync). Raises FileError.
void writeConsolidationJournal(const QString& folder, const ConsolidationJournal& journal);

// Ends a journal once its sources were dealt with: removed when every one went; otherwise kept with the
// ones still standing beside the published file (a removal or a move that failed), so that the next
// run or reader tries them again rather than merging them a second time.
void finishConsolidationJournal(const QString& folder, ConsolidationJournal journal, std::vector<JournalSource> left);

// A source whose records are in a published file, on its way out: what arrives after the merged
// length is moved to a new audit file before the source's names are removed, and once more after
// they are removed (bytes a writer that held the file open still appended).
struct RetiringSource {
    std::vector<QByteArray> names;
    QString shownName;
    int fd = -1;  // held open from the read to the end; not owned
    quint64 device = 0;
    quint64 inode = 0;
    qint64 kept = 0;  // bytes from offset 0 stored elsewhere: merged, or moved to a new file
    bool deleted = false;
    int namesRemoved = 0;
    int filesMade = 0;
};

class SourceRetirer {
public:
    SourceRetirer(const QString& folder, const QByteArray& runId, const ConsolidationHooks* hooks);

    // Moves what the source holds past `kept` to a new audit file (whole records; a record still
    // being written is waited for a little, then moved as it stands). False when moving failed: the
    // source must stay then. `moved` tells whether anything was moved.
    bool moveTail(RetiringSource& source, QStringList& problems, bool* moved = nullptr);
    // Removes every name that still is this file.
    void removeNames(RetiringSource& source, QStringList& problems);
    // After the sources' names were removed: what reached them meanwhile is moved too.
    void lastLook(std::vector<RetiringSource>& sources, QStringList& problems);
    // The name a tail from byte `from` of a source goes to: fixed by the run, the file and the offset,
    // so a run completing a dead one finds what that one moved already.
    static QByteArray tailName(const QByteArray& runId, quint64 inode, qint64 from);

private:
    QString folder_;
    QByteArray runId_;
    const ConsolidationHooks* hooks_;
    qint64 waitBudgetMs_;
};

// Removes every temporary file of a run (the caller holds the lock: no live run has any).
int removeConsolidationLeftovers(const QString& folder);

// Completes a journal found in the folder, the lock being held: when the published file is there and
// verifies, each source that is still what was merged goes (its new tail moved first); otherwise the
// sources stay. Then the journal goes, or stays for the sources that could not be removed, whose
// identities (device, inode) go to *standing: their records are in a published file already and must
// not be merged again. Problems are appended. False when there was no journal.
bool completeJournal(const QString& folder, QStringList& problems, const ConsolidationHooks* hooks = nullptr,
                     std::vector<std::pair<quint64, quint64>>* standing = nullptr);

// Completes or clears what a consolidation that is gone (its console dead) left in the audit folder:
// its journal (see completeJournal) and its temporary files. Does nothing while a live console holds the
// lock, and quickly when there is nothing to do. Never raises; what went wrong is returned.
QStringList completeInterruptedConsolidation(const QString& folder);

}  // namespace qmk
