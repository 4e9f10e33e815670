// Deciphering audit-sized records with the shared key schedule against a schedule built per call.

#include "security/textcipher.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<QByteArray> auditRecords(int count)
{
    std::vector<QByteArray> records;
    for (int i = 0; i < count; ++i) {
        QByteArray text = "Client " + QByteArray::number(i % 300) + "{==}Matter " + QByteArray::number(i) +
                          "{==}2026-12-01 09:30:00 Slip 4411 changed: hours 1.50 to 1.75, rate 250.00 to "
                          "275.00, description edited{==}jdoe{==}2";
        text.resize(200, ' ');
        records.push_back(qmk::Encrypt(qmk::kAuditKey, text));
    }
    return records;
}

void DecryptSharedSchedule(benchmark::State& state)
{
    const auto records = auditRecords(1000);
    for (auto _ : state)
        for (const QByteArray& r : records)
            benchmark::DoNotOptimize(qmk::Decrypt(qmk::kAuditKey, r));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}

void DecryptSchedulePerCall(benchmark::State& state)
{
    const auto records = auditRecords(1000);
    for (auto _ : state)
        for (const QByteArray& r : records)
            benchmark::DoNotOptimize(qmk::CipherKey(qmk::kAuditKey).decrypt(r));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}

}  // namespace

BENCHMARK(DecryptSharedSchedule)->Unit(benchmark::kMillisecond);
BENCHMARK(DecryptSchedulePerCall)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
