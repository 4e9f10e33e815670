// Deciphering audit-sized records with the shared key schedule against a schedule built per call,
// and the base64 step alone: the decoder deciphering uses against the table decoder, timed in turn
// in the same run (ratio_to_scalar below 1: the vector decoder is faster).

#include "security/textcipher.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

// Pads or cuts each text to 200 bytes before enciphering, so every record deciphers the same
// length.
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
    // Records are made before the timed loop, so enciphering them is not counted.
    const auto records = auditRecords(1000);
    for (auto _ : state)
        for (const QByteArray& r : records)
            benchmark::DoNotOptimize(qmk::Decrypt(qmk::kAuditKey, r));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}

void DecryptSchedulePerCall(benchmark::State& state)
{
    const auto records = auditRecords(1000);
    // A CipherKey is built for every record, so each call pays for a fresh key schedule.
    for (auto _ : state)
        for (const QByteArray& r : records)
            benchmark::DoNotOptimize(qmk::CipherKey(qmk::kAuditKey).decrypt(r));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}

// Record texts of 100 to 600 characters, every length of tail among them.
void Base64Decode(benchmark::State& state)
{
    std::vector<QByteArray> texts;
    qint64 chars = 0;
    for (int i = 0; i < 1000; ++i) {
        // Plain lengths run from 75 to 450 bytes; for i = 1, 7919 % 376 = 23, giving 98 bytes of
        // 'b'.
        texts.push_back(qmk::Encrypt(qmk::kAuditKey, QByteArray(75 + i * 7919 % 376, char('a' + i % 26))));
        chars += texts.back().size();
    }
    QByteArray out;
    // Times one decoder over all texts with the steady clock, writing into the same output buffer
    // each time.
    const auto nanosOf = [&](bool (*decode)(QByteArrayView, QByteArray&)) {
        const auto start = std::chrono::steady_clock::now();
        for (const QByteArray& t : texts) {
            benchmark::DoNotOptimize(decode(t, out));
            benchmark::DoNotOptimize(out.data());
        }
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    };
    double decoderNs = 0, scalarNs = 0;
    // Both decoders run in turn within each iteration, so a slow spell on the machine falls on
    // both alike.
    for (auto _ : state) {
        decoderNs += nanosOf(qmk::detail::decodeCanonicalBase64);
        scalarNs += nanosOf(qmk::detail::decodeCanonicalBase64Scalar);
    }
    // Every character is decoded once per iteration, so the totals are divided by all characters
    // times the iteration count.
    const double total = double(chars) * double(state.iterations());
    // Labels the run with the decoder in use, so the ratio can be read against it.
    state.SetLabel(qmk::detail::base64Decoder());
    state.counters["decoder_ns_per_char"] = decoderNs / total;
    state.counters["scalar_ns_per_char"] = scalarNs / total;
    state.counters["ratio_to_scalar"] = decoderNs / scalarNs;
}

}  // namespace

BENCHMARK(Base64Decode)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecryptSharedSchedule)->Unit(benchmark::kMillisecond);
BENCHMARK(DecryptSchedulePerCall)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
