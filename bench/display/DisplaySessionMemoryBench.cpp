// Memory kept by display sessions that have ended: 200 extended and 200 mirrored sessions in a
// row, each by the app's own path on a private Xorg with the dummy driver (a `MacDisplaySession`
// on a loopback socket with its X capturer, its virtual display on a spare output and its
// libx264 encoder). A session streams until its tablet has read its first video frames, then the
// tablet hangs up and the session ends. Reports resident memory after every session and its growth per
// session after the first (aim: under 0.5 MiB), glibc's view of its heap (in use, free in its
// arenas) before and after, and the heap in use and resident memory kept per session after a
// warm-up of a tenth of the sessions, as the slope over the rest (aim: under 1 KiB). Each figure is taken once the heap
// in use is back near its level before the sessions (an ended session's last frame may be on its way out for a moment).
// LUMARO_BENCH_SESSIONS sets the sessions of each kind (200 unless told).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "../app/BenchHeap.h"
#include "../app/BenchSlope.h"
#include "display/session/MacDisplaySession.h"
#include "display/session/MacFrameEncoder.h"
#include "display/settings/DisplayCaptureMode.h"
#include "display/settings/DisplayQuality.h"
#include "display/wire/DisplayControl.h"
#include "platform/Settings.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "support/DisplayTestPeer.h"
#include "support/RealXDisplaySession.h"
#include "support/ResidentMemory.h"
#include "support/XorgDummyServer.h"

namespace {

using lumaro::test::XorgDummyServer;

using lumaro::test::residentMiB;

// Accepts each display link on loopback and starts a session on it, as the display service
// does; tells when the session of the last link has ended and been let go.
class SessionListener {
public:
    using Make = std::function<std::shared_ptr<MacDisplaySession>(platform::StreamConnectionPtr)>;

    bool start(platform::NetworkStack& stack, platform::Queue& queue, Make make) {
        std::error_code error;
        listener_ = stack.makeTcpListener({}, 0, &error);
        if (!listener_) return false;
        listener_->setStateHandler([this](platform::ListenerState, std::error_code) {
            std::lock_guard lock(mutex_);
            port_ = listener_->port();
            changed_.notify_all();
        });
        listener_->setNewConnectionHandler([this, make = std::move(make)](platform::StreamConnectionPtr connection) {
            auto session = make(std::move(connection));
            session->setOnTerminated([this](MacDisplaySessionSeam&) {
                std::lock_guard lock(mutex_);
                ended_ += 1;
                changed_.notify_all();
            });
            session->start();
            std::lock_guard lock(mutex_);
            held_ = session;
            session_ = session;
            started_ += 1;
            changed_.notify_all();
        });
        listener_->start(queue);
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return port_.has_value(); });
    }
    void stop() {
        if (listener_) listener_->cancel();
    }
    uint16_t port() {
        std::lock_guard lock(mutex_);
        return port_.value_or(0);
    }
    bool waitStarted(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= count; });
    }
    // Until the session has ended and, let go as the service lets go of it, nothing holds it.
    bool waitGone(int count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ended_ >= count; })) return false;
        auto last = std::move(held_);
        lock.unlock();
        last.reset();
        lock.lock();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!session_.expired()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lock.lock();
        }
        return true;
    }

private:
    platform::StreamListenerPtr listener_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<uint16_t> port_;
    std::shared_ptr<MacDisplaySession> held_;  // the running session, as the service holds it
    std::weak_ptr<MacDisplaySession> session_;
    int started_ = 0;
    int ended_ = 0;
};

