// 300 strangers, each from a loopback address of its own, dialling the hub over loopback TCP
// through its real listener, accept path, second slot and waiting room and its dispatcher on the
// real executor: each writes its greeting a byte every 0.2 s (or nothing at all) and dials again
// 0.1 s after it is closed. The counters give the main queue's longest gap against its aim
// (0.5 s), how far resident memory grew, the bytes a second the diagnostic log took, and the dials
// a second the strangers made.
//
// And the paired tablet's link dropped and dialled again 200 times after a warm-up of 20: each
// time served as the primary, a ping answered, the link closed by the tablet and let go by the
// hub. The counters give the heap in use (glibc's bytes in use) and resident memory kept per
// drop as the slope over the 200, and the heap kept per drop once the links' deadlines have
// passed (aim: under 1 KiB).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../app/BenchHeap.h"
#include "../app/BenchSlope.h"
#include "core/protocol/MessageCodec.h"
#include "net/FloodedLoopbackHub.h"
#include "support/MainQueueGaps.h"
#include "support/ResidentMemory.h"
#include "support/TabletIdentity.h"
#include "trust/PairingValues.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGapAimSeconds = 0.5;
constexpr int kStrangers = 300;

using lumaro::test::residentMiB;

using HubOnLoopback = lumaro::test::FloodedLoopbackHub;

HubOnLoopback& world() {
    static auto* w = new HubOnLoopback(false);  // torn down with the process
    return *w;
}

// One stranger's socket: dialled from its own address, a byte of the greeting every 0.2 s,
// dialled again once closed.
struct Dialer {
    std::string address;
    int fd = -1;
    size_t written = 0;
    Clock::time_point nextByte{};
    Clock::time_point redialAt{};  // a closed stranger dials again 0.1 s later

    bool dial(uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
            hangUp();
            return false;
        }
        written = 0;
        nextByte = Clock::now() + std::chrono::milliseconds(200);
        return true;
    }
    void hangUp() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        redialAt = Clock::now() + std::chrono::milliseconds(100);
    }
};

