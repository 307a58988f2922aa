/*
 * Splits a byte stream into frames whatever the sizes of the reads. ingest() hands cut() either
 * the new bytes alone or the stored tail joined with them, and cut() reports how far whole frames
 * reached. Between calls storage_ holds just the unfinished rest, so it begins at a frame's
 * header.
 */
#include "display/wire/DisplayFrameAccumulator.h"

#include <algorithm>

DisplayFrameAccumulator::DisplayFrameAccumulator(uint64_t maxPayload, DiscardHandler onDiscard)
    : maxPayload_(std::min<uint64_t>(maxPayload, DisplayWire::maxPayload)), onDiscard_(std::move(onDiscard)) {}

std::optional<size_t> DisplayFrameAccumulator::cut(std::span<const uint8_t> bytes, std::vector<Frame>& out,
                                                   uint64_t& discarded) const {
    size_t at = 0;
    // `at` moves past a frame only when the whole of it is there, so the unsigned subtraction
    // cannot wrap.
    while (bytes.size() - at >= DisplayWire::headerLength) {
        const uint64_t n = DisplayWire::readUInt32(bytes, at);
        // Tested before waiting for the payload, so an overlong frame is given up once its header
        // is in. Frames cut before it stay in `out`.
        if (n > maxPayload_) {
            discarded = n;
            return std::nullopt;
        }
        if (bytes.size() - at - DisplayWire::headerLength < n) break;
        const uint8_t channel = bytes[at + 4];
        const auto* first = bytes.data() + at + DisplayWire::headerLength;
        if (const auto c = platform::fromRaw<DisplayWire::Channel>(channel)) {
            out.push_back({*c, DisplayWire::Bytes(first, first + n)});
        }
        // A frame on an unknown channel is stepped over too; n = 10 moves on by 15 bytes.
        at += DisplayWire::headerLength + static_cast<size_t>(n);
    }
    return at;
}

std::vector<DisplayFrameAccumulator::Frame> DisplayFrameAccumulator::ingest(std::span<const uint8_t> data) {
    std::vector<Frame> frames;
    uint64_t discarded = 0;
    if (storage_.empty()) {
        // Most reads end on a frame boundary: cut straight from the received bytes and keep
        // only the tail.
        const auto used = cut(data, frames, discarded);
        if (used) storage_.assign(data.begin() + static_cast<std::ptrdiff_t>(*used), data.end());
    } else {
        storage_.insert(storage_.end(), data.begin(), data.end());
        const auto used = cut(storage_, frames, discarded);
        if (used) {
            storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(*used));
        } else {
            storage_.clear();
        }
    }
    // Comes last, when storage_ is settled. A length above the cap is at least 1, so 0 can mean no
    // discard.
    if (discarded != 0 && onDiscard_) onDiscard_(discarded);
    return frames;
}

void DisplayFrameAccumulator::reset() { storage_.clear(); }
