// The spectrum's cost per frame: one 2,048-point windowed real transform, 24 band averages and
// the envelopes, thirty times a second; and the capture thread's mono mix of a 512-frame buffer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/AudioSpectrumTap.h"
#include "platform/Clock.h"
#include "platform/sim/SimSystemAudio.h"
#include "platform/sim/VirtualExecutor.h"

namespace {

void BM_SpectrumFrame(benchmark::State& state) {
    SpectrumAnalysis analysis;
    std::array<float, SpectrumAnalysis::windowSize> samples{};
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000));
    }
    double now = 1.0;
    for (auto _ : state) {
        auto frame = analysis.frame(analysis.bandValues(samples, 48000), now += 0.033);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_SpectrumFrame);

void BM_SpectrumCapture512(benchmark::State& state) {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::SimSystemAudio audio;
    auto tap = AudioSpectrumTap::make({clock, executor.makeSerialQueue(AudioSpectrumTap::queueLabel), audio});
    std::vector<float> left(512, 0.25f), right(512, -0.25f);
    const platform::SystemAudioBuffer buffers[2] = {{left.data(), left.size() * 4, 1},
                                                    {right.data(), right.size() * 4, 1}};
    for (auto _ : state) tap->capture(buffers, 2);
}
BENCHMARK(BM_SpectrumCapture512);

}  // namespace