void BM_ThreeHundredStrangersRedialling(benchmark::State& state) {
    auto& w = world();
    const double seconds = static_cast<double>(state.range(0));
    const bool greets = state.range(1) != 0;  // else it says nothing until it is closed
    TabletIdentity who("C0000000-0000-4000-8000-000000000001", "慢吞吞的陌生人");
    const platform::Bytes greeting = MessageCodec::encode(LumaroMessage::identityHello(who.hello()));
    std::vector<Dialer> dialers(kStrangers);
    // Each run's strangers have addresses of their own: the hub is the same, and its waiting room
    // still remembers the last run's for a while.
    const int block = greets ? 1 : 3;
    for (int i = 0; i < kStrangers; ++i) {
        dialers[static_cast<size_t>(i)].address =
            "127.0." + std::to_string(block + i / 250) + "." + std::to_string(1 + i % 250);
    }
    double gap = 0, growth = 0, logRate = 0, dialRate = 0;
    for (auto _ : state) {
        const double before = residentMiB();
        double peak = before;
        const uint64_t logBefore = w.logBytes;
        uint64_t dials = 0;
        lumaro::test::MainQueueGaps gaps(w.executor.mainQueue());
        const auto start = Clock::now();
        const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        auto nextSample = start;
        std::vector<pollfd> polls(dialers.size());
        while (Clock::now() < until) {
            const auto now = Clock::now();
            for (size_t i = 0; i < dialers.size(); ++i) {
                auto& d = dialers[i];
                if (d.fd < 0 && now >= d.redialAt && d.dial(w.port)) ++dials;
                if (greets && d.fd >= 0 && now >= d.nextByte && d.written < greeting.size()) {
                    const ssize_t n = ::send(d.fd, &greeting[d.written], 1, MSG_NOSIGNAL);
                    if (n == 1) ++d.written;
                    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) d.hangUp();
                    d.nextByte = now + std::chrono::milliseconds(200);
                }
                polls[i] = {d.fd, POLLIN, 0};
            }
            ::poll(polls.data(), polls.size(), 20);
            for (size_t i = 0; i < dialers.size(); ++i) {
                if (polls[i].fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[4096];
                const ssize_t n = ::recv(polls[i].fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) dialers[i].hangUp();
            }
            if (Clock::now() >= nextSample) {
                peak = std::max(peak, residentMiB());
                nextSample = Clock::now() + std::chrono::milliseconds(100);
            }
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // What the dials queued on the main queue has run once a task queued now runs.
        w.executor.mainQueue().sync([] {});
        gap = std::max(gap, gaps.longest());
        growth = std::max(growth, peak - before);
        logRate = static_cast<double>(w.logBytes - logBefore) / elapsed;
        dialRate = static_cast<double>(dials) / elapsed;
        for (auto& d : dialers) d.hangUp();
    }
    state.counters["mainQueueLongestGapMs"] = gap * 1000;
    state.counters["gapToAim"] = gap / kGapAimSeconds;
    state.counters["residentGrowthMiB"] = growth;
    state.counters["logBytesPerSecond"] = logRate;
    state.counters["dialsPerSecond"] = dialRate;
}

// glibc's bytes in use, in KiB.
double heapInUseKiB() { return heapView().inUseMiB * 1024.0; }

void BM_PairedTabletDropsAndRedials(benchmark::State& state) {
    static auto* paired = new HubOnLoopback(true);  // torn down with the process
    auto& w = *paired;
    const int warmUp = 20;
    const auto drops = static_cast<int>(state.range(0));
    std::vector<double> heap, resident;
    for (auto _ : state) {
        for (int i = 0; i < warmUp + drops; ++i) {
            auto tablet = w.servedTablet(10.0);
            if (!tablet) {
                state.SkipWithError(("the tablet was not served on dial " + std::to_string(i + 1)).c_str());
                return;
            }
            if (!HubOnLoopback::pingRoundTrip(*tablet, static_cast<uint32_t>(i + 1), 5.0)) {
                state.SkipWithError(("no pong on dial " + std::to_string(i + 1)).c_str());
                return;
            }
            tablet.reset();
            const auto until = Clock::now() + std::chrono::seconds(10);
            while (!w.primaryIsFree()) {
                if (Clock::now() > until) {
                    state.SkipWithError(("the hub kept the dropped link " + std::to_string(i + 1)).c_str());
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // What the drop queued has run once a task queued now runs.
            w.executor.mainQueue().sync([] {});
            // The stand-in services' journal and the kept log lines are the bench's, not the hub's.
            w.fakes.journal.clear();
            {
                std::lock_guard lock(w.logLock);
                w.logLines.clear();
            }
            if (i < warmUp) continue;
            heap.push_back(heapInUseKiB());
            resident.push_back(residentMiB() * 1024);
        }
    }
    const double heapPerDrop = slope(heap);
    const double residentPerDrop = slope(resident);
    // Each link's greeting deadline waits out its time after the link has gone; the drops here
    // come far faster than a tablet redials, so they are let pass before what stays is read.
    std::this_thread::sleep_for(std::chrono::duration<double>(kHelloDeadline + 1.0));
    w.executor.mainQueue().sync([] {});
    const double keptPerDrop = (heapInUseKiB() - heap.front()) / static_cast<double>(drops);
    std::printf(
        "paired tablet, %d drops with redial after %d: heap in use %.1f -> %.1f KiB, %.3f KiB a drop; "
        "resident %.3f KiB a drop; once their deadlines passed, %.3f KiB kept a drop (aim < 1 KiB)\n",
        drops, warmUp, heap.front(), heap.back(), heapPerDrop, residentPerDrop, keptPerDrop);
    state.counters["heapKiBPerDrop"] = heapPerDrop;
    state.counters["residentKiBPerDrop"] = residentPerDrop;
    state.counters["heapKiBKeptPerDrop"] = keptPerDrop;
}

}  // namespace

BENCHMARK(BM_PairedTabletDropsAndRedials)
    ->ArgNames({"drops"})
    ->Arg(200)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK(BM_ThreeHundredStrangersRedialling)
    ->ArgNames({"seconds", "greets"})
    ->Args({20, 1})
    ->Args({20, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
