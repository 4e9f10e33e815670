// The Auditing page's side of the audit reader: starting a run, applying its keys, putting the page
// back when the run ends however it ends, and the reload check. Everything here runs on the
// user-interface thread; the run itself (auditreader.cpp) only posts.

#include "audit/auditfolder.h"
#include "audit/auditreader.h"
#include "audit/task.h"
#include "auditview/auditbrowsing.h"
#include "mainwindow/winmain.h"
#include "platform/error.h"
#include "platform/listbox.h"
#include "platform/popupmenu.h"
#include "platform/progresswheel.h"
#include "platform/releaser.h"
#include "platform/services.h"
#include "platform/timer.h"
#include "store/libraries.h"

#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>

#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The lists whose vertical scroll bars are off while the reader adds rows, in this order.
std::array<qmk::ListBox*, 5> scrolledLists(winMain& w)
{
    return {w.boxMatters, w.boxMatterBasicChanges, w.boxMatterInvoiceChanges, w.boxMatterSlipChanges,
            w.boxMatterPaymentChanges};
}

qmk::ListRow clientChangeRow(const qmk::AuditClientChangeRow& r)
{
    qmk::ListRow row;
    row.cells.resize(2);
    row.cells[0].text = r.change;
    row.cells[0].helpTag = r.change;
    row.cells[1].text = r.changedBy;
    row.cells[1].tag = r.sortKey;
    return row;
}

QString unreadableMessage(const QStringList& names)
{
    return QStringLiteral("Some Audit Files Could Not Be Read\n\nThese files were skipped and will be tried "
                          "again at the next reload:\n%1")
        .arg(qmk::fewOfMany(names));
}

// The page made ready for a run and the run's inputs bound, as of the moment it starts.
void bindAuditRun(winMain& w)
{
    // The matters the list holds, which the run does not offer again. theMatters gains every matter
    // row as it is added and is not rebuilt from the rows shown: the client filter hides rows, and a
    // hidden matter is still listed.
    // The client change list keeps its rows until the new run hands over its records: a run that is
    // stopped before then changes nothing it showed.
    w.popClientListIndex = w.popClient->listIndex();
    w.popClientSavedText = w.popClient->text();
    {
        // Emptying is no choice of the user's: the client filter has nothing to do.
        const QSignalBlocker quiet(w.popClient);
        w.popClient->deleteAllRows();
    }
    for (qmk::ListBox* list : scrolledLists(w))
        list->setScrollBarVertical(false);
    w.barFileScale = 1;

    qmk::AuditRunInput in;
    in.folder = qmk::auditFolder();
    in.previous = w.auditReaderState;
    in.loadedDB = w.loadedDB;
    in.selMatter = w.selMatter;
    in.popClientListIndex = w.popClientListIndex;
    in.popClientText = w.popClientSavedText;
    in.listedMatters = w.theMatters.mid(1);
    in.clientChangesShown = w.clientChangesComplete;
    in.lastConsolidation = Libraries::lastConsolidation;
    in.now = qmk::clock().now();
    in.locale = QLocale();
    w.thrAuditDB->handlers.Run = [work = w.auditReaderWork, in](qmk::Task& task) { work(task, in); };
}

}  // namespace

void winMain::bindAuditReader()
{
    thrAuditDB->handlers.UpdateUI = [this](qmk::Task&, const QVariantHash& map) { thrAuditDB_UpdateUI(map); };
    thrAuditDB->handlers.Finished = [this](qmk::Task&) { thrAuditDB_Finished(); };
    // A run that failed or was stopped leaves the page browsable as a finished one does; a failure's
    // error goes on to the error dialog afterwards.
    thrAuditDB->handlers.Failed = [this](qmk::Task&, const qmk::ErrorReport&) { thrAuditDB_Finished(); };
    thrAuditDB->handlers.Killed = [this](qmk::Task&) { thrAuditDB_Finished(); };
    connect(tmrReloadADB, &qmk::Timer::action, this,
            qmk::guard(QStringLiteral("winMain.tmrReloadADB_Action"), [this] { tmrReloadADB_Action(); }));
}

void winMain::startAuditReader()
{
    // A run still going is asked to stop, and the new one starts once it has ended: the window never
    // waits for a run to reach its next stop point (a share may take seconds to give the next piece).
    thrAuditDB->startAfterStop([this] { bindAuditRun(*this); });
}

