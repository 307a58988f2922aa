// Reads arbitrary tablet bytes as the audio channel does: cut by the accumulator in pieces of a
// size the input chooses, each frame parsed as format or PCM. Nothing may crash, the buffer
// never holds more than one largest frame, and a parsed PCM frame rebuilds to its own bytes.
// Every frame then goes to the microphone playback as the forwarder hands it on, with a render
// pull after each: the ring never holds more than its capacity and renders stay finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "audio/MacMicMonitor.h"
#include "audio/wire/AudioWire.h"
#include "platform/sim/SimSystemAudio.h"
#include "platform/sim/VirtualExecutor.h"

namespace {

struct Mic {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::SimSystemAudio audio;
    std::shared_ptr<MacMicMonitor> monitor = MacMicMonitor::make({executor.mainQueue(), audio});
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64;
    AudioFrameAccumulator acc;
    Mic mic;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        for (const auto& [type, payload] : acc.ingest(data + at, n)) {
            if (payload.size() > AudioWire::maxPayload) std::abort();
            if (type == AudioWire::Frame::format) {
                auto f = AudioWire::parseFormatPayload(payload);
                if (f.has_value() != (payload.size() >= 6)) std::abort();
                if (f) mic.monitor->handleFormat(f->sampleRate, f->channels);
            } else if (auto p = AudioWire::parsePCMPayload(payload)) {
                if (AudioWire::pcmPayload(p->pcm, p->seq) != payload) std::abort();
                mic.monitor->handlePCM(p->pcm, p->seq);
            } else if (payload.size() >= 8) {
                std::abort();
            }
            mic.executor.runUntilIdle();
            const auto s = mic.monitor->snapshotForTesting();
            if (s.filled > s.capacityFrames || s.ringSize != s.capacityFrames * static_cast<size_t>(s.channels)) {
                std::abort();
            }
            for (float v : mic.audio.render(1 + payload.size() % 700)) {
                if (!std::isfinite(v) || v < -1.0f || v > 1.0f) std::abort();
            }
        }
        if (acc.buffered() > AudioWire::maxPayload + AudioWire::headerSize + 64) std::abort();
    }
    return 0;
}