// Waits until every task queued on `queue` so far has run.
void drain(platform::Queue& queue) {
    std::mutex mutex;
    std::condition_variable done;
    bool ran = false;
    queue.async([&] {
        std::lock_guard lock(mutex);
        ran = true;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(10), [&] { return ran; });
}

void BM_EndedDisplaySessionsKeepNoMemory(benchmark::State& state) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* env = std::getenv("LUMARO_BENCH_SESSIONS");
    const int perKind = env ? std::max(std::atoi(env), 2) : 200;
    std::string reason;
    auto server = XorgDummyServer::start(&reason);
    if (!server) {
        state.SkipWithError(("Xorg with the dummy driver did not start: " + reason).c_str());
        return;
    }
    const std::string name = server->displayName();
    auto& clock = platform::RealClock::shared();

    platform::AsioExecutor executor{3};
    std::thread mainThread([&] { executor.runMain(); });
    platform::MemorySettings settings;
    DisplayQuality::set(settings, DisplayQuality::best);
    settings.set("lm.pixfmt", "bgra");

    auto world = lumaro::test::RealXDisplaySession::open(name, clock, executor, settings, &reason);
    if (!world) {
        state.SkipWithError(("the X connections did not open: " + reason).c_str());
        executor.stopMain();
        mainThread.join();
        return;
    }
    auto& outputs = world->outputs;
    // The encoders' one teardown queue, which an ended session's last work runs on.
    const auto invalidation = MacFrameEncoder::sharedInvalidationQueue(executor);

    platform::AsioNetworkStack stack;
    auto listenQueue = executor.makeSerialQueue("com.lumaro.bench.display.listen");
    SessionListener sessions;
    if (!sessions.start(stack, *listenQueue, [&](platform::StreamConnectionPtr connection) {
            return world->makeSession(std::move(connection));
        })) {
        state.SkipWithError("the loopback listener did not open");
        executor.stopMain();
        mainThread.join();
        return;
    }

    // A still screen gives keep-alive frames only: the key frame and a few after it.
    const int framesPerSession = 3;
    int sessionsRun = 0;
    // One session: the tablet asks for its panel, reads its first video frames and hangs up.
    // An empty answer once the session has ended and been let go, else what went wrong.
    const auto runSession = [&]() -> std::string {
        auto tablet = DisplayTestPeer::connect(sessions.port());
        if (!tablet || !sessions.waitStarted(sessionsRun + 1)) return "the tablet did not connect";
        sessionsRun += 1;
        if (!tablet->send(DisplayControl::hello(false)) || !tablet->send(DisplayControl::start(2732, 2048, 30))) {
            return "the tablet could not ask for the stream";
        }
        int frames = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (frames < framesPerSession && std::chrono::steady_clock::now() < deadline) {
            const auto frame = tablet->receive(1.0);
            if (frame && frame->channel == DisplayWire::Channel::video) frames += 1;
        }
        tablet->close();
        tablet.reset();
        if (frames < framesPerSession) return "the stream gave " + std::to_string(frames) + " video frames in 30 s";
        if (!sessions.waitGone(sessionsRun)) return "the session did not end within 10 s of the hang-up";
        // The encoder's teardown and the capture's stop run on queues of their own.
        drain(*invalidation);
        drain(executor.mainQueue());
        return {};
    };

    struct Kind {
        const char* label;
        DisplayCaptureMode mode;
    };
    const Kind kinds[] = {{"extended", DisplayCaptureMode::virtual_}, {"mirrored", DisplayCaptureMode::mirror}};
    for (auto _ : state) {
        for (const auto& kind : kinds) {
            DisplayCaptureMode::set(settings, kind.mode);
            const double before = residentMiB();
            const HeapView heapBefore = heapView();
            std::vector<double> after;
            std::vector<double> heapAfterEach;  // in use, KiB
            int stillHeld = 0;
            for (int i = 0; i < perKind; ++i) {
                if (const auto failure = runSession(); !failure.empty()) {
                    state.SkipWithError(
                        (std::string(kind.label) + " session " + std::to_string(i + 1) + ": " + failure).c_str());
                    break;
                }
                // A task still on its way out may hold the last frame for a moment: wait until the
                // heap in use is back near where it was (a frame is 8 MiB and more), at most 5 s.
                const auto settleBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (heapView().inUseMiB > heapBefore.inUseMiB + 4) {
                    if (std::chrono::steady_clock::now() > settleBy) {
                        stillHeld += 1;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                after.push_back(residentMiB());
                heapAfterEach.push_back(heapView().inUseMiB * 1024);
            }
            if (after.size() < 2) break;
            const HeapView heapAfter = heapView();
            const double perSession = (after.back() - after.front()) / static_cast<double>(after.size() - 1);
            std::printf("%s sessions: resident %.1f MiB before, %.1f after the first, %.1f after %zu\n", kind.label,
                        before, after.front(), after.back(), after.size());
            std::printf("  growth per session after the first: %.3f MiB (aim < 0.5 MiB: %.2f of it)\n", perSession,
                        perSession / 0.5);
            std::printf("  malloc: in use %.1f -> %.1f MiB, free in arenas %.1f -> %.1f MiB, mapped %.1f -> %.1f MiB\n",
                        heapBefore.inUseMiB, heapAfter.inUseMiB, heapBefore.freeHeldMiB, heapAfter.freeHeldMiB,
                        heapBefore.mappedMiB, heapAfter.mappedMiB);
            // After a warm-up of a tenth of the sessions (the encoder's and the X connections'
            // first buffers, the shared pools' first entries), what each session keeps.
            const auto warm = static_cast<long>(after.size() / 10);
            const std::vector<double> heapRest(heapAfterEach.begin() + warm, heapAfterEach.end());
            std::vector<double> residentRest;
            for (auto it = after.begin() + warm; it != after.end(); ++it) residentRest.push_back(*it * 1024);
            const double heapPerSession = slope(heapRest);
            const double residentPerSession = slope(residentRest);
            std::printf(
                "  after %ld sessions of warm-up, kept per session: heap in use %.2f KiB, resident %.2f KiB "
                "(aim < 1 KiB)\n",
                warm, heapPerSession, residentPerSession);
            std::printf("  sessions whose frames were still held 5 s after their end: %d\n", stillHeld);
            std::printf("  resident after each session:");
            for (const double v : after) std::printf(" %.1f", v);
            std::printf("\n");
            state.counters[std::string(kind.label) + "FirstSessionMiB"] = after.front() - before;
            state.counters[std::string(kind.label) + "GrowthPerSessionMiB"] = perSession;
            state.counters[std::string(kind.label) + "HeapFreeHeldMiB"] = heapAfter.freeHeldMiB;
            state.counters[std::string(kind.label) + "FramesStillHeld"] = stillHeld;
            state.counters[std::string(kind.label) + "HeapKiBPerSessionAfterWarmup"] = heapPerSession;
            state.counters[std::string(kind.label) + "ResidentKiBPerSessionAfterWarmup"] = residentPerSession;
        }
    }
    sessions.stop();
    outputs->switchOffAll();
    MacScreenCapturer::setPermissionBackend(nullptr);
    DisplayInputContext::resetForTesting();
    executor.stopMain();
    mainThread.join();
}

BENCHMARK(BM_EndedDisplaySessionsKeepNoMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
