// Merging generated audit folders of 10^5 and 10^6 records over about 2,000 files on a background task,
// as the console does, beside the single-core raw decipher of the same record bytes in the same run.
// A 5 ms heartbeat on the event loop shows how long the user-interface thread stood still while the
// progress arrived, and the peak memory above the size before the merge shows whether it stays flat.

#include "audit/consolidation.h"
#include "audit/task.h"
#include "auditbench.h"
#include "fixtures/auditfolder.h"
#include "heartbeat.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <string>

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
        bytes = qmk::bench::measureAuditFolder(folder).cipherBytes;
        QElapsedTimer raw;
        raw.start();
        qmk::bench::rawDecipher(bytes);
        rawMs = raw.nsecsElapsed() / 1e6;
        state.ResumeTiming();

        const long rssBefore = statusKb("VmRSS");
        resetPeak();
        qmk::Task task(QStringLiteral("thrConsolidate"));
        qmk::ConsolidationOutcome outcome;
        std::atomic<bool> done{false};
        task.handlers.Run = [&](qmk::Task& t) {
            qmk::ConsolidationHooks hooks;
            hooks.post = [&t](const QString& key, const QVariant& value) { t.UpdateUI({{key, value}}); };
            hooks.yield = [&t] { t.yield(); };
            outcome = qmk::consolidateAuditFolder(folder, hooks);
        };
        qint64 shown = 0;
        task.handlers.UpdateUI = [&](qmk::Task&, const QVariantHash& map) { shown += map.size(); };
        task.handlers.Finished = [&](qmk::Task&) { done = true; };
        const qmk::bench::PhaseResult phase = qmk::bench::measurePhase([&] { task.start(); }, [&] { return done.load(); });
        mergeMs = phase.ms;
        longestGapMs = phase.longestStallMs;
        peakAboveKb = statusKb("VmHWM") - rssBefore;
        if (outcome.recordsMerged == 0 || outcome.filesDeleted != plan.auditFiles)
            state.SkipWithError("the merge did not take every file");
        benchmark::DoNotOptimize(shown);
    }
    state.counters["merge_ms"] = mergeMs;
    state.counters["raw_decipher_ms"] = rawMs;
    state.counters["ratio_to_raw"] = mergeMs / rawMs;
    state.counters["cipher_MB"] = bytes / 1e6;
    state.counters["peak_above_start_MB"] = peakAboveKb / 1024.0;
    state.counters["longest_gap_ms"] = longestGapMs;
}

BENCHMARK(BM_Consolidate)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return qmk::bench::windowBenchmarkMain(argc, argv);
}
