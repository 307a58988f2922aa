// Reads arbitrary tablet bytes as the audio channel does: cut by the accumulator in pieces of a
// size the input chooses, each frame parsed as format or PCM. Nothing may crash, the buffer
// never holds more than one largest frame, and a parsed PCM frame rebuilds to its own bytes.
#include <cstdint>
#include <cstdlib>

#include "audio/AudioWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64;
    AudioFrameAccumulator acc;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        for (const auto& [type, payload] : acc.ingest(data + at, n)) {
            if (payload.size() > AudioWire::maxPayload) std::abort();
            if (type == AudioWire::Frame::format) {
                auto f = AudioWire::parseFormatPayload(payload);
                if (f.has_value() != (payload.size() >= 6)) std::abort();
            } else if (auto p = AudioWire::parsePCMPayload(payload)) {
                if (AudioWire::pcmPayload(p->pcm, p->seq) != payload) std::abort();
            } else if (payload.size() >= 8) {
                std::abort();
            }
        }
        if (acc.buffered() > AudioWire::maxPayload + AudioWire::headerSize + 64) std::abort();
    }
    return 0;
}
