// The cost of one curve value and of one coordinator tick, the two things the about window's glide
// repeats at every frame.

#include "support/animation.h"

#include <QCoreApplication>
#include <QObject>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// A task that never reports itself completed, so it stays with the coordinator for the whole run;
// each perform evaluates the shared curve at its elapsed time divided by 1e6.
class EndlessTask : public AnimationKit::Task {
public:
    explicit EndlessTask(const AnimationKit::Curve* curve) : curve_(curve) {}
    bool Completed(double) override { return false; }

protected:
    void Event_Perform(bool, double time) override
    {
        benchmark::DoNotOptimize(curve_->Evaluate(ElapsedTime(time) / 1e6, 397, 80));
    }

private:
    const AnimationKit::Curve* curve_;
};

void CurveEvaluate(benchmark::State& state)
{
    auto curve = AnimationKit::Curve::CreateFromPreset(AnimationKit::Curve::Presets::EaseOutBack);
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(curve->Evaluate(t, 397, 80));
        // Steps by 0.001 and goes back to 0 once t reaches 1, so the curve is sampled across its
        // input range again and again.
        t = t >= 1 ? 0 : t + 0.001;
    }
}

void CoordinatorTick(benchmark::State& state)
{
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    auto curve = AnimationKit::Curve::CreateFromPreset(AnimationKit::Curve::Presets::EaseOutBack);
    AnimationKit::Coordinator coordinator;
    coordinator.FramesPerSecond = -1;  // a frame for every task at every tick
    QObject item;
    // The shared pointers keep every task alive until the timed loop ends.
    std::vector<std::shared_ptr<EndlessTask>> tasks;
    for (int i = 0; i < state.range(0); ++i) {
        tasks.push_back(std::make_shared<EndlessTask>(curve.get()));
        tasks.back()->setItem(&item);
        tasks.back()->Run(&coordinator);
    }
    // Each iteration is one coordinator tick over all range(0) tasks.
    for (auto _ : state)
        coordinator.Animator_Action();
    // Counts task frames, not ticks: 1,000 iterations with 100 tasks report 100,000 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(CurveEvaluate);
BENCHMARK(CoordinatorTick)->Arg(3)->Arg(100);
BENCHMARK_MAIN();
