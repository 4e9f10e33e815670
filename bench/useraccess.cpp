// Showing a user's client access: every stored read-only or disabled name ticks the first client row
// that carries it. A firm may list thousands of clients and bar a user from most of them; the work
// should grow with the rows and names, not with their product.

#include "security/useraccessrules.h"

#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

void BM_ClaimClientRows(benchmark::State& state)
{
    const auto n = static_cast<qsizetype>(state.range(0));
    QStringList rows;
    QStringList names;
    for (qsizetype i = 0; i < n; ++i) {
        rows.append(QStringLiteral("Client %1").arg(i));
        // Every other client stored, in capitals and in reverse order, as an old record may hold them.
        if (i % 2 == 0)
            names.prepend(QStringLiteral("CLIENT %1").arg(i));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(qmk::claimRows(rows, names));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ClaimClientRows)->RangeMultiplier(4)->Range(1024, 65536)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
