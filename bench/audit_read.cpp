// Reading generated audit folders through the codec and the record functions, beside the raw
// Blowfish decipher of the same bytes with one key schedule, in the same run. Prints the ratio of the
// two and the bytes a held record costs against its text. Beside it, the time texts of records made
// in memory, against a plain copy of the same bytes.

#include "auditbench.h"

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/auditrecord.h"
#include "audit/auditsnapshot.h"
#include "audit/audittime.h"
#include "fixtures/auditfolder.h"
#include "security/textcipher.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nettle/blowfish.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>

namespace {

struct Folder {
    QTemporaryDir dir;
    std::vector<QString> files;
    qint64 records = 0;
    qint64 cipherBytes = 0;  // deciphered by the raw run: the records' bytes after base64
};

Folder& folderFor(qint64 records)
{
    static std::map<qint64, std::unique_ptr<Folder>> folders;
    auto& slot = folders[records];
    if (slot)
        return *slot;
    slot = std::make_unique<Folder>();
    qmk::fixtures::AuditFolderPlan plan;
    plan.records = records;
    plan.auditFiles = 8;
    plan.consolidatedFiles = 2;
    plan.clients = 300;
    plan.matters = 3000;
    plan.textBytes = 200;
    QLocale::setDefault(plan.locale);
    qmk::fixtures::writeAuditFolder(slot->dir.path(), plan);
    const qmk::bench::AuditFolderBytes bytes = qmk::bench::measureAuditFolder(qmk::auditFolderIn(slot->dir.path()));
    slot->files = bytes.files;
    slot->records = bytes.records;
    slot->cipherBytes = bytes.cipherBytes;
    return *slot;
}

// What the bench measured, per record, by benchmark name.
std::map<std::string, double> secondsPerRecord;
std::map<qint64, double> heldPerTextByte;
std::map<qint64, double> heldPerRecord;

void RawDecipher(benchmark::State& state)
{
    Folder& folder = folderFor(state.range(0));
    for (auto _ : state)
        qmk::bench::rawDecipher(folder.cipherBytes);
    state.SetItemsProcessed(state.iterations() * folder.records);
}

void CodecAndRecords(benchmark::State& state)
{
    Folder& folder = folderFor(state.range(0));
    qint64 held = 0;
    qint64 heldRecords = 0;
    qint64 heldText = 0;  // the display texts of the records filed
    for (auto _ : state) {
        heldRecords = 0;
        heldText = 0;
        qmk::AuditSnapshot snapshot;
        const qmk::AuditTimeTexts times;
        qmk::AuditFileReader reader;
        qmk::AuditFileRecord record;
        QByteArray display;
        QByteArray key;
        for (const QString& path : folder.files) {
            if (!reader.open(path))
                state.SkipWithError("an audit file does not open");
            while (reader.next(record)) {
                const auto fields = qmk::splitAuditRecordUtf8(record.text);
                if (!fields)
                    continue;
                const qmk::AuditKind kind = qmk::auditKindOfUtf8((*fields)[4]);
                if (kind == qmk::AuditKind::Other)
                    continue;
                times.textsUtf8(record.text, display, key);
                snapshot.list(kind).appendUtf8(display, key);
                ++heldRecords;
                heldText += display.size();
            }
        }
        held = 0;
        for (auto& list : snapshot.lists) {
            list.squeeze();
            held += list.bytesHeld();
        }
        benchmark::DoNotOptimize(held);
    }
    state.SetItemsProcessed(state.iterations() * folder.records);
    heldPerTextByte[state.range(0)] = double(held) / double(std::max<qint64>(1, heldText));
    heldPerRecord[state.range(0)] = double(held) / double(std::max<qint64>(1, heldRecords));
}

// The codec alone: reading and deciphering, no record functions.
void CodecOnly(benchmark::State& state)
{
    Folder& folder = folderFor(state.range(0));
    for (auto _ : state) {
        qmk::AuditFileReader reader;
        qmk::AuditFileRecord record;
        qint64 bytes = 0;
        for (const QString& path : folder.files) {
            if (!reader.open(path))
                state.SkipWithError("an audit file does not open");
            while (reader.next(record))
                bytes += record.text.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * folder.records);
}

// Records as a reader files them, for the time texts alone: in time order (as the records of one file
// come, several to a day), or with a time anywhere in ten years. Three in ten in display form.
struct TimeRecords {
    std::vector<QByteArray> texts;
    std::vector<QByteArrayView> changeTexts;  // field 2 of each
    qint64 bytes = 0;
};

const TimeRecords& timeRecords(bool inTimeOrder)
{
    static std::map<bool, std::unique_ptr<TimeRecords>> made;
    auto& slot = made[inTimeOrder];
    if (slot)
        return *slot;
    slot = std::make_unique<TimeRecords>();
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
    const QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    std::mt19937_64 rng(7);
    QDateTime when(QDate(2021, 1, 1), QTime(8, 0), Qt::UTC);
    // About 700 kB: in a core's own cache, so that others sharing the machine matter less.
    constexpr int kRecords = 4000;
    for (int n = 0; n < kRecords; ++n) {
        if (inTimeOrder)
            when = when.addSecs(qint64(rng() % 180));
        else
            when = QDateTime(QDate(2015, 1, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(rng() % (11LL * 365 * 86400)));
        const QString timeText = rng() % 10 < 3 ? locale.toString(when.date(), dateFormat) + QStringLiteral(" @ ") +
                                                      locale.toString(when.time(), timeFormat)
                                                : when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QString text = QStringLiteral("Client %1{==}Matter %2{==}").arg(rng() % 300).arg(rng() % 3000) + timeText +
                             QStringLiteral(" -- Entry %1 rate changed from 200 to 250 for review of draft{==}user%2{==}"
                                            "Matter Slip")
                                 .arg(n)
                                 .arg(rng() % 9);
        slot->texts.push_back(text.toUtf8());
        slot->bytes += slot->texts.back().size();
    }
    for (const QByteArray& text : slot->texts)
        slot->changeTexts.push_back((*qmk::splitAuditRecordUtf8(text))[2]);
    return *slot;
}

// The baseline: each record copied as its display text and its time text as its key.
void TimeTextsCopy(benchmark::State& state)
{
    const TimeRecords& records = timeRecords(state.range(0) != 0);
    QByteArray display;
    QByteArray key;
    for (auto _ : state) {
        for (size_t i = 0; i < records.texts.size(); ++i) {
            const QByteArray& text = records.texts[i];
            display.resize(text.size());
            std::memcpy(display.data(), text.constData(), size_t(text.size()));
            const QByteArrayView time = records.changeTexts[i].first(std::min<qsizetype>(19, records.changeTexts[i].size()));
            key.resize(time.size());
            std::memcpy(key.data(), time.data(), size_t(time.size()));
            benchmark::DoNotOptimize(display.data());
            benchmark::DoNotOptimize(key.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * qint64(records.texts.size()));
}

// Each record alone, or with what the records before it left in a memory, as the reader runs.
void timeTexts(benchmark::State& state, bool remembered)
{
    const TimeRecords& records = timeRecords(state.range(0) != 0);
    const qmk::AuditTimeTexts times(QLocale(QLocale::English, QLocale::UnitedStates), QDate(2026, 12, 12));
    qmk::AuditTimeTexts::Memory memory;
    QByteArray display;
    QByteArray key;
    for (auto _ : state) {
        for (size_t i = 0; i < records.texts.size(); ++i) {
            if (remembered)
                times.textsUtf8(records.texts[i], records.changeTexts[i], display, key, memory);
            else
                times.textsUtf8(records.texts[i], records.changeTexts[i], display, key);
            benchmark::DoNotOptimize(display.data());
            benchmark::DoNotOptimize(key.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * qint64(records.texts.size()));
}

void TimeTexts(benchmark::State& state)
{
    timeTexts(state, false);
}

void TimeTextsRemembered(benchmark::State& state)
{
    timeTexts(state, true);
}

class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                // Processor time: the machine may be shared, and the work runs on one core. Of several
                // repetitions the least, the one others disturbed least.
                const double seconds = run.cpu_accumulated_time / double(run.iterations);
                const auto [at, added] = secondsPerRecord.emplace(run.benchmark_name(), seconds);
                if (!added)
                    at->second = std::min(at->second, seconds);
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(RawDecipher)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(CodecOnly)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(CodecAndRecords)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
// Argument 1: records in time order; 0: times anywhere in ten years.
BENCHMARK(TimeTextsCopy)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(TimeTexts)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(TimeTextsRemembered)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (qint64 n : {100000, 1000000}) {
        // Appended rather than "/" + std::to_string(n), which GCC 12 at -O3 wrongly reports under -Wrestrict.
        const std::string suffix = std::string("/").append(std::to_string(n));
        const auto raw = secondsPerRecord.find("RawDecipher" + suffix);
        const auto codec = secondsPerRecord.find("CodecAndRecords" + suffix);
        if (raw != secondsPerRecord.end() && codec != secondsPerRecord.end())
            std::printf("%lld records: codec and record functions / raw decipher = %.2f (processor time)\n",
                        static_cast<long long>(n), codec->second / raw->second);
        if (heldPerRecord.count(n))
            std::printf("%lld records: %.1f bytes held per filed record, %.2f x its display text\n", static_cast<long long>(n),
                        heldPerRecord[n], heldPerTextByte[n]);
    }
    for (const char* order : {"/1", "/0"}) {
        const auto copy = secondsPerRecord.find(std::string("TimeTextsCopy").append(order));
        const char* label = order[1] == '1' ? "in time order" : "scattered";
        for (const char* name : {"TimeTexts", "TimeTextsRemembered"}) {
            const auto texts = secondsPerRecord.find(std::string(name).append(order));
            if (copy != secondsPerRecord.end() && texts != secondsPerRecord.end())
                std::printf("time texts, records %s: %s / copy = %.2f (processor time)\n", label, name,
                            texts->second / copy->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
