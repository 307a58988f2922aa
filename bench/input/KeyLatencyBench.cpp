// A keyEvent frame from the tablet's loopback socket to its XTest event flushed on a private
// Xvfb: the hub's listener and connection queue, decoding, the keyboard queue and the sink.
// Reported as p50 and p99 in microseconds; the target is a p50 under 1 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "input/system/KeyboardController.h"
#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/x11/X11KeyEventSink.h"
#include "platform/linux/x11/XConnection.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/SimInterfaceLister.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"
#include "support/XvfbServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stamps the moment each post has been flushed to the server.
class StampingSink final : public platform::KeyEventSink {
public:
    explicit StampingSink(platform::KeyEventSink& inner) : inner_(inner) {}
    // The stamp is stored before the count rises, so a thread that sees a new count also finds the
    // time of that post in last_. A post the inner sink refuses is stamped and counted too.
    bool post(const platform::KeyStroke& stroke) override {
        const bool posted = inner_.post(stroke);
        last_.store(Clock::now().time_since_epoch().count());
        count_.fetch_add(1);
        return posted;
    }
    // Forwarded without a stamp, so a stroke sent this way would not end the benchmark's wait.
    bool postToProcess(const platform::KeyStroke& stroke, int pid) override {
        return inner_.postToProcess(stroke, pid);
    }
    uint64_t count() const { return count_.load(); }
    // The atomic holds the clock's raw tick count; this rebuilds the time point in the same unit,
    // so it can be subtracted from a Clock::now() taken on another thread.
    Clock::time_point last() const { return Clock::time_point(Clock::duration(last_.load())); }

private:
    platform::KeyEventSink& inner_;
    std::atomic<uint64_t> count_{0};
    std::atomic<Clock::rep> last_{0};
};

struct NoModifiers final : platform::ModifierState {
    uint64_t currentFlags() override { return 0; }
};

// Members are built in declaration order and refer to each other by reference, so the executor has
// to stay above gestureLog, which takes it in its initializer.
struct World {
    std::unique_ptr<lumaro::test::XvfbServer> server = lumaro::test::XvfbServer::start();
    TempHome home;
    platform::AsioExecutor executor{2};
    TestGestureLog gestureLog{home.path(), platform::RealClock::shared(), executor};
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    platform::SimInterfaceLister interfaces;
    platform::MemorySettings preferences;
    NoModifiers modifiers;
    std::unique_ptr<platform::x11::X11KeyEventSink> x11;
    std::unique_ptr<StampingSink> sink;
    std::shared_ptr<KeyboardController> keyboard;
    std::thread mainThread;
    std::shared_ptr<MacServerManager> hub;
    std::unique_ptr<TabletTestPeer> tablet;

    World() {
        // An early return here or below leaves tablet null, which is what the benchmark tests
        // before it touches anything else.
        if (!server) return;
        x11 = platform::x11::X11KeyEventSink::make(platform::x11::XConnection::open(server->displayName()));
        if (!x11) return;
        sink = std::make_unique<StampingSink>(*x11);
        keyboard = KeyboardController::make({platform::RealClock::shared(),
                                             executor,
                                             *sink,
                                             modifiers,
                                             preferences,
                                             [] { return true; },
                                             [] { return false; },
                                             {},
                                             {},
                                             {}});
        // The main queue needs a thread running it before the sync further down, which blocks this
        // constructor until hub->start() has run there.
        mainThread = std::thread([this] { executor.runMain(); });
        MacServerManager::Environment env{platform::RealClock::shared(), executor, network, bonjour, interfaces};
        env.home = home.path();
        // Port 0 leaves the choice of a free port to the system, so the real number has to be read
        // back from the hub's port file below.
        env.controlPort = 0;
        hub = MacServerManager::make(std::move(env));
        // KeyEvent messages go straight to the keyboard and other messages are dropped. Any action
        // but down is passed on as a release.
        hub->setInboundHandler(
            [this](const LumaroMessage& m, bool, MacServerManager::InboundTransport, const SlotRole&) {
                if (const auto* k = m.as<KeyEvent>()) keyboard->handle(k->keyCode, k->action == KeyAction::down);
            });
        executor.mainQueue().sync([this] { hub->start(); });
        while (!platform::files::exists(hub->serverPortFilePath())) std::this_thread::yield();
        const auto port = std::stoi(*platform::files::readFile(hub->serverPortFilePath()));
        tablet = TabletTestPeer::connect(static_cast<uint16_t>(port));
    }
};

World& world() {
    // The object is leaked on purpose: mainThread is not joined, and destroying a joinable
    // std::thread would call std::terminate.
    static auto* w = new World();  // torn down with the process
    return *w;
}

void KeyEventToXTestFlush(benchmark::State& state) {
    auto& w = world();
    if (!w.tablet) {
        state.SkipWithError("no private Xvfb with XTest, or no loopback hub");
        return;
    }
    std::vector<double> micros;
    bool down = true;
    for (auto _ : state) {
        // Read before the send, so a post that lands at once still differs from this value and
        // ends the wait.
        const uint64_t before = w.sink->count();
        const auto sent = Clock::now();
        // Down and up alternate so that each frame changes the key's state. With 200 iterations
        // the run ends on an up, leaving the key released.
        w.tablet->send(LumaroMessage::keyEvent({0x04, down ? KeyAction::down : KeyAction::up}));
        while (w.sink->count() == before) std::this_thread::yield();
        const double seconds = std::chrono::duration<double>(w.sink->last() - sent).count();
        // Manual time keeps the 30 ms sleep below out of the reported figure.
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        down = !down;
        // Below the keyboard's flood breaker of 40 transitions a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::sort(micros.begin(), micros.end());
    // With no samples, size() - 1 would wrap around, so the counters are left out.
    if (!micros.empty()) {
        // Indexes into the sorted samples: 200 of them give index 100 for p50 and 198 for p99, the
        // second slowest.
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}
BENCHMARK(KeyEventToXTestFlush)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
