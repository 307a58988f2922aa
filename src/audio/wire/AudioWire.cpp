/*
 * Turns audio formats and PCM blocks into length-prefixed frames, and cuts a received byte stream
 * back into such frames. The builders and the accumulator rely on the same big-endian layout and
 * header size, so a change to one side has to be made on the other. The accumulator looks at
 * length and type only; decoding a payload is a separate step in the parse functions.
 */
#include "audio/wire/AudioWire.h"

namespace AudioWire {
namespace {

void putU32(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void putU64(Bytes& out, uint64_t v) {
    putU32(out, static_cast<uint32_t>(v >> 32));
    putU32(out, static_cast<uint32_t>(v));
}

uint32_t readU32(const uint8_t* p) {
    // Each byte is widened first: shifted as a plain int, a top byte of 0x80 or more would reach
    // the sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint64_t readU64(const uint8_t* p) { return (uint64_t{readU32(p)} << 32) | readU32(p + 4); }

}  // namespace

std::optional<Frame> frameFromRaw(uint8_t raw) {
    switch (raw) {
        case 0:
            return Frame::format;
        case 1:
            return Frame::pcm;
        default:
            return std::nullopt;
    }
}

Bytes frame(Frame type, const uint8_t* payload, size_t size) {
    Bytes out;
    out.reserve(headerSize + size);
    putU32(out, static_cast<uint32_t>(size));
    out.push_back(static_cast<uint8_t>(type));
    if (size > 0) out.insert(out.end(), payload, payload + size);
    return out;
}

Bytes formatPayload(uint32_t sampleRate, uint8_t channels, uint8_t bitsPerSample) {
    Bytes out;
    out.reserve(6);
    putU32(out, sampleRate);
    out.push_back(channels);
    out.push_back(bitsPerSample);
    return out;
}

std::optional<Format> parseFormatPayload(const uint8_t* payload, size_t size) {
    if (size < 6) return std::nullopt;
    return Format{readU32(payload), payload[4], payload[5]};
}

Bytes pcmPayload(const uint8_t* pcm, size_t size, uint64_t seq) {
    Bytes out;
    out.reserve(8 + size);
    putU64(out, seq);
    if (size > 0) out.insert(out.end(), pcm, pcm + size);
    return out;
}

std::optional<Pcm> parsePCMPayload(const uint8_t* payload, size_t size) {
    if (size < 8) return std::nullopt;
    return Pcm{Bytes(payload + 8, payload + size), readU64(payload)};
}

Bytes pcmFrame(const uint8_t* pcm, size_t size, uint64_t seq) {
    Bytes out;
    out.reserve(headerSize + 8 + size);
    // The length covers the sequence number as well as the samples: 4 bytes of PCM give a length
    // of 12 and 17 bytes in all. The result must stay equal to frame() around pcmPayload().
    putU32(out, static_cast<uint32_t>(8 + size));
    out.push_back(static_cast<uint8_t>(Frame::pcm));
    putU64(out, seq);
    if (size > 0) out.insert(out.end(), pcm, pcm + size);
    return out;
}

}  // namespace AudioWire

std::vector<AudioFrameAccumulator::Cut> AudioFrameAccumulator::ingest(const uint8_t* bytes, size_t size) {
    std::vector<Cut> result;
    if (size > 0) storage_.insert(storage_.end(), bytes, bytes + size);
    while (storage_.size() - head_ >= AudioWire::headerSize) {
        const uint8_t* p = storage_.data() + head_;
        const uint32_t length = AudioWire::readU32(p);
        if (length > AudioWire::maxPayload) {
            // After a bad length the next frame boundary is unknown, so nothing left in the buffer
            // can be used.
            reset();
            return result;
        }
        // The header stays unconsumed, so the next call reads it again together with the bytes
        // that have arrived since.
        if (storage_.size() - head_ < size_t{length} + AudioWire::headerSize) break;
        const uint8_t type = p[4];
        if (auto frame = AudioWire::frameFromRaw(type)) {
            result.emplace_back(*frame,
                                AudioWire::Bytes(p + AudioWire::headerSize, p + AudioWire::headerSize + length));
        }
        // Runs for unknown types too; otherwise the loop would read the same header forever.
        head_ += size_t{length} + AudioWire::headerSize;
    }
    // Compact once the consumed part dominates, so a long stream does not move its tail per frame.
    if (head_ == storage_.size()) {
        storage_.clear();
        head_ = 0;
    } else if (head_ > 0 && head_ >= storage_.size() / 2) {
        // With 20 bytes held and 17 consumed, the last 3 move to the front.
        storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    return result;
}

void AudioFrameAccumulator::reset() {
    storage_.clear();
    head_ = 0;
}
