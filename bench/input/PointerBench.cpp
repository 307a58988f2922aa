// The pointer driver's timing on a private X server: how long a touch-pad move written by the
// tablet on loopback takes to become an XTest post, how late each play-out tick posts against
// its due time, and how evenly the 120 Hz ticks fall over ten seconds of motion.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/protocol/MessageCodec.h"
#include "input/pointer/PointerController.h"
#include "input/pointer/PointerMotionModel.h"
#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11PointerEventSink.h"
#include "platform/linux/x11/X11WindowAccessibility.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/SimInterfaceLister.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"
#include "support/XvfbServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds since the clock's own epoch, which mean something only as differences. TimedSink stamps
// with the same function, so its times and the benchmarks' start times share one scale.
double seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// The X sink, noting when each post has been flushed to the server.
class TimedSink final : public platform::PointerEventSink {
public:
    explicit TimedSink(std::shared_ptr<platform::PointerEventSink> inner) : inner_(std::move(inner)) {}
    // The time is pushed before the count is released, so a reader that sees the count move finds
    // at least one entry in takeTimes(). The clock is read after the inner post returns, under the
    // lock, which keeps the entries in time order.
    bool post(const platform::MouseEvent& e) override {
        const bool ok = inner_->post(e);
        std::lock_guard lock(mutex_);
        times_.push_back(seconds(Clock::now()));
        count_.fetch_add(1, std::memory_order_release);
        return ok;
    }
    bool postToProcess(const platform::MouseEvent& e, int pid) override { return inner_->postToProcess(e, pid); }
    std::optional<platform::Point> cursorLocation() override { return inner_->cursorLocation(); }
    uint64_t modifierFlags() override { return inner_->modifierFlags(); }

    uint64_t count() const { return count_.load(std::memory_order_acquire); }
    // Hands over the times and leaves the list empty, so each call opens a new measuring window.
    // The count is not reset, which is why callers compare it with an earlier reading.
    std::vector<double> takeTimes() {
        std::lock_guard lock(mutex_);
        return std::exchange(times_, {});
    }

private:
    std::shared_ptr<platform::PointerEventSink> inner_;
    std::mutex mutex_;
    std::vector<double> times_;
    std::atomic<uint64_t> count_{0};
};

// One X server, driver, hub and tablet for the whole run.
struct World {
    std::unique_ptr<lumaro::test::XvfbServer> server;
    TempHome home;
    platform::AsioExecutor executor{2};
    TestGestureLog gestureLog{home.path(), platform::RealClock::shared(), executor};
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    platform::SimInterfaceLister interfaces;
    std::thread mainThread;
    std::shared_ptr<TimedSink> sink;
    std::shared_ptr<PointerController> driver;
    std::shared_ptr<MacServerManager> hub;
    std::unique_ptr<TabletTestPeer> tablet;
    std::string failure;

    World() {
        // Each step that fails returns early with its reason in failure and tablet still null; the
        // benchmarks then skip with that text.
        server = lumaro::test::XvfbServer::start(&failure);
        if (!server) return;
        auto& clock = platform::RealClock::shared();
        auto displays = platform::x11::X11Displays::open(clock, server->displayName(), &failure);
        // Without displays no sink is opened, so failure keeps the message from the displays step.
        auto xsink =
            displays ? platform::x11::X11PointerEventSink::open(displays, server->displayName(), &failure) : nullptr;
        if (!xsink) return;
        sink = std::make_shared<TimedSink>(xsink);
        PointerController::Environment env;
        env.clock = &clock;
        env.executor = &executor;
        env.sink = sink;
        env.displays = displays;
        env.isTrustedCached = [] { return true; };
        driver = PointerController::make(std::move(env));

        // Started before the sync below, which waits for the main queue to run hub->start().
        mainThread = std::thread([this] { executor.runMain(); });
        MacServerManager::Environment hubEnv{clock, executor, network, bonjour, interfaces};
        hubEnv.home = home.path();
        hubEnv.controlPort = 0;
        hub = MacServerManager::make(std::move(hubEnv));
        // The dispatcher's route for a move, without the pairing gate in front of it.
        hub->setInboundHandler(
            [this](const LumaroMessage& m, bool, MacServerManager::InboundTransport, const SlotRole&) {
                // Runs the driver for TouchDelta messages and ignores the rest, so nothing else
                // the tablet sends can cause a post here.
                if (const auto* d = m.as<TouchDelta>()) driver->move(d->dx, d->dy);
            });
        executor.mainQueue().sync([this] { hub->start(); });
        while (!platform::files::exists(hub->serverPortFilePath())) std::this_thread::yield();
        const auto port = std::stoi(*platform::files::readFile(hub->serverPortFilePath()));
        tablet = TabletTestPeer::connect(static_cast<uint16_t>(port));
        if (!tablet) failure = "the tablet could not connect";
    }

