// Reading and writing the settings file of a large firm: 500 users and 20,000 clients, with the
// clients spread over the users' read-only and disabled lists (argument: access entries in all).

#include "fixtures/datafolder.h"
#include "store/libraries.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

namespace fx = qmk::fixtures;

constexpr qsizetype kUsers = 500;
constexpr qsizetype kClients = 20000;

// A preferences folder with a local data folder of the given size; the settings are read once.
class Firm {
public:
    explicit Firm(qsizetype accessEntries)
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(prefs_.path()));
        Libraries::restoreInitialValues();
        fx::DataFolderPlan plan;
        plan.users = fx::numberedNames(QStringLiteral("User"), kUsers);
        plan.clients = fx::numberedNames(QStringLiteral("Client"), kClients);
        plan.settings = fx::settingsFor(plan.users, plan.clients, accessEntries, QStringLiteral("admin"));
        fx::writeDataFolder(Libraries::localDataFolder(), plan);
        Libraries::readSettings();
    }
    qint64 fileSize() const { return QFileInfo(Libraries::dataFile(QStringLiteral(".system-stack.dat"))).size(); }

private:
    QTemporaryDir prefs_;
};

void ReadSettings(benchmark::State& state)
{
    Firm firm(state.range(0));
    for (auto _ : state) {
        Libraries::readSettings();
        benchmark::DoNotOptimize(Libraries::users.size());
    }
    state.SetBytesProcessed(state.iterations() * firm.fileSize());
    state.counters["file_bytes"] = static_cast<double>(firm.fileSize());
}

void WriteSettings(benchmark::State& state)
{
    Firm firm(state.range(0));
    for (auto _ : state)
        Libraries::writeSettings();
    state.SetBytesProcessed(state.iterations() * firm.fileSize());
}

}  // namespace

BENCHMARK(ReadSettings)->Arg(kClients)->Arg(kUsers * kClients / 10)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteSettings)->Arg(kClients)->Arg(kUsers * kClients / 10)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
