// The Auditing page's side of the consolidation: started on the user-interface thread when the
// reader's "SetupConsolidate" reaches the page, its work given the folder by value, its outcome
// (the file written, the files deleted, the date) applied here when it arrives. However the run
// ends, the page, the reload check and the close guard come back.

#include "audit/consolidation.h"
#include "audit/consolidationlock.h"
#include "audit/auditfolder.h"
#include "audit/auditreader.h"
#include "audit/task.h"
#include "mainwindow/winmain.h"
#include "platform/error.h"
#include "platform/hostidentity.h"
#include "platform/releaser.h"
#include "platform/services.h"
#include "platform/timer.h"
#include "store/libraries.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

namespace {

const QString kOutcome = QStringLiteral("consolidationOutcome");
const QString kLockHolder = QStringLiteral("lockHolder");
// The reader's bookkeeping the run started from, and the same after the run: the new file known from
// the books of the files it merged, so that the next reload reads only what is new.
const QString kBooksBefore = QStringLiteral("booksBefore");
const QString kBooksAfter = QStringLiteral("booksAfter");
const QString kFailure = QStringLiteral("failure");
// Why the last run that did not get through was told on this window (a holder of the lock, a failure):
// each cause is told once, and the consolidation is tried again quietly at every reload until it gets
// through; a run that gets through forgets it, so that the next cause is told again.
const char* const kCauseTold = "qmkConsolidationCauseTold";

// False when the cause is the one told last on this window.
bool tellOnce(QObject* window, const QString& cause)
{
    if (window->property(kCauseTold).toString() == cause)
        return false;
    window->setProperty(kCauseTold, cause);
    return true;
}

QString problemsMessage(const QStringList& problems)
{
    // Each line says what became of its file; none of them is merged again once its records were
    // stored, so the heading promises no more than that the rest is tried again.
    return QStringLiteral("Some Audit Files Were Not Compressed\n\nNo record was lost or stored twice. What is "
                          "left is tried again at the next compression:\n%1")
        .arg(problems.join(QLatin1Char('\n')));
}

}  // namespace

void winMain::bindConsolidation()
{
    thrConsolidate->handlers.UpdateUI = [this](qmk::Task&, const QVariantHash& map) { thrConsolidate_UpdateUI(map); };
    thrConsolidate->handlers.Finished = [this](qmk::Task&) { thrConsolidate_Finished(); };
    // A failed or stopped run restores the page as a finished one does; a failure's error goes on to
    // the error dialog afterwards. (A failure of the folder's files is told by the run's outcome.)
    thrConsolidate->handlers.Failed = [this](qmk::Task&, const qmk::ErrorReport&) { thrConsolidate_Finished(); };
    thrConsolidate->handlers.Killed = [this](qmk::Task&) { thrConsolidate_Finished(); };
}

bool winMain::consolidateData()
{
    thrConsolidate->stop();
    tmrReloadADB->setMode(qmk::Timer::Mode::Off);
    stillConsolidating = true;
    // Handed to the run and let go of there: the handler outlives the run, and the bookkeeping of a
    // whole database must not stay alive with it.
    auto books = std::make_shared<qmk::AuditReaderStatePtr>(auditReaderState);
    thrConsolidate->handlers.Run = [folder = qmk::auditFolder(), hooks = consolidationHooks, books](qmk::Task& task) {
        const qmk::AuditReaderStatePtr before = std::exchange(*books, nullptr);
        qmk::ConsolidationHooks h = hooks;
        h.post = [&task](const QString& key, const QVariant& value) { task.UpdateUI({{key, value}}); };
        h.yield = [&task] { task.yield(); };
        if (!h.today)
            h.today = [] { return qmk::clock().now().date(); };
        qmk::ConsolidationOutcome outcome;
        try {
            outcome = qmk::consolidateAuditFolder(folder, h);
        } catch (const qmk::Error&) {
            // A folder that refuses the run (read-only, full) refuses it again at the next reload: the
            // window tells the failure once, and the run is tried again quietly.
            const qmk::ErrorReport failure = qmk::describeCurrentException(QStringLiteral("Task.thrConsolidate"));
            task.UpdateUI({{kOutcome, QVariantHash{{kFailure, QStringList{failure.module, failure.typeName,
                                                                            failure.message, failure.stack}}}}});
            return;
        }
        const qmk::AuditReaderStatePtr after = qmk::handOverConsolidation(before, outcome, folder);
        task.UpdateUI({{kOutcome, QVariantHash{{QStringLiteral("date"), outcome.date},
                                                {QStringLiteral("childCountChange"), outcome.childCountChange},
                                                {QStringLiteral("reloadNeeded"), outcome.reloadNeeded},
                                                {QStringLiteral("problems"), outcome.problems},
                                                {kLockHolder, outcome.lockedByOther ? outcome.lockHolder : QString()},
                                                {kBooksBefore, QVariant::fromValue(before)},
                                                {kBooksAfter, QVariant::fromValue(after)}}}});
    };
    thrConsolidate->start();
    return true;
}

