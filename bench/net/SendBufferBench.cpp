// What a control link's waiting frames cost the process, over real loopback TCP through the
// real network stack to a tablet that never reads (4 KiB buffers on both ends, so nearly all of
// it waits in the process): resident bytes per queued payload byte for 9-byte pongs, 1 KiB and
// 64 KiB frames, each against its aim (2 for small frames), then how long closing the link with
// that queue takes and how much of the memory stays taken once it is closed. Under the address
// sanitizer run it with ASAN_OPTIONS=quarantine_size_mb=0, or the freed blocks wait in its
// quarantine and count as kept.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/protocol/MessageCodec.h"
#include "net/TCPConnection.h"
#include "platform/PixelBuffer.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "support/ResidentMemory.h"
#include "support/TabletTestPeer.h"

namespace {

using M = LumaroMessage;
using Clock = std::chrono::steady_clock;

constexpr double kSmallFrameAim = 2.0;
constexpr size_t kQueuedPayload = 16u << 20;
constexpr int kSocketBuffer = 4096;

using lumaro::test::residentBytes;

// Resident size once it has stopped moving (or after 3 s): the stack takes posted sends on its
// own thread.
double settledResidentBytes() {
    double last = residentBytes();
    const auto until = Clock::now() + std::chrono::seconds(3);
    for (int still = 0; still < 3 && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double now = residentBytes();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    return last;
}

// One message whose frame is `bytes` long: a pong for 9, an icon otherwise.
LumaroMessage frameOf(size_t bytes) {
    if (bytes == 9) return M::pong(1);
    const size_t overhead = MessageCodec::encode(M::appIcon("x", {})).size();
    return M::appIcon("x", platform::Bytes(bytes - overhead, 0x5A));
}

struct NonReadingTablet {
    platform::AsioExecutor executor{2};
    platform::AsioNetworkStack network;
    platform::QueuePtr acceptQueue = executor.makeSerialQueue("bench.accept");
    platform::StreamListenerPtr listener;
    std::unique_ptr<TabletTestPeer> tablet;
    std::shared_ptr<TCPConnection> link;

    std::mutex mutex;
    std::condition_variable changed;
    platform::StreamConnectionPtr accepted;
    bool ready = false;
    bool cancelled = false;

    NonReadingTablet() {
        listener = network.makeTcpListener({}, 0, nullptr);
        listener->setNewConnectionHandler([this](platform::StreamConnectionPtr connection) {
            std::lock_guard lock(mutex);
            accepted = std::move(connection);
            changed.notify_all();
        });
        listener->start(*acceptQueue);
        while (!listener->port()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        tablet = TabletTestPeer::connect(*listener->port(), 5.0, {}, kSocketBuffer);
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return accepted != nullptr; });
        const int fd = platform::nativeSocketOf(*accepted);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
        link = TCPConnection::make(accepted, executor);
        lock.unlock();
        // A proven tablet's bound, as the hub sets it: 16 MiB of payload queued stays under it.
        link->setMaxUnsentBytes(TCPConnection::kProvenUnsentLimit);
        link->setOnStateChange([this](platform::ConnectionState state, std::error_code) {
            std::lock_guard lock(mutex);
            ready = ready || state == platform::ConnectionState::ready;
            cancelled = cancelled || state == platform::ConnectionState::cancelled;
            changed.notify_all();
        });
        link->start();
        lock.lock();
        changed.wait(lock, [this] { return ready; });
    }
    ~NonReadingTablet() {
        if (link) link->cancel();
        link.reset();
        listener->cancel();
    }

    void waitForCancelled() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return cancelled; });
    }
};

struct Figures {
    double perByte = 0;
    double payloadMiB = 0;
    double closeMs = 0;
    double keptMiB = 0;
};

Figures measure(size_t frameBytes) {
    const LumaroMessage message = frameOf(frameBytes);
    const size_t frames = kQueuedPayload / frameBytes;
    NonReadingTablet tablet;
    platform::returnFreedMemory();
    const double before = settledResidentBytes();
    for (size_t i = 0; i < frames; ++i) tablet.link->send(message);
    const double queued = settledResidentBytes();

    const auto closeFrom = Clock::now();
    tablet.link->cancel();
    tablet.waitForCancelled();
    // Everything the close put on the link's queue has run.
    tablet.link->queue()->sync([] {});
    const double closeMs = std::chrono::duration<double, std::milli>(Clock::now() - closeFrom).count();
    tablet.link.reset();
    const double after = settledResidentBytes();

    const double payload = static_cast<double>(frames * frameBytes);
    return {(queued - before) / payload, payload / (1 << 20), closeMs, (after - before) / (1 << 20)};
}

// Each size in a process of its own, so one run's freed memory is not the next one's room.
std::optional<Figures> measureApart(size_t frameBytes) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const Figures figures = measure(frameBytes);
        const bool wrote = ::write(fds[1], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
        ::_exit(wrote ? 0 : 1);
    }
    ::close(fds[1]);
    Figures figures;
    const bool read = child > 0 && ::read(fds[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    ::close(fds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    if (!read) return std::nullopt;
    return figures;
}

void BM_QueuedFrameCost(benchmark::State& state) {
    const auto frameBytes = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        const auto figures = measureApart(frameBytes);
        if (!figures) {
            state.SkipWithError("the measuring process did not report");
            return;
        }
        state.counters["residentPerPayloadByte"] = figures->perByte;
        if (frameBytes < 4096) state.counters["perByteToAim"] = figures->perByte / kSmallFrameAim;
        state.counters["queuedPayloadMiB"] = figures->payloadMiB;
        state.counters["closeMs"] = figures->closeMs;
        state.counters["keptAfterCloseMiB"] = figures->keptMiB;
    }
}

BENCHMARK(BM_QueuedFrameCost)
    ->Arg(9)
    ->Arg(1024)
    ->Arg(64 * 1024)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
