// The Auditing page's first read and a reload of generated audit folders, through the reader task
// with the page's update handler applying every key in an offscreen main window, beside the raw
// single-core Blowfish decipher of the same bytes measured in the same run. A 5 ms heartbeat timer
// on the user-interface thread records the longest stall while the reader runs.

#include "auditbench.h"
#include "heartbeat.h"

#include "app/menus.h"
#include "app/windows.h"
#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/auditreader.h"
#include "audit/consolidationjournal.h"
#include "audit/task.h"
#include "fixtures/auditfolder.h"
#include "mainwindow/winmain.h"
#include "platform/services.h"
#include "store/libraries.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>

namespace {

constexpr int kFiles = 2000;

struct Folder {
    QTemporaryDir prefs;  // the user's preferences folder, holding the data folder
    qint64 records = 0;
    qint64 cipherBytes = 0;  // the records' bytes after base64, which the raw run deciphers
    qint64 textBytes = 0;    // of the records' UTF-8 text
};

// Writes a generated data folder of `records` records over `files` files (`consolidated` of them
// consolidated) into a new preferences folder, which becomes the one the console looks at.
std::unique_ptr<Folder> writeFolder(qint64 records, int files = kFiles, int consolidated = 10)
{
    auto slot = std::make_unique<Folder>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(slot->prefs.path()));
    qmk::bench::writeAuditFolder(Libraries::localDataFolder(), records, files, consolidated);
    const qmk::bench::AuditFolderBytes bytes = qmk::bench::measureAuditFolder(qmk::auditFolder());
    slot->records = bytes.records;
    slot->cipherBytes = bytes.cipherBytes;
    slot->textBytes = bytes.textBytes;
    // A reader looks again at the bytes of a file changed within the last seconds before it trusts its
    // status; a firm's folder is not written a moment before it is read, so neither is this one.
    QThread::sleep(4);
    return slot;
}

Folder& folderFor(qint64 records, int files = kFiles)
{
    static std::map<std::pair<qint64, int>, std::unique_ptr<Folder>> folders;
    auto& slot = folders[{records, files}];
    if (!slot)
        slot = files == 1 ? writeFolder(records, 1, 1) : writeFolder(records, files);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(slot->prefs.path()));
    return *slot;
}

double rawDecipherSeconds(const Folder& folder)
{
    QElapsedTimer clock;
    clock.start();
    qmk::bench::rawDecipher(folder.cipherBytes);
    return double(clock.nsecsElapsed()) / 1e9;
}

// The longest gap between two beats of a 5 ms timer while it runs.
class Heartbeat {
public:
    Heartbeat()
    {
        timer_.setInterval(5);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longestMs_ = std::max(longestMs_, double(clock_.nsecsElapsed()) / 1e6);
            clock_.restart();
        });
    }
    void start()
    {
        longestMs_ = 0;
        clock_.start();
        timer_.start();
    }
    double stop()
    {
        timer_.stop();
        return longestMs_;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double longestMs_ = 0;
};

// CPU time of the whole process so far (every thread, user and system), in seconds.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// With QMK_PERF_CONTROL naming the control fifo of a `perf record -D -1 --control fifo:...`, only the
// first read is profiled: the folder's generation would otherwise swamp it. With QMK_PERF_PHASE=reload,
// only the reload after the consolidation.
void perfControl(const char* command, const char* phase = "first")
{
    static const QByteArray fifo = qgetenv("QMK_PERF_CONTROL");
    static const QByteArray wanted = qEnvironmentVariableIsSet("QMK_PERF_PHASE") ? qgetenv("QMK_PERF_PHASE") : "first";
    if (fifo.isEmpty() || wanted != phase)
        return;
    if (FILE* f = std::fopen(fifo.constData(), "w")) {
        std::fputs(command, f);
        std::fclose(f);
    }
}

