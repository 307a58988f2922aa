// Frames per second from a loopback socket to the hub's dispatcher: the real listener, the
// connection on its own queue, reassembly and decoding, activity stamps and the hand-over.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/protocol/MessageCodec.h"
#include "net/LoopbackTabletHub.h"
#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"

namespace {

// One hub on the real executor for the whole run, and one tablet (a new connection per run
// would soon count as a rapid redial and be held off).
struct HubOnLoopback {
    TempHome home;
    platform::AsioExecutor executor{2};
    TestGestureLog gestureLog{home.path(), platform::RealClock::shared(), executor};
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    std::thread mainThread;
    std::shared_ptr<MacServerManager> hub;
    std::atomic<uint64_t> dispatched{0};
    std::unique_ptr<TabletTestPeer> tablet;

    HubOnLoopback() {
        mainThread = std::thread([this] { executor.runMain(); });
        hub = makeLoopbackHub(platform::RealClock::shared(), executor, network, bonjour, {}, home.path());
        hub->setInboundHandler([this](const LumaroMessage&, bool, MacServerManager::InboundTransport, const SlotRole&) {
            dispatched.fetch_add(1, std::memory_order_relaxed);
        });
        tablet = TabletTestPeer::connect(startHubOnMainQueue(*hub, executor));
    }
};

HubOnLoopback& world() {
    static auto* w = new HubOnLoopback();  // torn down with the process
    return *w;
}

void InboundFrames(benchmark::State& state, const LumaroMessage& message) {
    auto& w = world();
    constexpr int kBatch = 4096;
    platform::Bytes batch;
    for (int i = 0; i < kBatch; ++i) MessageCodec::encode(message, batch);
    for (auto _ : state) {
        const uint64_t target = w.dispatched.load() + kBatch;
        if (!w.tablet || !w.tablet->sendRaw(batch)) {
            state.SkipWithError("the hub closed the link");
            return;
        }
        while (w.dispatched.load(std::memory_order_relaxed) < target) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(batch.size()));
}

void BM_InboundKeyEvents(benchmark::State& state) {
    InboundFrames(state, LumaroMessage::keyEvent({4, KeyEvent::Action::down}));
}
void BM_InboundKilobyteFrames(benchmark::State& state) {
    InboundFrames(state, LumaroMessage::requestAppIcon(std::string(1000, 'a')));
}

BENCHMARK(BM_InboundKeyEvents)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboundKilobyteFrames)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
