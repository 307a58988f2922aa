// The cost of scrolling on the driver's queues: one pump step of a touch axis with its full
// sample history, and one two-finger frame from the hub's call to its posted event (axis lock,
// accumulators, phases, the re-armed momentum check), with a sink that only counts.
#include <benchmark/benchmark.h>

#include <memory>

#include "input/pointer/PointerController.h"
#include "input/pointer/TouchScrollAxis.h"
#include "platform/Displays.h"
#include "platform/sim/VirtualExecutor.h"

namespace {

class CountingSink final : public platform::PointerEventSink {
public:
    bool post(const platform::MouseEvent&) override { return true; }
    bool postToProcess(const platform::MouseEvent&, int) override { return true; }
    bool postScroll(const platform::ScrollEvent&) override {
        ++count;
        return true;
    }
    std::optional<platform::Point> cursorLocation() override { return platform::Point{0, 0}; }
    uint64_t modifierFlags() override { return 0; }
    uint64_t count = 0;
};

void BM_TouchAxisArriveAndStep(benchmark::State& state) {
    TouchScrollAxis axis;
    double now = 0;
    for (auto _ : state) {
        now += 1.0 / 120;
        axis.arrive(12, now, 0.02, 0.008, 0.016);
        benchmark::DoNotOptimize(axis.step(now));
    }
}
BENCHMARK(BM_TouchAxisArriveAndStep);

void BM_TwoFingerScrollFrame(benchmark::State& state) {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    auto sink = std::make_shared<CountingSink>();
    PointerController::Environment env;
    env.clock = &clock;
    env.executor = &executor;
    env.sink = sink;
    env.displays = std::make_shared<platform::FixedDisplays>();
    env.isTrustedCached = [] { return true; };
    env.edgeGuard = 3;
    env.axisLock = std::make_shared<MacScrollAxisLock>(clock);
    auto pointer = PointerController::make(std::move(env));
    for (auto _ : state) {
        executor.advance(0.008);  // runs the momentum checks that come due
        pointer->scroll(0.5f, 12.0f, false, "触控板.scrollDelta", {}, {}, {});
    }
    state.counters["posted"] = static_cast<double>(sink->count);
    pointer->releaseAll();
    pointer.reset();
    executor.runUntilIdle();
}
BENCHMARK(BM_TwoFingerScrollFrame);

}  // namespace