// Runs until the task's next end, the event loop turning as in the program.
double untilTaskEnds(qmk::Task& task, const std::function<void()>& start, Heartbeat& beat, double& stallMs)
{
    bool ended = false;
    auto finished = task.handlers.Finished;
    task.handlers.Finished = [&, finished](qmk::Task& t) {
        finished(t);
        ended = true;
    };
    beat.start();
    QElapsedTimer clock;
    clock.start();
    start();
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    stallMs = beat.stop();
    task.handlers.Finished = finished;
    return seconds;
}

double untilReaderEnds(winMain* w, const std::function<void()>& start, Heartbeat& beat, double& stallMs)
{
    return untilTaskEnds(*w->thrAuditDB, start, beat, stallMs);
}

// The bytes the reader holds for its records: every buffer once, and every list's entries.
qint64 bytesHeld(const qmk::AuditReaderState& state)
{
    std::set<const char*> seen;
    qint64 bytes = 0;
    auto count = [&](const qmk::AuditRecordList& list) {
        bytes += list.entryBytes();
        for (const QByteArray& b : list.buffers())
            if (seen.insert(b.constData()).second)
                bytes += b.capacity();
    };
    for (const auto& [id, book] : state.files)
        for (const auto& list : book->records)
            count(list);
    for (const auto& list : state.snapshot->lists)
        count(list);
    return bytes;
}

winMain* freshWindow()
{
    if (winMain* old = winMain::existing()) {
        old->close();
        delete old;
    }
    Libraries::restoreInitialValues();
    // A consolidation date within 40 days: the bench measures reading only.
    Libraries::lastConsolidation = QDate::currentDate().toString(Qt::ISODate);
    return winMain::instance();
}

// Adds a file of 100 new records to the audit folder.
QString addHundredRecords(const QString& name)
{
    const QStringList records = qmk::fixtures::auditRecordsOf([] {
        qmk::fixtures::AuditFolderPlan p;
        p.records = 100;
        p.seed = 7;
        return p;
    }());
    const QString added = QDir(qmk::auditFolder()).filePath(name);
    QFile::remove(added);
    qmk::fixtures::appendAuditRecords(added, records);
    return added;
}

void FirstReadAndReload(benchmark::State& state)
{
    Folder& folder = folderFor(state.range(0));
    Heartbeat beat;
    for (auto _ : state) {
        const double raw = rawDecipherSeconds(folder);
        winMain* w = freshWindow();
        double firstStall = 0;
        perfControl("enable\n");
        const double cpuBefore = processCpuSeconds();
        const double first = untilReaderEnds(
            w, [w] { w->PagePanel1->setCurrentIndex(winMain::kAuditingPage); }, beat, firstStall);
        const double firstCpu = processCpuSeconds() - cpuBefore;
        perfControl("disable\n");
        if (!w->loadedDB || !w->auditReaderState)
            state.SkipWithError("the first read did not complete");
        qint64 held = 0;
        for (const auto& list : w->auditSnapshot->lists)
            held += list.size();

        // One new file of 100 records.
        const QString added = addHundredRecords(QStringLiteral("zz reload.adb"));
        double reloadStall = 0;
        const double reload = untilReaderEnds(w, [w] { w->refreshADB(); }, beat, reloadStall);
        QFile::remove(added);

        state.SetIterationTime(first);
        state.counters["records"] = double(folder.records);
        state.counters["held_records"] = double(held);
        state.counters["raw_decipher_ms"] = raw * 1e3;
        state.counters["first_read_ms"] = first * 1e3;
        state.counters["first_read_x_raw"] = first / raw;
        state.counters["first_read_cpu_x_raw"] = firstCpu / raw;
        state.counters["reload_ms"] = reload * 1e3;
        state.counters["reload_x_first"] = reload / first;
        state.counters["longest_stall_ms"] = std::max(firstStall, reloadStall);
        state.counters["held_bytes_x_text"] = double(bytesHeld(*w->auditReaderState)) / double(folder.textBytes);
        std::printf("%lld records: first read %.0f ms = %.2f x raw decipher %.0f ms, CPU %.0f ms = %.2f x raw; "
                    "reload %.1f ms = %.3f x first; longest stall %.1f ms (first) %.1f ms (reload); %.2f x text held\n",
                    static_cast<long long>(folder.records), first * 1e3, first / raw, raw * 1e3, firstCpu * 1e3,
                    firstCpu / raw, reload * 1e3,
                    reload / first, firstStall, reloadStall,
                    double(bytesHeld(*w->auditReaderState)) / double(folder.textBytes));
        w->close();
        delete w;
    }
}

