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
#include "platform/systemerror.h"
#include "platform/timer.h"
#include "store/libraries.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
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
const QString kFileFailure = QStringLiteral("fileFailure");
// Something else than a folder stood at the audit folder's name: nothing was done through it.
const QString kFolderRefused = QStringLiteral("folderRefused");
// Why the last run that did not get through was told on this window (a holder of the lock, a failure):
// each cause is told once, and the consolidation is tried again quietly at every reload and whenever the
// page is entered again until it gets through; a run that gets through forgets it, so that the next
// cause is told again.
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
        .arg(qmk::fewOfMany(problems));
}

// The lock is held: by another console, as its problems tell, or by this console's own reader, which
// completes a compression that was cut short.
QString alreadyCompressingMessage(const QString& folder, const QStringList& problems, bool thisConsole)
{
    const QString title = QStringLiteral("Audit Database Already Being Compressed\n\n");
    if (thisConsole)
        return title + QStringLiteral("This console is already compressing \"%1\": it is completing a compression "
                                      "that was cut short. Nothing needs doing; the compression is tried again at "
                                      "the next reload.")
                           .arg(folder);
    return title + qmk::fewOfMany(problems) +
           QStringLiteral("\n\nNothing needs doing while that console compresses; the compression is tried again at "
                          "the next reload. Should that console have stopped, its lock is taken over once it has "
                          "shown no sign of life for 10 minutes.");
}

// A failure of the audit folder's files that stopped a run (a full disk, a read-only or immutable
// folder), in the administrator's words: what happened, the folder, what to do. The system's reason
// is found in the failure's text; the run's own temporary files, which it names, mean nothing to an
// administrator.
QString fileFailureMessage(const QString& folder, const QString& failure)
{
    const auto said = [&](std::initializer_list<int> codes) {
        return std::any_of(codes.begin(), codes.end(),
                           [&](int code) { return failure.contains(qmk::systemErrorText(code), Qt::CaseInsensitive); });
    };
    QString what, todo;
    if (said({ENOSPC, EDQUOT, EFBIG})) {
        what = QStringLiteral("The disk that holds the audit folder \"%1\" has no room left for the compressed file.")
                   .arg(folder);
        todo = QStringLiteral("Free some space on that disk, or raise this account's quota there.");
    } else if (said({EROFS})) {
        what = QStringLiteral("The audit folder \"%1\" is on a disk that is mounted read-only.").arg(folder);
        todo = QStringLiteral("Mount that disk for writing again.");
    } else if (said({EACCES, EPERM})) {
        what = QStringLiteral("This console may not change the audit folder \"%1\" or its files: they are read-only "
                              "to this account, or marked immutable.")
                   .arg(folder);
        todo = QStringLiteral("Give this account write permission on the folder and its files, and clear their "
                              "immutable flag where one is set (chattr -i).");
    } else {
        // The reason comes last, after the file it was met on.
        const qsizetype at = failure.lastIndexOf(QStringLiteral(": "));
        QString reason = at < 0 ? failure : failure.mid(at + 2);
        if (reason.endsWith(u'.'))
            reason.chop(1);
        what = QStringLiteral("The audit folder \"%1\" could not be changed (%2).").arg(folder, reason);
        todo = QStringLiteral("Make sure this console can write to the folder.");
    }
    return QStringLiteral("Audit Database Not Compressed\n\n") + what +
           QStringLiteral(" No record was lost: the audit files that were not compressed stay as they are.\n\n") + todo +
           QStringLiteral(" The compression is tried again at the next reload and whenever the Auditing page is "
                          "entered again.");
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
        } catch (const qmk::FileError& e) {
            // The folder's files refused the run: told on the page in its own words, once for each
            // cause, and tried again quietly at the next reload.
            task.UpdateUI({{kOutcome, QVariantHash{{kFileFailure, fileFailureMessage(folder, e.message())}}}});
            return;
        } catch (const qmk::Error&) {
            // Any other failure is the program's own: the error dialog tells it, once for each cause,
            // and the run is tried again quietly at the next reload.
            const qmk::ErrorReport failure = qmk::describeCurrentException(QStringLiteral("Task.thrConsolidate"));
            task.UpdateUI({{kOutcome, QVariantHash{{kFailure, QStringList{failure.module, failure.typeName,
                                                                            failure.message, failure.stack}}}}});
            return;
        }
        const qmk::AuditReaderStatePtr after = qmk::handOverConsolidation(before, outcome, folder);
        task.UpdateUI({{kOutcome, QVariantHash{{QStringLiteral("date"), outcome.date},
                                                {kFolderRefused, outcome.folderRefused},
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
        if (const auto failed = outcome.constFind(kFileFailure); failed != outcome.constEnd()) {
            const QString text = failed->toString();
            if (tellOnce(this, QStringLiteral("failure\n") + text))
                QMetaObject::invokeMethod(
                    this,
                    qmk::guard(QStringLiteral("winMain.thrConsolidate_UpdateUI"),
                               [this, text] { qmk::dialogs().messageBox(text, this); }),
                    Qt::QueuedConnection);
            return;
        }
        if (const auto failed = outcome.constFind(kFailure); failed != outcome.constEnd()) {
            const QStringList parts = failed->toStringList();
            const qmk::ErrorReport failure{parts.value(0), parts.value(1), parts.value(2), parts.value(3)};
            // Told after this delivery, as the problems of a run are.
            if (tellOnce(this, QStringLiteral("failure\n%1\n%2").arg(failure.typeName, failure.message)))
                QMetaObject::invokeMethod(this, [failure] { qmk::reportUnhandled(failure); }, Qt::QueuedConnection);
            return;
        }
        if (const QString refused = outcome.value(kFolderRefused).toString(); !refused.isEmpty()) {
            // Told as the reader tells it, once; the compression stays due.
            qmk::tellAuditFolderRefused(this, refused);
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
        QString text;
        if (!holder.isEmpty()) {
            // This console may hold the lock itself (its reader completing a run that died): nobody
            // else is compressing, and the next reload tries again.
            const bool self = holder == qmk::consolidationLockHolderText(qmk::hostIdentity().self());
            if (tellOnce(this, QStringLiteral("lock\n") + holder))
                text = alreadyCompressingMessage(qmk::auditFolder(), problems, self);
            problems.clear();
        } else if (!date.isEmpty()) {
            setProperty(kCauseTold, QVariant());
        } else if (!problems.isEmpty() && !tellOnce(this, QStringLiteral("problems\n") + problems.join(QLatin1Char('\n')))) {
            // A run that is tried again at every reload (a journal that cannot be used) tells its
            // problems once, until they change.
            problems.clear();
        }
        if (!problems.isEmpty())
            text = problemsMessage(problems);
        if (!text.isEmpty()) {
            // Told after this delivery, so the page is restored meanwhile.
            QMetaObject::invokeMethod(
                this,
                qmk::guard(QStringLiteral("winMain.thrConsolidate_UpdateUI"),
                           [this, text] { qmk::dialogs().messageBox(text, this); }),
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
