// The marking of changed settings in a change-detail text, by the number of settings lines: each
// line is compared once where it stands, so the time grows with the text and no faster.

#include "auditview/winchangedetail.h"

#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

// Old and new blocks of n lines, every tenth line changed; the old lines also stand in the
// description, as a wordy log entry may have them.
QString settingsChange(int n)
{
    QStringList oldLines;
    QStringList newLines;
    for (int i = 0; i < n; ++i) {
        oldLines << QStringLiteral("Field %1: value %2").arg(i % 50).arg(i % 7);
        newLines << (i % 10 == 0 ? QStringLiteral("Field %1: changed").arg(i % 50) : oldLines.back());
    }
    const QString description = QStringLiteral("1/2/26 9:00 AM -- Slip Edited\r") + oldLines.join(u'\r');
    return description + "\r\rOld Slip Settings\r\r" + oldLines.join(u'\r') + "\r\rNew Slip Settings\r\r" +
           newLines.join(u'\r') + "\r\rChange Made by Ann";
}

void MarkChangedSettings(benchmark::State& state)
{
    const QString text = settingsChange(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const qmk::SettingsMarks marks = qmk::markChangedSettings(text);
        benchmark::DoNotOptimize(marks.bold.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

}  // namespace

BENCHMARK(MarkChangedSettings)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oN);
BENCHMARK_MAIN();
