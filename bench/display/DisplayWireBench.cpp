// The display stream's hot paths: wrapping each encoded picture (a video payload, then its
// frame) and cutting the tablet's control input into frames, read as a connection reads it.
// Targets: 256 KiB pictures at 2 GB/s or more, 5 million control frames a second or more.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <span>
#include <vector>

#include "display/wire/DisplayControl.h"
#include "display/wire/DisplayFrameAccumulator.h"

namespace {

using DisplayWire::Bytes;

// Each iteration frees its buffers, and malloc would hand the top of the heap back to the
// system and fault it in again on the next one: on a virtual machine that charges a lot per
// fresh page this measured the page faults (about 80 MB/s), not our copies. A running session
// reuses its heap, so the benchmark keeps it too.
[[maybe_unused]] const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    return true;
}();

void BM_VideoPayloadThenFrame256KiB(benchmark::State& state) {
    const Bytes picture(256 * 1024, 0x5A);
    for (auto _ : state) {
        const Bytes payload = DisplayWire::videoPayload(picture, 789'000'000'123);
        Bytes framed = DisplayWire::frame(DisplayWire::Channel::video, payload);
        benchmark::DoNotOptimize(framed.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(picture.size()));
}
BENCHMARK(BM_VideoPayloadThenFrame256KiB);

// Pointer moves, touch drags and buttons framed back to back, handed over 64 KiB at a time.
Bytes controlStream(size_t& frames) {
    Bytes stream;
    frames = 0;
    while (stream.size() < 64 * 1024) {
        const DisplayControl message = frames % 3 == 0   ? DisplayControl::pointerMove(0.25f, 0.5f)
                                       : frames % 3 == 1 ? DisplayControl::touchDrag(2, 0.3f, 0.7f, 8)
                                                         : DisplayControl::button(0, true);
        const Bytes framed = DisplayWire::frame(DisplayWire::Channel::control, message.encode());
        if (stream.size() + framed.size() > 64 * 1024) break;
        stream.insert(stream.end(), framed.begin(), framed.end());
        ++frames;
    }
    return stream;
}

void BM_AccumulatorCutsControlFrames(benchmark::State& state) {
    size_t frames = 0;
    const Bytes stream = controlStream(frames);
    DisplayFrameAccumulator accumulator(64 * 1024);
    for (auto _ : state) {
        auto cut = accumulator.ingest(stream);
        benchmark::DoNotOptimize(cut.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frames));
}
BENCHMARK(BM_AccumulatorCutsControlFrames);

}  // namespace
