#pragma once

// The audit reader: the work of the main window's task thrAuditDB. It reads the audit files of the
// audit database folder that are new or changed since its last completed run, files their records
// by kind into a new snapshot, and tells the Auditing page what to show through UI update keys.
//
// The work touches no window and no shared variable. Everything it needs reaches it by value when it
// starts (AuditRunInput, with the bookkeeping of the last completed run); everything it produces
// goes back through the task's events, the new bookkeeping and snapshot in one hand-over event
// (kAuditRunResult) that comes before every key that refers to it. A run that is stopped part-way
// hands over nothing: the next run starts again from the same bookkeeping.

#include "audit/auditfile.h"
#include "audit/auditsnapshot.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace qmk {

class Task;
class SettlementCache;
struct ConsolidationOutcome;

// UI update keys of the reader, in the order the page applies them when one map holds several.
namespace auditkeys {
inline const QString pBarAuditDBValue = QStringLiteral("pBarAuditDBValue");
inline const QString pBarAuditDBMax = QStringLiteral("pBarAuditDBMax");
inline const QString barFileVisible = QStringLiteral("barFileVisible");
inline const QString barFileMax = QStringLiteral("barFileMax");
inline const QString barFileValue = QStringLiteral("barFileValue");
inline const QString TabPanel2Visible = QStringLiteral("TabPanel2Visible");
inline const QString whlLoadingVisible = QStringLiteral("whlLoadingVisible");
inline const QString pBarAuditDBVisible = QStringLiteral("pBarAuditDBVisible");
inline const QString lblLoadingVisible = QStringLiteral("lblLoadingVisible");
inline const QString boxMattersListIndex = QStringLiteral("boxMattersListIndex");
inline const QString SetupConsolidate = QStringLiteral("SetupConsolidate");
inline const QString popClientAddTopRows = QStringLiteral("popClientAddTopRows");
inline const QString popClientAddRow = QStringLiteral("popClientAddRow");
inline const QString popClientSelectRow = QStringLiteral("popClientSelectRow");
inline const QString boxClientChangesSort = QStringLiteral("boxClientChangesSort");
inline const QString addMatterTitleLines = QStringLiteral("addMatterTitleLines");
inline const QString boxMattersAddRow = QStringLiteral("boxMattersAddRow");
inline const QString boxClientChangesAddRow = QStringLiteral("boxClientChangesAddRow");
// A few client change rows for a list that shows every row of the last completed run, newest first:
// AuditClientChangeInserts, each to be inserted at its row in ascending order of rows.
inline const QString boxClientChangesInsertRows = QStringLiteral("boxClientChangesInsertRows");
// The hand-over of a completed run: an AuditRunResultPtr.
inline const QString auditRunResult = QStringLiteral("auditRunResult");
}  // namespace auditkeys

// Rows travel as structured values: matter rows a batch per post ("boxMattersAddRow"), client
// change rows all in one ("boxClientChangesAddRow").
struct AuditMatterRow {
    QString matter;   // the row's text
    QString helpTag;  // the matter again
    QString client;   // the tag of column 0: the record's client as recorded
};
using AuditMatterRows = QList<AuditMatterRow>;

struct AuditClientChangeRow {
    QString change;  // cell 0 and its help tag: the change text in display form
    QString changedBy;
    QString sortKey;  // the tag of column 1
};
// The row of record i of a list of client changes.
AuditClientChangeRow auditClientChangeRow(const AuditRecordList& changes, qsizetype i);
// Every client change held, newest first ("boxClientChangesAddRow"): the rows are made from the
// records only as the list shows or reads them, since a window shows a few of hundreds of thousands.
// Row r is record size() - 1 - r; the records are not changed once posted.
struct AuditClientChanges {
    std::shared_ptr<const AuditRecordList> records;
    qsizetype size() const;
    AuditClientChangeRow row(qsizetype r) const;
};
struct AuditClientChangeInsert {
    qsizetype row;  // in the list once every insert is done
    AuditClientChangeRow cells;
};
using AuditClientChangeInserts = QList<AuditClientChangeInsert>;