    // The tablet is the last member to be set, so a non-null one means that the sink, driver and
    // hub exist as well.
    bool ready() const { return tablet != nullptr; }
    // Polls once a millisecond with no time limit. It dereferences driver, so call it only after
    // ready() has returned true.
    void waitForRest() {
        while (driver->emitterRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

World& world() {
    // Leaked because mainThread stays joinable, and its destructor would end the process through
    // std::terminate.
    static auto* w = new World();  // torn down with the process
    return *w;
}

// Takes a copy because it sorts, leaving the caller's samples in their order. An empty set gives
// 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Rounds to the nearest rank: with 100 samples, p 0.5 gives floor(49.5 + 0.5) = index 50, and
    // p 0.99 gives floor(98.01 + 0.5) = index 98.
    const auto i = static_cast<size_t>(std::min<double>(v.size() - 1, std::floor(p * (v.size() - 1) + 0.5)));
    return v[i];
}

// The unit is just a suffix for the counter names; samples must already be in it.
void report(benchmark::State& state, const std::vector<double>& samples, const char* unit) {
    state.counters[std::string("p50_") + unit] = percentile(samples, 0.5);
    state.counters[std::string("p99_") + unit] = percentile(samples, 0.99);
    state.counters[std::string("max_") + unit] =
        samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}

// A move written on loopback while the emitter rests, to the first post it causes.
void BM_TouchDeltaToXTestPost(benchmark::State& state) {
    auto& w = world();
    if (!w.ready()) {
        state.SkipWithError(w.failure.c_str());
        return;
    }
    std::vector<double> latencies;
    float direction = 1;
    for (auto _ : state) {
        // The emitter has to be at rest, or a tick left over from the previous move would be taken
        // for the answer to this one.
        w.waitForRest();
        std::this_thread::sleep_for(std::chrono::milliseconds(130));  // past the filter's pause
        const uint64_t before = w.sink->count();
        // Throws away the earlier posts' times, so that front() below is the first post after the
        // send.
        w.sink->takeTimes();
        const double sent = seconds(Clock::now());
        // A failed send must leave here, since the wait below would have no post to end it.
        if (!w.tablet->send(LumaroMessage::touchDelta({10 * direction, 0}))) {
            state.SkipWithError("the hub closed the link");
            return;
        }
        while (w.sink->count() == before) std::this_thread::yield();
        // One move may cause several posts; the first is the one measured, and the next iteration
        // clears the others.
        const double posted = w.sink->takeTimes().front();
        latencies.push_back((posted - sent) * 1e6);
        // Given in seconds as the library expects, while latencies holds microseconds. The rest
        // and the 130 ms pause are not counted.
        state.SetIterationTime(posted - sent);
        // Moves of +10 and -10 cancel out, so the cursor does not drift towards a screen edge over
        // the run.
        direction = -direction;
    }
    report(state, latencies, "us");
}

// Each play-out tick from its due time (one interval after the previous, from the move that
// started it) to its post being flushed.
void BM_TickDueToPost(benchmark::State& state) {
    auto& w = world();
    if (!w.ready()) {
        state.SkipWithError(w.failure.c_str());
        return;
    }
    // Holds one entry per post rather than per iteration, so a move that plays out over many ticks
    // adds many samples.
    std::vector<double> delays;
    float direction = 1;
    for (auto _ : state) {
        w.waitForRest();
        std::this_thread::sleep_for(std::chrono::milliseconds(130));
        w.sink->takeTimes();
        const double start = seconds(Clock::now());
        // Calls the driver directly, so the loopback and the hub add nothing to these delays.
        w.driver->move(40 * direction, 0);
        w.waitForRest();
        const auto times = w.sink->takeTimes();
        for (size_t k = 0; k < times.size(); ++k) {
            // Post k is due k/120 s after start: post 3 is due at 25 ms, so one flushed at 25.4 ms
            // adds 400 us. A post ahead of its due time counts as 0.
            delays.push_back(std::max(0.0, times[k] - (start + double(k) / 120.0)) * 1e6);
        }
        direction = -direction;
    }
    report(state, delays, "us");
}

// Ten seconds of steady motion: the gaps between consecutive ticks against 1/120 s.
void BM_TickJitterOverTenSeconds(benchmark::State& state) {
    auto& w = world();
    if (!w.ready()) {
        state.SkipWithError(w.failure.c_str());
        return;
    }
    std::vector<double> jitter;
    for (auto _ : state) {
        w.waitForRest();
        w.sink->takeTimes();
        const auto end = Clock::now() + std::chrono::seconds(10);
        float direction = 1;
        int n = 0;
        while (Clock::now() < end) {
            // A move about every 4 ms gives roughly two per 8.33 ms tick, so the emitter has fresh
            // motion throughout.
            w.driver->move(3 * direction, 0);
            // Turns round after 100 moves, or 300 units, to keep the cursor from running steadily
            // one way for ten seconds.
            if (++n % 100 == 0) direction = -direction;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        const auto times = w.sink->takeTimes();
        // Starts at 1 because each gap needs a predecessor; fewer than two posts give no samples.
        // A gap of 8.733 ms against 8.333 ms adds 400 us, and a gap too short by as much adds the
        // same.
        for (size_t i = 1; i < times.size(); ++i) {
            jitter.push_back(std::abs(times[i] - times[i - 1] - 1.0 / 120.0) * 1e6);
        }
        // Ten seconds at 120 Hz is about 1,200 ticks, so a much lower count shows gaps in the
        // motion.
        state.counters["ticks"] = double(times.size());
    }
    report(state, jitter, "us");
}

// The arithmetic of one move through the model, without any posting.
void BM_MotionModelFeed(benchmark::State& state) {
    PointerMotionModel model;
    // Time is simulated, one tick interval per call, so the loop runs at full speed and needs no X
    // server. DoNotOptimize keeps the compiler from dropping the unused result.
    double t = 1;
    for (auto _ : state) {
        t += 1.0 / 120.0;
        benchmark::DoNotOptimize(model.feed(3.0, -1.5, t));
    }
}

BENCHMARK(BM_TouchDeltaToXTestPost)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);
// Real time here includes the rests and pauses, so the figures to read are the counters, not the
// time per iteration. The same holds for the ten-second run below.
BENCHMARK(BM_TickDueToPost)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickJitterOverTenSeconds)->UseRealTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MotionModelFeed);

}  // namespace