// The first read of a folder whose records all stand in one consolidated file, as after the console's
// consolidation: the file is read in pieces on several threads, not on one.
void FirstReadOneFile(benchmark::State& state)
{
    Folder& folder = folderFor(state.range(0), 1);
    Heartbeat beat;
    for (auto _ : state) {
        const double raw = rawDecipherSeconds(folder);
        winMain* w = freshWindow();
        double stall = 0;
        const double first = untilReaderEnds(
            w, [w] { w->PagePanel1->setCurrentIndex(winMain::kAuditingPage); }, beat, stall);
        if (!w->loadedDB || !w->auditReaderState)
            state.SkipWithError("the first read did not complete");
        const double held = double(bytesHeld(*w->auditReaderState)) / double(folder.textBytes);
        state.SetIterationTime(first);
        state.counters["records"] = double(folder.records);
        state.counters["raw_decipher_ms"] = raw * 1e3;
        state.counters["first_read_one_file_ms"] = first * 1e3;
        state.counters["first_read_one_file_x_raw"] = first / raw;
        state.counters["longest_stall_ms"] = stall;
        state.counters["held_bytes_x_text"] = held;
        std::printf("%lld records in one file: first read %.0f ms = %.2f x raw decipher %.0f ms; longest stall "
                    "%.1f ms; %.2f x text held\n",
                    static_cast<long long>(folder.records), first * 1e3, first / raw, raw * 1e3, stall, held);
        w->close();
        delete w;
    }
}

// The first read, the consolidation of the whole folder through the window, then the reload after one
// new 100-record file: the consolidation hands its outcome to the reader's books, so that reload reads
// the new file only, and memory stays about what the first read took.
void ReloadAfterConsolidation(benchmark::State& state)
{
    Heartbeat beat;
    for (auto _ : state) {
        // Written anew: the consolidation merges the folder it finds.
        const std::unique_ptr<Folder> folder = writeFolder(state.range(0));
        winMain* w = freshWindow();
        double firstStall = 0;
        const double first = untilReaderEnds(
            w, [w] { w->PagePanel1->setCurrentIndex(winMain::kAuditingPage); }, beat, firstStall);
        const double firstMiB = qmk::bench::residentMiB();

        double consolidationStall = 0;
        const double consolidation =
            untilTaskEnds(*w->thrConsolidate, [w] { w->consolidateData(); }, beat, consolidationStall);

        addHundredRecords(QStringLiteral("zz after.adb"));
        double reloadStall = 0;
        perfControl("enable\n", "reload");
        const double reload = untilReaderEnds(w, [w] { w->refreshADB(); }, beat, reloadStall);
        perfControl("disable\n", "reload");
        const double reloadMiB = qmk::bench::residentMiB();

        state.SetIterationTime(reload);
        state.counters["records"] = double(folder->records);
        state.counters["first_read_ms"] = first * 1e3;
        state.counters["consolidation_ms"] = consolidation * 1e3;
        state.counters["after_consolidation_reload_ms"] = reload * 1e3;
        state.counters["after_consolidation_reload_x_first"] = reload / first;
        state.counters["after_consolidation_rss_x_first"] = reloadMiB / firstMiB;
        state.counters["longest_stall_ms"] = std::max({firstStall, consolidationStall, reloadStall});
        std::printf("%lld records: first read %.0f ms, %.0f MiB; consolidation %.0f ms; reload after one new "
                    "file %.1f ms = %.3f x first, %.0f MiB = %.2f x first; longest stall %.1f ms\n",
                    static_cast<long long>(folder->records), first * 1e3, firstMiB, consolidation * 1e3, reload * 1e3,
                    reload / first, reloadMiB, reloadMiB / firstMiB, std::max({firstStall, consolidationStall, reloadStall}));
        w->close();
        delete w;
    }
}