void winMain::thrAuditDB_UpdateUI(const QVariantHash& map)
{
    namespace k = qmk::auditkeys;
    auto has = [&](const QString& key, QVariant& value) {
        const auto it = map.constFind(key);
        if (it == map.constEnd())
            return false;
        value = it.value();
        return true;
    };
    QVariant v;
    if (has(k::auditRunResult, v)) {
        // The hand-over of a completed run: the records and the bookkeeping come in one step, before
        // the keys that make the page read them.
        const qmk::AuditRunResultPtr result = v.value<qmk::AuditRunResultPtr>();
        if (result && result->state) {
            // The run before this one is let go of here or by whatever holds it last, and freed off
            // this thread: hundreds of megabytes take long to free.
            auditReaderState = qmk::releasedOffThread(result->state);
            auditSnapshot = qmk::releasedOffThread(auditReaderState->snapshot);
            theAuditClients = QStringList{QString()} + result->state->clients;
            if (result->folderFound)
                fileCount = result->fileCount;
            // Something else than a folder at the audit folder's name is told once; a folder that stands
            // there again is read at the next check, whatever its count.
            if (!result->folderRefused.isEmpty())
                fileCount = -1;
            if (result->folderFound || !result->folderRefused.isEmpty())
                qmk::tellAuditFolderRefused(this, result->folderRefused);
            if (result->fileRead) {
                lastRead = qmk::clock().now();
                if (loadedDB)
                    reloaded = true;
            }
            loadedDB = true;
            if (result->refillClientChanges)
                boxClientChanges->deleteAllRows();
            clientChangesInKeyOrder = result->clientKeysPlain;
            clientChangesComplete = false;
            if (!result->unreadable.isEmpty()) {
                // Told after this delivery, so the page goes on filling meanwhile.
                const QString text = unreadableMessage(result->unreadable);
                QMetaObject::invokeMethod(
                    this,
                    qmk::guard(QStringLiteral("winMain.thrAuditDB_UpdateUI"),
                               [this, text] { qmk::dialogs().messageBox(text, this); }),
                    Qt::QueuedConnection);
            }
        }
    }
    if (has(k::pBarAuditDBValue, v))
        pBarAuditDB->setValue(v.toInt());
    if (has(k::pBarAuditDBMax, v))
        pBarAuditDB->setMaximum(v.toInt());
    if (has(k::barFileVisible, v))
        barFile->setVisible(v.toBool());
    if (has(k::barFileMax, v)) {
        // Past 2 GiB the bar counts in larger units.
        const qint64 bytes = std::max<qint64>(0, v.toLongLong());
        barFileScale = 1;
        while (bytes / barFileScale > std::numeric_limits<int>::max())
            barFileScale *= 2;
        barFile->setMaximum(static_cast<int>(bytes / barFileScale));
    }
    if (has(k::barFileValue, v))
        barFile->setValue(static_cast<int>(std::min<qint64>(v.toLongLong() / barFileScale, std::numeric_limits<int>::max())));
    if (has(k::TabPanel2Visible, v))
        TabPanel2->setVisible(v.toBool());
    if (has(k::whlLoadingVisible, v))
        whlLoading->setVisible(v.toBool());
    if (has(k::pBarAuditDBVisible, v))
        pBarAuditDB->setVisible(v.toBool());
    if (has(k::lblLoadingVisible, v))
        lblLoading->setVisible(v.toBool());
    if (has(k::boxMattersListIndex, v)) {
        const int row = v.toInt();
        if (row < boxMatters->rowCount()) {
            const int before = boxMatters->listIndex();
            boxMatters->setListIndex(row);
            // Selecting the row that is already selected is no change, yet the run brought records
            // the change lists must show: they are filled once more for the choice on screen, unless
            // the client pop-up's selection started that very fill already. Starting it over would
            // wait on the fill under way to stop, with the window standing still.
            if (boxMatters->listIndex() == before && !auditBrowsing->showsCurrent())
                boxMatters_Change();
        }
    }
    if (has(k::SetupConsolidate, v)) {
        lblAStatus->setVisible(false);
        barCombine->setVisible(true);
        lblProcessing->setVisible(true);
        if (!consolidateData()) {
            // Nothing started: the status text comes back.
            barCombine->setVisible(false);
            lblProcessing->setVisible(false);
            lblAStatus->setVisible(true);
        }
    }
    if (has(k::popClientAddTopRows, v)) {
        // Rows are added without raising the pop-up's change: only the selection below is a choice.
        const QSignalBlocker quiet(popClient);
        popClient->addRow(QStringLiteral("ALL"));
        popClient->addSeparator();
    }
    if (has(k::popClientAddRow, v)) {
        const QSignalBlocker quiet(popClient);
        popClient->addRow(v.toString());
    }
    if (has(k::popClientSelectRow, v)) {
        const int row = v.toInt();
        {
            // Adding the first row selected it silently; the choice must reach the client filter.
            const QSignalBlocker quiet(popClient);
            popClient->setListIndex(-1);
        }
        if (row >= 0 && row < popClient->rowCount())
            popClient->setListIndex(row);
    }
    if (has(k::boxClientChangesSort, v)) {
        // Sorted after every refill; rows that came newest first by their plain keys are in the
        // order of the list's time column already, and a long list is not gone through again.
        const bool inOrder = clientChangesInKeyOrder && boxClientChanges->sortedColumn() == 0 &&
                             boxClientChanges->columnSortDirection(0) < 0;
        if (!inOrder)
            boxClientChanges->sort();
        clientChangesComplete = true;
    }
    if (has(k::addMatterTitleLines, v) && boxMatters->rowCount() == 0) {
        boxMatters->addRow(QStringLiteral("-ALL MATTERS-"));
        boxMatters->setCellBold(0, 0, true);
        boxMatters->addRow(QStringLiteral("-CLIENT LEVEL-"));
        boxMatters->setCellBold(1, 0, true);
    }
    if (has(k::boxMattersAddRow, v)) {
        const auto rows = v.value<qmk::AuditMatterRows>();
        std::vector<qmk::ListRow> batch;
        batch.reserve(static_cast<size_t>(rows.size()));
        for (const qmk::AuditMatterRow& r : rows) {
            qmk::ListRow row;
            row.cells.resize(1);
            row.cells[0].text = r.matter;
            row.cells[0].helpTag = r.helpTag;
            row.cells[0].tag = r.client;
            batch.push_back(std::move(row));
            theMatters.push_back(r.matter);
        }
        boxMatters->addRows(std::move(batch));
    }
    if (has(k::boxClientChangesAddRow, v)) {
        // Each row is made as the list first shows or reads it.
        const auto changes = v.value<qmk::AuditClientChanges>();
        boxClientChanges->addLazyRows(changes.size(), [changes](qsizetype r) { return clientChangeRow(changes.row(r)); });
    }
    if (has(k::boxClientChangesInsertRows, v)) {
        // All in one model operation: a list of hundreds of thousands of rows moves and is laid out
        // once, not once per row.
        std::vector<std::pair<int, std::unique_ptr<qmk::ListRow>>> rows;
        const qsizetype shown = boxClientChanges->rowCount();
        for (const qmk::AuditClientChangeInsert& insert : v.value<qmk::AuditClientChangeInserts>()) {
            const qsizetype after = shown + static_cast<qsizetype>(rows.size());
            if (insert.row > after || (!rows.empty() && insert.row <= rows.back().first))
                break;  // not the rows this was worked out for: the next full refill puts it right
            rows.emplace_back(static_cast<int>(insert.row), std::make_unique<qmk::ListRow>(clientChangeRow(insert.cells)));
        }
        boxClientChanges->insertRows(std::move(rows));
    }
}

