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

// Rows travel as structured values, a batch per post ("boxMattersAddRow", "boxClientChangesAddRow").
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
using AuditClientChangeRows = QList<AuditClientChangeRow>;
struct AuditClientChangeInsert {
    qsizetype row;  // in the list once every insert is done
    AuditClientChangeRow cells;
};
using AuditClientChangeInserts = QList<AuditClientChangeInsert>;

// What the reader keeps of one audit file between runs, found again by the file's identity.
struct AuditFileBook {
    QString name;
    qint64 offset = 0;  // where the next read of a grown file goes on
    qint64 size = 0;
    QDateTime modified;
    AuditFileState state = AuditFileState::Whole;
    std::array<AuditRecordList, kAuditKindCount> records;  // in file order, sharing the file's buffer
    QStringList clients;  // distinct names met, letter case ignored, the first form kept
};

using AuditFileId = std::pair<quint64, quint64>;  // device, inode

// The bookkeeping of a completed run. Immutable once handed over.
struct AuditReaderState {
    std::map<AuditFileId, std::shared_ptr<const AuditFileBook>> files;
    AuditSnapshotPtr snapshot = std::make_shared<const AuditSnapshot>();  // never null
    QStringList clients;  // every distinct client name of the files held, ascending
    // Every client change's key is digits and punctuation, as SQL date-times are.
    bool clientKeysPlain = true;
    // Files that could not be opened and were told about already; told again only after they were
    // readable once.
    QSet<QString> unreadableTold;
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
    int rowBatch = 1000;  // rows per post at most
    int threads = 0;      // files deciphered at once; 0: one per core
    // Called on a reading thread just before a file is opened (tests change the folder there).
    std::function<void(const QString& path)> beforeOpen;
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

// A consolidation is due when there was none, when the date does not read, or when now is more than
// 40 days (3,456,000 s) after the start of that day.
bool consolidationDue(const QString& lastConsolidation, const QDateTime& now);

}  // namespace qmk

Q_DECLARE_METATYPE(qmk::AuditMatterRows)
Q_DECLARE_METATYPE(qmk::AuditClientChangeRows)
Q_DECLARE_METATYPE(qmk::AuditClientChangeInserts)
Q_DECLARE_METATYPE(qmk::AuditRunResultPtr)
