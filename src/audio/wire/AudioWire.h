#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// The frames of the audio channel, the same in both directions: a big-endian 32-bit payload
// length, one type byte, the payload. The Mac sends its format and PCM; the tablet sends its
// microphone's format and PCM back on the same connection.
namespace AudioWire {

using Bytes = std::vector<uint8_t>;

enum class Frame : uint8_t { format = 0, pcm = 1 };

// Nothing for a type byte that names no frame.
std::optional<Frame> frameFromRaw(uint8_t raw);

// The largest payload a receiver accepts.
inline constexpr uint32_t maxPayload = 65'536;
inline constexpr size_t headerSize = 5;

struct Format {
    uint32_t sampleRate = 0;
    uint8_t channels = 0;
    uint8_t bitsPerSample = 0;
    bool operator==(const Format&) const = default;
};

struct Pcm {
    Bytes pcm;  // interleaved signed 16-bit little-endian samples
    uint64_t seq = 0;
    bool operator==(const Pcm&) const = default;
};

// The writer does not enforce `maxPayload`; the payload must fit the 32-bit length.
Bytes frame(Frame type, const uint8_t* payload, size_t size);
inline Bytes frame(Frame type, const Bytes& payload) { return frame(type, payload.data(), payload.size()); }

Bytes formatPayload(uint32_t sampleRate, uint8_t channels, uint8_t bitsPerSample);
// Reads the first 6 bytes; nothing when there are fewer.
std::optional<Format> parseFormatPayload(const uint8_t* payload, size_t size);
inline std::optional<Format> parseFormatPayload(const Bytes& payload) {
    return parseFormatPayload(payload.data(), payload.size());
}

Bytes pcmPayload(const uint8_t* pcm, size_t size, uint64_t seq);
inline Bytes pcmPayload(const Bytes& pcm, uint64_t seq) { return pcmPayload(pcm.data(), pcm.size(), seq); }
// The sequence number and a copy of the samples; nothing below 8 bytes.
std::optional<Pcm> parsePCMPayload(const uint8_t* payload, size_t size);
inline std::optional<Pcm> parsePCMPayload(const Bytes& payload) {
    return parsePCMPayload(payload.data(), payload.size());
}

// A whole PCM frame built in one buffer, so the send path copies the samples once.
Bytes pcmFrame(const uint8_t* pcm, size_t size, uint64_t seq);

}  // namespace AudioWire

// Cuts one direction of one connection into frames. No lock: its owner calls it from one queue.
class AudioFrameAccumulator {
public:
    using Cut = std::pair<AudioWire::Frame, AudioWire::Bytes>;

    // Appends the bytes and returns every frame now complete, in order. Frames of an unknown
    // type are consumed silently; a length above `maxPayload` empties the whole buffer (frames
    // already cut in this call are still returned) and the next bytes start a new header.
    std::vector<Cut> ingest(const uint8_t* bytes, size_t size);
    std::vector<Cut> ingest(const AudioWire::Bytes& bytes) { return ingest(bytes.data(), bytes.size()); }
    void reset();
    size_t buffered() const { return storage_.size() - head_; }

private:
    AudioWire::Bytes storage_;
    size_t head_ = 0;  // bytes before it are already consumed
};