void winMain::thrAuditDB_Finished()
{
    if (boxMatters->listIndex() < 0 && boxMatters->rowCount() > 0)
        boxMatters->setListIndex(0);
    whlLoading->setVisible(false);
    pBarAuditDB->setVisible(false);
    barFile->setVisible(false);
    lblLoading->setVisible(false);
    TabPanel2->setVisible(true);
    for (qmk::ListBox* list : scrolledLists(*this))
        list->setScrollBarVertical(true);
}

void winMain::tmrReloadADB_Action()
{
    if (PagePanel1->currentIndex() != kAuditingPage || !loadedDB)
        return;
    if (!fldSearch->text().isEmpty())
        return;
    // A run going (or stopping) hands over what it finds; the next tick looks again. Starting over
    // would throw away what it has read so far, tick after tick on a slow share.
    if (thrAuditDB->isRunning())
        return;
    const QString folder = qmk::auditFolder();
    if (folder.isEmpty())
        return;
    const int count = qmk::auditFolderChildCount(folder);
    if (count < 0 || count == fileCount)
        return;
    refreshADB();
}

void winMain::refreshADB()
{
    selBasic = boxMatterBasicChanges->listIndex();
    selSlips = boxMatterSlipChanges->listIndex();
    selInvoices = boxMatterInvoiceChanges->listIndex();
    selPayments = boxMatterPaymentChanges->listIndex();
    scrollBasic = boxMatterBasicChanges->scrollPosition();
    scrollSlips = boxMatterSlipChanges->scrollPosition();
    scrollInvoices = boxMatterInvoiceChanges->scrollPosition();
    scrollPayments = boxMatterPaymentChanges->scrollPosition();
    tmrReloadADB->reset();
    startAuditReader();
}