// What names one file beside its name. Right after a deletion the file system hands the same
// (device, inode) to the next new file, so the birth time is part of it where the file system keeps
// one (bornNs 0 otherwise); even then a file is only taken for the one read before when the bytes
// read of it are still there (AuditFileFingerprint).
struct AuditFileId {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 bornNs = 0;

    bool operator==(const AuditFileId&) const = default;
};

// The bytes a book's records came from, looked at again before a file is read on from its offset
// (or reused while its status could hide a change): a hash of the first bytes of the file and of the
// last bytes before the offset, kAuditFingerprintWindow of each at most. Checking it costs two small
// reads, never a read of the whole file. An offset of 0 has nothing to check.
inline constexpr qint64 kAuditFingerprintWindow = 4096;
struct AuditFileFingerprint {
    qint64 offset = 0;  // the bytes [0, offset) were read
    QByteArray hash;    // of the head and the tail windows up to offset

    bool operator==(const AuditFileFingerprint&) const = default;
};

// What the reader keeps of one audit file between runs, found again by the file's raw name and taken
// for the same file only while its identity matches and its fingerprint still does.
struct AuditFileBook {
    QByteArray rawName;  // as the folder holds it
    QString name;        // for showing
    AuditFileId id;
    qint64 offset = 0;  // where the next read of a grown file goes on
    qint64 from = 0;    // where its records began (the listing's recordsFrom when it was read)
    // The file's status when it was opened, before anything of it was read. A book that covers only
    // the start of a file (one handed over by a consolidation) gives that start as its size.
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    // The file's status may hide a change made within the same tick of the file system's clock as
    // the look taken at this time: a file changed since then is checked by its fingerprint.
    qint64 lookedNs = 0;
    AuditFileFingerprint fingerprint;
    AuditFileState state = AuditFileState::Whole;
    std::array<AuditRecordList, kAuditKindCount> records;  // in file order, sharing the file's buffer
    QStringList clients;  // distinct names met, letter case ignored, the first form kept
};

// The bookkeeping of a completed run. Immutable once handed over.
struct AuditReaderState {
    // By raw name; only the first name of a file with several (hard links) has a book.
    std::map<QByteArray, std::shared_ptr<const AuditFileBook>> files;
    AuditSnapshotPtr snapshot = std::make_shared<const AuditSnapshot>();  // never null
    QStringList clients;  // every distinct client name of the files held, ascending
    // Every client change's key is digits and punctuation, as SQL date-times are.
    bool clientKeysPlain = true;
    // Files (raw names) that could not be opened and were told about already; told again only after
    // they were readable once.
    QSet<QByteArray> unreadableTold;
    // What the listings settled of claims that nothing a run wrote accounts for, while those and the
    // consolidated files stay as they were: such a claim may stand for weeks, and settling it reads
    // every consolidated file through. Null: nothing settled yet.
    std::shared_ptr<const SettlementCache> settlements;
};
using AuditReaderStatePtr = std::shared_ptr<const AuditReaderState>;

struct AuditRunInput {
    QString folder;                // the audit database folder; empty: there is none
    AuditReaderStatePtr previous;  // null: nothing read yet
    bool loadedDB = false;
    qint32 selMatter = 0;
    qint64 popClientListIndex = -1;
    QString popClientText;       // the pop-up's selected text before it was emptied
    QStringList listedMatters;   // the matters the matters list already shows
    // The client change list shows every row of the previous run, newest first: a run that only adds a
    // few records inserts their rows instead of filling the list again.
    bool clientChangesShown = false;
    QString lastConsolidation;   // SQL date, empty when there was none
    QDateTime now;               // for the consolidation test
    QLocale locale;              // of the display texts
    // Progress at most this often (and always the last value); 0 posts every value.
    int progressIntervalMs = 30;
    // Matter rows per post at most; also the most client change rows a reload inserts rather than
    // filling the list again.
    int rowBatch = 1000;
    int threads = 0;      // files deciphered at once; 0: one per core
    // A file with more than splitBytes to read is cut at record boundaries into pieces of about
    // pieceBytes, deciphered on several threads at once; 0: every file on one thread.
    qint64 splitBytes = qint64(32) << 20;
    qint64 pieceBytes = qint64(16) << 20;
    // Called on a reading thread just before a file is opened (tests change the folder there, or
    // count what is opened); the display path of the file.
    std::function<void(const QString& path)> beforeOpen;
    // Called on the run's thread before each piece a settlement of a claim reads (tests slow the
    // reads there, or count them); the run's stop point follows it.
    std::function<void()> beforeSettlementRead;
};

