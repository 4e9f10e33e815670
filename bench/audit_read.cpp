// Reading generated audit folders through the codec and the record functions, beside the raw
// Blowfish decipher of the same bytes with one key schedule, in the same run. Prints the ratio of the
// two and the bytes a held record costs against its text.

#include "auditbench.h"

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/auditrecord.h"
#include "audit/auditsnapshot.h"
#include "audit/audittime.h"
#include "fixtures/auditfolder.h"
#include "security/textcipher.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nettle/blowfish.h>

#include <cstdio>
#include <map>
#include <memory>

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

class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                // Processor time: the machine may be shared, and the work runs on one core.
                secondsPerRecord[run.benchmark_name()] = run.cpu_accumulated_time / double(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(RawDecipher)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(CodecOnly)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(CodecAndRecords)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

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
    benchmark::Shutdown();
    return 0;
}
