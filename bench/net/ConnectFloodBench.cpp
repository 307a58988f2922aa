// A connect flood from 1,000 loopback addresses, each redialling silently as fast as one process
// can, against the hub on the real executor and network while its paired tablet pings it every
// 50 ms. The counters give what the app pays during the flood (its threads and open descriptors
// at their peak, and their growth, and how far its address space grew), the main queue's longest gap, the tablet's
// longest and median ping round trip and the pongs that never came within 2 s, how long after the flood's end a fresh
// dial of the tablet is served, and the dials a second the strangers made.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "net/FloodedLoopbackHub.h"
#include "support/ConnectFlood.h"
#include "support/MainQueueGaps.h"
#include "support/ResidentMemory.h"

namespace {

using Clock = std::chrono::steady_clock;
using lumaro::test::FloodedLoopbackHub;

FloodedLoopbackHub& world() {
    static auto* w = new FloodedLoopbackHub();  // torn down with the process
    return *w;
}

void BM_ConnectFloodFromAThousandAddresses(benchmark::State& state) {
    auto& w = world();
    const double seconds = static_cast<double>(state.range(0));
    double threadsPeak = 0, threadsGrowth = 0, fdsPeak = 0, fdsGrowth = 0, gap = 0, pingMax = 0, pingMedian = 0;
    double lost = 0, servedAfter = 0, dialRate = 0, logRate = 0, addressSpaceGrowth = 0;
    for (auto _ : state) {
        auto tablet = w.servedTablet(30.0);
        if (!tablet) {
            state.SkipWithError("the tablet was not served before the flood");
            return;
        }
        const size_t threadsBefore = lumaro::test::threadCount();
        const size_t fdsBefore = openDescriptorCount();
        size_t threads = threadsBefore, fds = fdsBefore;
        const double addressSpaceBefore = lumaro::test::addressSpaceMiB();
        double addressSpace = addressSpaceBefore;
        std::vector<double> trips;
        const uint64_t logBefore = w.logBytes;
        lumaro::test::MainQueueGaps gaps(w.executor.mainQueue());
        auto flood = lumaro::test::ConnectFlood::start(w.port, lumaro::test::loopbackAddresses(1000));
        if (!flood) {
            state.SkipWithError("no flood");
            return;
        }
        const auto start = Clock::now();
        const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        uint32_t sequence = 1;
        while (Clock::now() < until) {
            const auto trip = FloodedLoopbackHub::pingRoundTrip(*tablet, sequence++, 2.0);
            trips.push_back(trip.value_or(2.0));
            if (!trip) ++lost;
            threads = std::max(threads, lumaro::test::threadCount());
            fds = std::max(fds, openDescriptorCount());
            addressSpace = std::max(addressSpace, lumaro::test::addressSpaceMiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const uint64_t dials = flood->stop();
        const auto ended = Clock::now();
        gap = std::max(gap, gaps.longest());
        tablet->close();
        tablet.reset();
        while (!w.primaryIsFree() && Clock::now() - ended < std::chrono::seconds(60)) std::this_thread::yield();
        auto again = w.servedTablet(60.0);
        servedAfter = again ? std::chrono::duration<double>(Clock::now() - ended).count() : 60.0;
        std::sort(trips.begin(), trips.end());
        pingMax = trips.empty() ? 0 : trips.back();
        pingMedian = trips.empty() ? 0 : trips[trips.size() / 2];
        threadsPeak = static_cast<double>(threads);
        threadsGrowth = static_cast<double>(threads - threadsBefore);
        fdsPeak = static_cast<double>(fds);
        fdsGrowth = static_cast<double>(fds - fdsBefore);
        addressSpaceGrowth = addressSpace - addressSpaceBefore;
        dialRate = static_cast<double>(dials) / elapsed;
        logRate = static_cast<double>(w.logBytes - logBefore) / elapsed;
    }
    state.counters["threadsPeak"] = threadsPeak;
    state.counters["threadsGrowth"] = threadsGrowth;
    state.counters["fdsPeak"] = fdsPeak;
    state.counters["fdsGrowth"] = fdsGrowth;
    state.counters["addressSpaceGrowthMiB"] = addressSpaceGrowth;
    state.counters["mainQueueLongestGapMs"] = gap * 1000;
    state.counters["tabletPingMaxMs"] = pingMax * 1000;
    state.counters["tabletPingMedianMs"] = pingMedian * 1000;
    state.counters["pongsLost"] = lost;
    state.counters["servedAfterFloodMs"] = servedAfter * 1000;
    state.counters["dialsPerSecond"] = dialRate;
    state.counters["logBytesPerSecond"] = logRate;
}

}  // namespace

BENCHMARK(BM_ConnectFloodFromAThousandAddresses)
    ->ArgNames({"seconds"})
    ->Arg(10)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