struct AuditRunResult {
    AuditReaderStatePtr state;
    bool folderFound = false;
    qint32 fileCount = 0;  // children of the folder, when it was found
    bool fileRead = false;
    // The client change list is emptied at the hand-over and every row follows; otherwise the rows
    // it shows stay and only new ones are inserted.
    bool refillClientChanges = true;
    // Every client change's key is digits and punctuation (SQL date-times): the rows, posted newest
    // first by key, already stand in the order the list's own sort by key would give them.
    bool clientKeysPlain = false;
    QStringList unreadable;  // files to tell about now: each name, then the system's reason in brackets
    // Something else than a folder stands at the audit folder's name: what, in a sentence
    // (auditFolderRefusal). Nothing was read through it, and what is held stays.
    QString folderRefused;
    // False: the folder changed under every listing for as long as one may take to settle, so the run
    // kept the bookkeeping and records it started from; fileCount is then -1, which no count of the
    // folder's names matches, so that the reload check tries again.
    bool settled = true;
};
using AuditRunResultPtr = std::shared_ptr<const AuditRunResult>;

// The work of one run, on the task's thread.
void thrAuditDB_Run(Task& task, const AuditRunInput& input);

// The client pop-up's entries for the sorted, distinct client names: "popClientAddTopRows", one
// "popClientAddRow" per name with every "&" doubled, then "popClientSelectRow" with the row of the
// saved text when it is still there, else the saved index clamped to the rows, never the separator.
struct AuditClientPopupPost {
    QStringList rows;  // the client rows, from row 2
    int select = 0;
};
AuditClientPopupPost auditClientPopup(const QStringList& clients, qint64 savedIndex, const QString& savedText);
void loadAuditClients(Task& task, const QStringList& clients, qint64 savedIndex, const QString& savedText);

// The bookkeeping after a consolidation of `folder`, so that the next run reads only what is new
// instead of the consolidated file it wrote. Returns `previous` itself when it is null or nothing was
// written. Otherwise a new state in which:
// - every book of a deleted source (under its name, or any name of its identity) is gone;
// - the new file has a book when the sources' books cover its start: from the first source on, each
//   book of the same raw name and identity that read exactly the merged length, undamaged, and whose
//   fingerprint is found where the source was copied (a source that merged nothing counts as covered).
//   Its records are those books' records in order (their buffers shared, nothing deciphered again),
//   its offset the bytes they cover; a later run reads on from there after checking the fingerprint.
//   With no covered start, or when the new file is not the one the outcome names (identity, size), it
//   has no book and the next run reads it whole;
// - the snapshot holds the records of the books held, as a fresh read would: unchanged when every
//   covered source was deleted and every deleted one covered, else with the records of the books that
//   went uncovered taken out and those of covered sources still in place added (they now stand in
//   two files);
// - the clients are gathered again from the books held.
// Looks at the new file (its status and a few kilobytes for the fingerprints), never reads it through.
// On the thread that ran the consolidation or the reader's; the result is handed over like a run's.
AuditReaderStatePtr handOverConsolidation(const AuditReaderStatePtr& previous, const ConsolidationOutcome& outcome,
                                          const QString& folder);

// The lines of a message that may name thousands of files (each line one file, or one problem with
// one): the first few, then how many more there are, so that the message stays readable and fits the
// screen.
QString fewOfMany(const QStringList& lines);

// A consolidation is due when there was none, when the date does not read, or when now is more than
// 40 days (3,456,000 s) after the start of that day.
bool consolidationDue(const QString& lastConsolidation, const QDateTime& now);

}  // namespace qmk

Q_DECLARE_METATYPE(qmk::AuditMatterRows)
Q_DECLARE_METATYPE(qmk::AuditClientChanges)
Q_DECLARE_METATYPE(qmk::AuditClientChangeInserts)
Q_DECLARE_METATYPE(qmk::AuditRunResultPtr)
Q_DECLARE_METATYPE(qmk::AuditReaderStatePtr)
