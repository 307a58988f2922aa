// The forwarder's two speed targets: a captured block reaches the tablet's socket in well under
// 1 ms, and a second of 48 kHz stereo costs under 10 ms of CPU from capture callback to send.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "audio/MacAudioForwarder.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/SimInterfaceLister.h"
#include "platform/sim/SimSystemAudio.h"
#include "platform/sim/SimWifiInterfaces.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/AudioTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"

namespace {

// The simulated machine around the forwarder. Each benchmark declares it before the forwarder, so
// it outlives the forwarder, and keeps hold of it to play blocks into `audio`, which is where the
// capture starts.
struct Parts {
    platform::SimInterfaceLister interfaces;
    platform::SimWifiInterfaces wifi;
    platform::MemorySettings settings;
    platform::SimSystemAudio audio;

    // Fills the interface list before handing it over, then builds the environment from the
    // caller's clock, queue and network. The same parts therefore serve both the real sockets and
    // the in-memory ones; `port` is told where the forwarder listens.
    MacAudioForwarder::Environment environment(platform::Clock& clock, platform::QueuePtr queue,
                                               platform::NetworkStack& network, std::function<void(uint16_t)> port) {
        interfaces.list = {{"eth0", "127.0.0.1", true, true, true, false}};
        return {
            .clock = clock,
            .queue = std::move(queue),
            .network = network,
            .interfaces = interfaces,
            .wifi = wifi,
            .settings = settings,
            .systemAudio = audio,
            .dialer = {[] {}, [] {}, [](auto) {}},
            .sendToPeer =
                [port](const LumaroMessage& m) {
                    // Port 0 is not passed on, because the latency benchmark takes 0 to mean that
                    // no port has been announced yet.
                    if (auto* a = m.as<ChannelAnnouncement>(); a && a->port) port(a->port);
                },
            .trustedPeerAddresses =
                [] {
                    return std::vector<std::string>{"127.0.0.1", "192.168.1.10"};
                },
            .isUSBPresent = [] { return false; },
            .startPresenceMonitor = [] {},
            .displayTransportIsWifi = [] { return false; },
            .volume = [] { return std::optional<VolumeState>{}; },
            .micMonitor = nullptr,
        };
    }
};

// Adds 1 for a pcm frame and 0 for another kind, so frames of other kinds in the stream cannot end
// a wait for audio early.
size_t pcmFrames(const std::vector<AudioFrameAccumulator::Cut>& frames) {
    size_t n = 0;
    for (const auto& f : frames) n += f.first == AudioWire::Frame::pcm;
    return n;
}

// From the capture callback to the bytes read by the tablet on a loopback socket, with the
// real executor and sockets.
void BM_CaptureToSocketLatency(benchmark::State& state) {
    TempHome home;
    platform::AsioExecutor executor{2};
    TestGestureLog gestureLog{home.path(), platform::RealClock::shared(), executor};
    platform::AsioNetworkStack network;
    Parts parts;
    std::atomic<uint16_t> port{0};
    auto forwarder = MacAudioForwarder::make(parts.environment(platform::RealClock::shared(),
                                                               executor.makeSerialQueue(MacAudioForwarder::queueLabel),
                                                               network, [&](uint16_t p) { port = p; }));
    forwarder->setEnabled(true);
    while (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    AudioTestPeer peer;
    peer.connect("127.0.0.1", port);
    while (!parts.audio.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::vector<float> block(512 * 2, 0.25f);
    // One block goes through before the timing starts, so first-use costs stay out of the samples.
    // That is why `expected` starts at 1.
    parts.audio.playInterleaved(block);
    peer.waitFor([](const auto& f) { return pcmFrames(f) >= 1; });
    size_t expected = 1;
    for (auto _ : state) {
        // The count is a running total: the first timed pass waits for 2 pcm frames, the 2,000th
        // for 2,001. The next block is played after the last one has arrived, so this times one
        // block's trip, not throughput.
        ++expected;
        parts.audio.playInterleaved(block);
        peer.waitFor([&](const auto& f) { return pcmFrames(f) >= expected; });
    }
    forwarder->setEnabled(false);
    peer.close();
}
// Wall time is what counts here, since this thread mostly waits while the executor and the peer
// work.
BENCHMARK(BM_CaptureToSocketLatency)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// One second of 48 kHz stereo (94 blocks of 512 frames) through conversion, loudness, gain,
// framing and the send, on a virtual queue and an in-memory connection.
void BM_CpuPerSecondOfAudio(benchmark::State& state) {
    TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    TestGestureLog gestureLog{home.path(), clock, executor};
    platform::MemoryNetworkStack network;
    Parts parts;
    auto forwarder = MacAudioForwarder::make(
        parts.environment(clock, executor.makeSerialQueue(MacAudioForwarder::queueLabel), network, [](uint16_t) {}));
    forwarder->setEnabled(true);
    executor.runUntilIdle();
    auto tablet = network.connect("192.168.1.10");
    executor.runUntilIdle();
    // Moves the test clock past the arming delay without a real wait, before the first block is
    // played.
    executor.advance(MacAudioForwarder::armDelay);
    std::vector<float> block(512 * 2);
    for (size_t i = 0; i < block.size(); ++i) block[i] = 0.5f * static_cast<float>((i % 97)) / 97.0f;
    for (auto _ : state) {
        // 94 × 512 is 48,128 frames, just over one second at 48 kHz. The queue is run until idle
        // after each block, so blocks do not pile up.
        for (int b = 0; b < 94; ++b) {
            parts.audio.playInterleaved(block);
            executor.runUntilIdle();
        }
        benchmark::DoNotOptimize(tablet->takeReceived());
    }
}
BENCHMARK(BM_CpuPerSecondOfAudio)->Unit(benchmark::kMillisecond);

}  // namespace