void winMain::thrConsolidate_UpdateUI(const QVariantHash& map)
{
    if (const auto it = map.constFind(QStringLiteral("barCombineMax")); it != map.constEnd())
        barCombine->setMaximum(static_cast<int>(std::min<qint64>(it->toLongLong(), std::numeric_limits<int>::max())));
    if (const auto it = map.constFind(QStringLiteral("barCombineValue")); it != map.constEnd())
        barCombine->setValue(static_cast<int>(std::min<qint64>(it->toLongLong(), std::numeric_limits<int>::max())));
    if (const auto it = map.constFind(QStringLiteral("lblProcessingText")); it != map.constEnd())
        lblProcessing->setText(it->toString());
    if (const auto it = map.constFind(kOutcome); it != map.constEnd()) {
        const QVariantHash outcome = it->toHash();
        if (const auto failed = outcome.constFind(kFailure); failed != outcome.constEnd()) {
            const QStringList parts = failed->toStringList();
            const qmk::ErrorReport failure{parts.value(0), parts.value(1), parts.value(2), parts.value(3)};
            // Told after this delivery, as the problems of a run are.
            if (tellOnce(this, QStringLiteral("failure\n%1\n%2").arg(failure.typeName, failure.message)))
                QMetaObject::invokeMethod(this, [failure] { qmk::reportUnhandled(failure); }, Qt::QueuedConnection);
            return;
        }
        // The bookkeeping after the run is taken only when no reader run installed another meanwhile.
        const auto before = outcome.value(kBooksBefore).value<qmk::AuditReaderStatePtr>();
        const auto after = outcome.value(kBooksAfter).value<qmk::AuditReaderStatePtr>();
        bool recordsMoved = false;
        if (after && before && after != before && auditReaderState.get() == before.get()) {
            // Where the books now hold other records than the lists show (a source's records taken
            // out until the new file is read on), the next run is made to fill the lists again.
            recordsMoved = after->snapshot != before->snapshot;
            auditReaderState = qmk::releasedOffThread(after);
            if (recordsMoved)
                clientChangesComplete = false;
        }
        // The run's own changes to the folder are not a reason to reload, unless the books wait for
        // the rest of the new file.
        if (!recordsMoved)
            fileCount += outcome.value(QStringLiteral("childCountChange")).toInt();
        // Changes a count of names cannot tell (records moved to new files, a dead run completed):
        // the next check reloads whatever it counts.
        if (outcome.value(QStringLiteral("reloadNeeded")).toBool())
            fileCount = -1;
        const QString date = outcome.value(QStringLiteral("date")).toString();
        if (!date.isEmpty())
            Libraries::lastConsolidation = date;
        QStringList problems = outcome.value(QStringLiteral("problems")).toStringList();
        const QString holder = outcome.value(kLockHolder).toString();
        if (holder == qmk::consolidationLockHolderText(qmk::hostIdentity().self())) {
            // This console holds the lock itself (its reader completing a run that died): nobody else
            // is compressing, and the next reload tries again.
            problems.clear();
        } else if (!holder.isEmpty()) {
            if (!tellOnce(this, QStringLiteral("lock\n") + holder))
                problems.clear();
        } else if (!date.isEmpty()) {
            setProperty(kCauseTold, QVariant());
        } else if (!problems.isEmpty() && !tellOnce(this, QStringLiteral("problems\n") + problems.join(QLatin1Char('\n')))) {
            // A run that is tried again at every reload (a journal that cannot be used) tells its
            // problems once, until they change.
            problems.clear();
        }
        if (!problems.isEmpty()) {
            // Told after this delivery, so the page is restored meanwhile.
            QMetaObject::invokeMethod(
                this,
                qmk::guard(QStringLiteral("winMain.thrConsolidate_UpdateUI"),
                           [this, text = problemsMessage(problems)] { qmk::dialogs().messageBox(text, this); }),
                Qt::QueuedConnection);
        }
    }
}

void winMain::thrConsolidate_Finished()
{
    barCombine->setVisible(false);
    lblProcessing->setVisible(false);
    lblAStatus->setVisible(true);
    tmrReloadADB->setMode(qmk::Timer::Mode::Multiple);
    stillConsolidating = false;
    if (std::exchange(closeWhenCompressed_, false))
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}
