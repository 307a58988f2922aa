// A stranger's greeting flood through the primary tablet's session and the real pairing
// coordinator, on the
// real executor with its own main thread and the defaults in a file: 5,000 greetings, each
// signed with a fresh nonce, handed over as one link's reading thread hands them over. The
// counters give the main queue's longest gap against its aim (0.5 s) and the main thread's CPU
// time per greeting.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "net/HubFakes.h"
#include "net/HubPairingSeams.h"
#include "net/PrimarySession.h"
#include "platform/Notifications.h"
#include "platform/RandomSource.h"
#include "platform/Settings.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/sim/FixedScreenLockState.h"
#include "platform/sim/SimulatedSecretStore.h"
#include "support/MainQueueGaps.h"
#include "support/TabletIdentity.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"
#include "trust/MacPairingCoordinator.h"
#include "trust/MacPairingPromptController.h"
#include "trust/PairingFakes.h"

namespace {

constexpr double kGapAimSeconds = 0.5;
constexpr int kGreetings = 5000;

struct GreetingWorld {
    TempHome home;
    platform::AsioExecutor executor{2};
    platform::Clock& clock = platform::RealClock::shared();
    TestGestureLog gestureLog{home.path(), clock, executor};
    platform::FileSettings settings{home / "Library/Preferences/com.lumaro.mac.json"};
    platform::NotificationCenter notifications{executor.mainQueue()};
    TrustStore store{settings, notifications, clock};
    platform::SimulatedSecretStore secrets;
    platform::SystemRandom random;
    DeviceIdentity mac{PeerRole::mac, "Studio Mac", {settings, secrets, random}};
    platform::FixedScreenLockState screenLock;
    RecordingPairingServices pairingFakes;
    RecordingHubServices fakes;
    std::atomic<int> sent{0};
    std::shared_ptr<MacPairingPromptController> prompt;
    std::shared_ptr<MacPairingCoordinator> coordinator;
    std::shared_ptr<PrimarySession> session;
    std::thread mainThread;
    clockid_t mainCPU{};

    GreetingWorld() {
        mainThread = std::thread([this] { executor.runMain(); });
        pthread_getcpuclockid(mainThread.native_handle(), &mainCPU);
        const auto tablet = std::make_shared<PrimaryTablet>(
            PrimaryTablet::Environment{clock, [this]() -> DeviceIdentity& { return mac; }, "1.4.2"});
        executor.mainQueue().sync([this, tablet] {
            prompt = std::make_shared<MacPairingPromptController>(pairingFakes.windows, clock, screenLock);
            coordinator = MacPairingCoordinator::make({clock, executor, settings, notifications, store,
                                                       [this]() -> DeviceIdentity& { return mac; },
                                                       pairingFakes.services(), prompt, tablet});
        });
        PrimarySession::Environment e{clock, executor, std::make_shared<CoordinatorPairingSeam>(*coordinator),
                                      CoordinatorPairingSeam::primaryGreeting(tablet, *coordinator)};
        e.reply = [this](const LumaroMessage&) { ++sent; };
        e.replyOn = [this](InboundTransport, const LumaroMessage&) { ++sent; };
        session = PrimarySession::make(std::move(e));
    }

    double mainCPUSeconds() const {
        timespec t{};
        clock_gettime(mainCPU, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
};

GreetingWorld& world() {
    static auto* w = new GreetingWorld();  // torn down with the process
    return *w;
}

void BM_StrangerGreetingFlood(benchmark::State& state) {
    auto& w = world();
    double gap = 0, perGreeting = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TabletIdentity stranger("STRANGER-" + std::to_string(state.iterations()), "陌生人");
        std::vector<LumaroMessage> flood;
        flood.reserve(kGreetings);
        for (int i = 0; i < kGreetings; ++i) flood.push_back(LumaroMessage::identityHello(stranger.hello()));
        state.ResumeTiming();

        const double cpuBefore = w.mainCPUSeconds();
        lumaro::test::MainQueueGaps gaps(w.executor.mainQueue());
        // As the link's reading thread does, one after the other, on a connection of its own.
        const auto link = std::make_shared<InboundLink>(InboundLink::Parts{});
        for (const auto& m : flood) w.session->take(m, false, link);
        // Whatever the flood queued has run once a task queued after a quiet turn runs.
        for (int turn = 0; turn < 4; ++turn) {
            w.executor.mainQueue().sync([] {});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        gap = std::max(gap, gaps.longest());
        perGreeting = std::max(perGreeting, (w.mainCPUSeconds() - cpuBefore) / kGreetings);
    }
    state.counters["mainQueueLongestGapMs"] = gap * 1000;
    state.counters["gapToAim"] = gap / kGapAimSeconds;
    state.counters["mainCPUPerGreetingUs"] = perGreeting * 1e6;
}

}  // namespace

BENCHMARK(BM_StrangerGreetingFlood)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
