// Merging generated audit folders of 10^5 and 10^6 records over about 2,000 files on a background task,
// as the console does, beside the single-core raw decipher of the same record bytes in the same run.
// A 5 ms heartbeat on the event loop shows how long the user-interface thread stood still while the
// progress arrived, and the peak memory above the size before the merge shows whether it stays flat.

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/consolidation.h"
#include "audit/task.h"
#include "fixtures/auditfolder.h"
#include "security/textcipher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Kilobytes of a line of /proc/self/status ("VmHWM", "VmRSS").
long statusKb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return 0;
}

// Lets the next VmHWM reading start from the present size.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_Consolidate(benchmark::State& state)
{
    const qint64 records = state.range(0);
    double mergeMs = 0, rawMs = 0, longestGapMs = 0;
    long peakAboveKb = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        qmk::fixtures::AuditFolderPlan plan;
        plan.records = records;
        plan.auditFiles = 2000;
        plan.consolidatedFiles = 0;
        qmk::fixtures::writeAuditFolder(dir.path(), plan);
        const QString folder = qmk::auditFolderIn(dir.path());

        // The baseline: every record's stored bytes, deciphered on this one thread.
        std::vector<QByteArray> stored;
        stored.reserve(static_cast<size_t>(records));
        for (const qmk::AuditFolderEntry& e : qmk::listAuditFolder(folder).entries)
            qmk::readAuditFile(e.path, 0, [&](const qmk::AuditFileRecord& r) { stored.emplace_back(r.cipherText.toByteArray()); });
        QElapsedTimer raw;
        raw.start();
        bytes = 0;
        for (const QByteArray& s : stored) {
            bytes += s.size();
            benchmark::DoNotOptimize(qmk::CipherKey::audit().decrypt(s));
        }
        rawMs = raw.nsecsElapsed() / 1e6;
        stored.clear();
        stored.shrink_to_fit();
        state.ResumeTiming();

        const long rssBefore = statusKb("VmRSS");
        resetPeak();
        qmk::Task task(QStringLiteral("thrConsolidate"));
        qmk::ConsolidationOutcome outcome;
        task.handlers.Run = [&](qmk::Task& t) {
            qmk::ConsolidationHooks hooks;
            hooks.post = [&t](const QString& key, const QVariant& value) { t.UpdateUI({{key, value}}); };
            hooks.yield = [&t] { t.yield(); };
            outcome = qmk::consolidateAuditFolder(folder, hooks);
        };
        qint64 shown = 0;
        task.handlers.UpdateUI = [&](qmk::Task&, const QVariantHash& map) { shown += map.size(); };
        QEventLoop loop;
        task.handlers.Finished = [&](qmk::Task&) { loop.quit(); };
        QElapsedTimer beat, total;
        double longest = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            longest = std::max(longest, beat.nsecsElapsed() / 1e6);
            beat.restart();
        });
        total.start();
        beat.start();
        heartbeat.start(5);
        task.start();
        loop.exec();
        mergeMs = total.nsecsElapsed() / 1e6;
        longestGapMs = longest;
        peakAboveKb = statusKb("VmHWM") - rssBefore;
        if (outcome.recordsMerged == 0 || outcome.filesDeleted != plan.auditFiles)
            state.SkipWithError("the merge did not take every file");
        benchmark::DoNotOptimize(shown);
    }
    state.counters["merge_ms"] = mergeMs;
    state.counters["raw_decipher_ms"] = rawMs;
    state.counters["ratio_to_raw"] = mergeMs / rawMs;
    state.counters["record_MB"] = bytes / 1e6;
    state.counters["peak_above_start_MB"] = peakAboveKb / 1024.0;
    state.counters["longest_gap_ms"] = longestGapMs;
}

BENCHMARK(BM_Consolidate)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