// Reloads while a file a compression claimed stands, which nothing a run wrote accounts for (its
// journal and mark gone): it is settled by the consolidated files' records at the first read, and the
// reloads after it go by that settlement. For comparison, a reload that settles it afresh (what every
// reload did before settlements were kept).
void ReloadBesideAClaim(benchmark::State& state)
{
    Heartbeat beat;
    for (auto _ : state) {
        const std::unique_ptr<Folder> folder = writeFolder(state.range(0), 100, 10);
        const QString audit = qmk::auditFolder();
        QString claimed;
        for (const QString& name : QDir(audit).entryList({QStringLiteral("*.adb")}, QDir::Files, QDir::Name)) {
            struct stat st {};
            const QString from = QDir(audit).filePath(name);
            if (::lstat(QFile::encodeName(from).constData(), &st) != 0)
                continue;
            claimed = QDir(audit).filePath(QString::fromLatin1(qmk::claimedAuditName("5e771e", st.st_ino)));
            QFile::rename(from, claimed);
            break;
        }
        if (claimed.isEmpty())
            state.SkipWithError("no audit file to claim");
        QThread::sleep(4);
        winMain* w = freshWindow();
        double firstStall = 0;
        const double first = untilReaderEnds(
            w, [w] { w->PagePanel1->setCurrentIndex(winMain::kAuditingPage); }, beat, firstStall);
        if (!w->loadedDB || !w->auditReaderState)
            state.SkipWithError("the first read did not complete");

        addHundredRecords(QStringLiteral("zz kept.adb"));
        double keptStall = 0;
        const double kept = untilReaderEnds(w, [w] { w->refreshADB(); }, beat, keptStall);

        // The same reload with nothing kept of the settlement.
        auto forgotten = std::make_shared<qmk::AuditReaderState>(*w->auditReaderState);
        forgotten->settlements.reset();
        w->auditReaderState = forgotten;
        addHundredRecords(QStringLiteral("zz afresh.adb"));
        double afreshStall = 0;
        const double afresh = untilReaderEnds(w, [w] { w->refreshADB(); }, beat, afreshStall);

        state.SetIterationTime(kept);
        state.counters["records"] = double(folder->records);
        state.counters["first_read_ms"] = first * 1e3;
        state.counters["reload_kept_ms"] = kept * 1e3;
        state.counters["reload_afresh_ms"] = afresh * 1e3;
        state.counters["longest_stall_ms"] = std::max({firstStall, keptStall, afreshStall});
        std::printf("%lld records beside a claim: first read %.0f ms; reload %.1f ms (settlement kept), %.1f ms "
                    "(settled afresh); longest stall %.1f ms (first) %.1f ms (kept) %.1f ms (afresh)\n",
                    static_cast<long long>(folder->records), first * 1e3, kept * 1e3, afresh * 1e3, firstStall,
                    keptStall, afreshStall);
        w->close();
        delete w;
    }
}

}  // namespace

BENCHMARK(FirstReadAndReload)->Arg(100000)->Arg(1000000)->Arg(3000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(FirstReadOneFile)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(ReloadAfterConsolidation)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(ReloadBesideAClaim)->Arg(3000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    qmk::installProductionServices();
    qmk::app::MenuBar1::instance();
    qmk::app::watchWindows();
    qmk::app::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
