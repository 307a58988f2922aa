// The capture callback's cost per block, and what it allocates: nothing. The capture thread is
// this benchmark's thread; the pump's queue is a real serial queue, so a wake-up is what the app
// does on each block. A counting allocator counts every allocation made on the capture thread
// while a block is handed over.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "audio/CapturePump.h"
#include "platform/linux/AsioExecutor.h"

namespace {

thread_local bool countingHere = false;
std::atomic<uint64_t> countedAllocations{0};

void* allocate(std::size_t size) {
    if (countingHere) countedAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// 512 stereo frames at a time, as the system hands them, interleaved in one buffer.
void BM_CaptureCallbackPerBlock(benchmark::State& state) {
    platform::AsioExecutor executor{1};
    std::atomic<uint64_t> delivered{0};
    auto pump = CapturePump::make(executor.makeSerialQueue("com.lumaro.audio.bench"),
                                  [&](std::vector<uint8_t>, size_t) { delivered.fetch_add(1); });
    pump->open();
    const std::vector<float> samples(512 * 2, 0.25f);
    const platform::SystemAudioBuffer buffer{samples.data(), samples.size() * sizeof(float), 2};
    const auto handler = pump->handler();

    uint64_t blocks = 0;
    const uint64_t before = countedAllocations.load();
    for (auto _ : state) {
        countingHere = true;
        handler(&buffer, 1);
        countingHere = false;
        ++blocks;
        // Real time between blocks lets the queue drain, as 10 ms of audio would.
        state.PauseTiming();
        const uint64_t want = delivered.load() + 1;
        for (int spin = 0; spin < 100000 && delivered.load() < want && pump->busySlots() > 0; ++spin) {
            std::this_thread::yield();
        }
        state.ResumeTiming();
    }
    const uint64_t allocations = countedAllocations.load() - before;
    state.counters["allocations_per_block"] =
        benchmark::Counter(blocks ? static_cast<double>(allocations) / static_cast<double>(blocks) : 0.0);
    state.counters["blocks_delivered"] = benchmark::Counter(static_cast<double>(delivered.load()));
    pump->close();
    if (allocations != 0) state.SkipWithError("the capture thread allocated");
}
BENCHMARK(BM_CaptureCallbackPerBlock)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);

}  // namespace
