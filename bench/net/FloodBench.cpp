// A stranger on the network flooding the hub over loopback TCP, through the real listener, the
// dispatcher and the strip controller's icon path on the real executor: requests for the app in
// front (2.5 MB of five-byte frames) from a tablet that has not proved itself and from one that
// has, and icon requests with a 60,000-byte ID from one that never reads its answers. The
// counters give the main queue's longest gap and how far resident memory grew, each against its
// aim (0.5 s, 200 MiB), and how many lookups of the app in front the flood cost. The lookup
// stand-in spends 50 µs, about what the X round trips of a real one take.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "core/protocol/MessageCodec.h"
#include "net/HubFakes.h"
#include "net/LoopbackTabletHub.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "support/MainQueueGaps.h"
#include "support/ResidentMemory.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"
#include "touchbar/TouchBarController.h"

namespace {

constexpr double kGapAimSeconds = 0.5;
constexpr double kMemoryAimMiB = 200;

using lumaro::test::residentMiB;

// The app in front, looked up at about the cost of the X round trips of the real monitor.
struct CostlyFrontmostApp final : FrontmostAppMonitorSeam {
    std::atomic<int> lookups{0};
    bool isInstalled() const override { return true; }
    void install() override {}
    void remove() override {}
    FrontmostAppInfo currentFrontmostAppInfo() override {
        ++lookups;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        while (std::chrono::steady_clock::now() < until) {
        }
        return {"org.example.Editor", "Editor", FrontmostDocumentKind::unknown};
    }
};

struct HubOnLoopback {
    TempHome home;
    platform::AsioExecutor executor{2};
    TestGestureLog gestureLog{home.path(), platform::RealClock::shared(), executor};
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    RecordingHubServices fakes;
    std::shared_ptr<CostlyFrontmostApp> frontmost = std::make_shared<CostlyFrontmostApp>();
    std::thread mainThread;
    std::shared_ptr<MacServerManager> hub;
    std::shared_ptr<MacInboundDispatcher> dispatcher;
    std::shared_ptr<TouchBarController> strip;
    uint16_t port = 0;

    HubOnLoopback() {
        mainThread = std::thread([this] { executor.runMain(); });
        // The strip controller's own icon queue, without apps: every lookup finds nothing.
        auto hubRef = std::make_shared<std::weak_ptr<MacServerManager>>();
        strip = TouchBarController::make(
            {.clock = platform::RealClock::shared(), .executor = executor, .send = [hubRef](const LumaroMessage& m) {
                 if (auto h = hubRef->lock()) h->sendToPeer(m);
             }});
        auto services = fakes.services();
        services.frontmostApp = frontmost;
        services.touchBar = strip;
        hub = makeLoopbackHub(platform::RealClock::shared(), executor, network, bonjour, std::move(services),
                              home.path());
        *hubRef = hub;
        dispatcher = MacInboundDispatcher::install(hub);
        port = startHubOnMainQueue(*hub, executor);
    }

    // A new stranger's link, once the last one has left the primary slot.
    std::unique_ptr<TabletTestPeer> stranger() {
        while (hub->primaryConnection()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return TabletTestPeer::connect(port, 5.0);
    }
    void leave(std::unique_ptr<TabletTestPeer>& peer) {
        peer->close();
        peer.reset();
    }
};

HubOnLoopback& world() {
    static auto* w = new HubOnLoopback();  // torn down with the process
    return *w;
}

// Samples resident memory every 10 ms while it lives.
class PeakResident {
public:
    PeakResident() : before_(residentMiB()), peak_(before_) {
        thread_ = std::thread([this] {
            while (!stop_) {
                peak_ = std::max(peak_.load(), residentMiB());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~PeakResident() { stopNow(); }
    // So far, while it goes on sampling.
    double growth() {
        peak_ = std::max(peak_.load(), residentMiB());
        return peak_ - before_;
    }

private:
    void stopNow() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double before_;
    std::atomic<double> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void report(benchmark::State& state, double gap, double growth) {
    state.counters["mainQueueLongestGapMs"] = gap * 1000;
    state.counters["gapToAim"] = gap / kGapAimSeconds;
    state.counters["residentGrowthMiB"] = growth;
    state.counters["growthToAim"] = growth / kMemoryAimMiB;
}

void frontmostFlood(benchmark::State& state, bool proven) {
    auto& w = world();
    w.fakes.pairing->allows = proven;
    const platform::Bytes one = MessageCodec::encode(LumaroMessage::requestFrontmostApp());
    platform::Bytes flood;
    for (int i = 0; i < 500'000; ++i) flood.insert(flood.end(), one.begin(), one.end());
    MessageCodec::encode(LumaroMessage::ping(9), flood);
    double gap = 0, growth = 0;
    int lookups = 0;
    for (auto _ : state) {
        auto peer = w.stranger();
        if (!peer) {
            state.SkipWithError("no link");
            return;
        }
        const int before = w.frontmost->lookups;
        PeakResident memory;
        lumaro::test::MainQueueGaps gaps(w.executor.mainQueue());
        if (!peer->sendRaw(flood) ||
            !peer->receiveMatching([](const LumaroMessage& m) { return m.kind() == LumaroMessage::Kind::pong; },
                                   120.0)) {
            state.SkipWithError("the flood was not taken");
            return;
        }
        // What the flood queued on the main queue has run once a task queued now runs.
        w.executor.mainQueue().sync([] {});
        gap = std::max(gap, gaps.longest());
        growth = std::max(growth, memory.growth());
        lookups += w.frontmost->lookups - before;
        w.leave(peer);
    }
    report(state, gap, growth);
    state.counters["frontmostLookups"] = lookups;
}

void BM_StrangerFrontmostFlood(benchmark::State& state) { frontmostFlood(state, false); }
void BM_ProvenFrontmostFlood(benchmark::State& state) { frontmostFlood(state, true); }

void BM_NonReadingStrangerIconFlood(benchmark::State& state) {
    auto& w = world();
    w.fakes.pairing->allows = false;
    platform::Bytes batch;
    for (int i = 0; i < 16; ++i) MessageCodec::encode(LumaroMessage::requestAppIcon(std::string(60'000, 'a')), batch);
    double gap = 0, growth = 0, sentMiB = 0;
    int closed = 0;
    for (auto _ : state) {
        auto peer = w.stranger();
        if (!peer) {
            state.SkipWithError("no link");
            return;
        }
        PeakResident memory;
        lumaro::test::MainQueueGaps gaps(w.executor.mainQueue());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        size_t sent = 0;
        bool open = true;
        while (open && std::chrono::steady_clock::now() < until && memory.growth() < kMemoryAimMiB) {
            open = peer->sendRaw(batch);
            if (open) sent += batch.size();
        }
        w.executor.mainQueue().sync([] {});
        gap = std::max(gap, gaps.longest());
        growth = std::max(growth, memory.growth());
        sentMiB += static_cast<double>(sent) / (1 << 20);
        closed += !open;
        w.leave(peer);
    }
    report(state, gap, growth);
    state.counters["linkClosed"] = closed;
    state.counters["strangerSentMiB"] = sentMiB;
}

BENCHMARK(BM_StrangerFrontmostFlood)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ProvenFrontmostFlood)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NonReadingStrangerIconFlood)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
