// How fast a worker can post updates, and how many deliveries on the user-interface thread a burst of
// posts costs. The handler's cost per update is the argument (microseconds of busy work), since a
// slow handler lets posts pile up behind a running delivery.

#include "audit/task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

// Measures how fast a worker task posts UI updates and how many main-thread deliveries a burst of
// posts takes. Each benchmark iteration builds a qmk::Task. Its Run handler posts kPosts updates,
// yielding after each, and the main thread pumps events until Finished sets a flag. The UpdateUI
// handler counts each update and busy-waits for the argument's microseconds. DrainCounter counts
// the MetaCall events that reach the task, and the counters report posts per drain.
constexpr int kPosts = 100000;

// Returning false from the filter lets every event go on to the task, so counting never changes
// delivery.
class DrainCounter : public QObject {
public:
    explicit DrainCounter(QObject& task) { task.installEventFilter(this); }
    int drains = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++drains;
        return false;
    }
};

void busyWait(qint64 micros)
{
    if (micros <= 0)
        return;
    QElapsedTimer t;
    t.start();
    // Spins instead of sleeping so the handler's cost is real busy time; with an argument of 1 it
    // loops until 1000 ns pass.
    while (t.nsecsElapsed() < micros * 1000) {
    }
}

void PostsFromAWorker(benchmark::State& state)
{
    const qint64 handlerMicros = state.range(0);
    double workerSeconds = 0;
    double drains = 0;
    for (auto _ : state) {
        qmk::Task task(QStringLiteral("bench"));
        DrainCounter counter(task);
        // Written inside Run and read here only after Finished, so it is atomic.
        std::atomic<qint64> postingNanos{0};
        int delivered = 0;
        bool finished = false;
        task.handlers.Run = [&postingNanos](qmk::Task& t) {
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < kPosts; ++i) {
                t.UpdateUI({{"barFileValue", i}});
                t.yield();
            }
            postingNanos = clock.nsecsElapsed();
        };
        task.handlers.UpdateUI = [&](qmk::Task&, const QVariantHash&) {
            ++delivered;
            busyWait(handlerMicros);
        };
        task.handlers.Finished = [&](qmk::Task&) { finished = true; };
        task.start();
        // WaitForMoreEvents blocks until something arrives, so the main thread does not spin while
        // the worker posts.
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // Every post must reach UpdateUI exactly once.
        if (delivered != kPosts)
            state.SkipWithError("updates were lost");
        workerSeconds += static_cast<double>(postingNanos.load()) / 1e9;
        drains += counter.drains;
    }
    state.SetItemsProcessed(state.iterations() * kPosts);
    state.counters["worker_posts_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPosts / workerSeconds);
    state.counters["drains_per_run"] = benchmark::Counter(drains, benchmark::Counter::kAvgIterations);
    // For example, 100000 posts delivered in 50 drains give 2000 posts per drain.
    state.counters["posts_per_drain"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPosts / drains);
}
BENCHMARK(PostsFromAWorker)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
