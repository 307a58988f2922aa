// Feeds the display stream's readers what a tablet could send. The first byte says how many
// piece lengths follow; the rest is a byte stream cut into pieces of those lengths (in turn)
// for the frame accumulator, which must give what one block gives. Every frame's payload, and
// the stream itself, then goes to each payload decoder; whatever decodes must write bytes that
// decode and write again to the same bytes (bytes, not values, so NaN floats compare).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "display/wire/DisplayControl.h"
#include "display/wire/DisplayFormatPayload.h"
#include "display/wire/DisplayFrameAccumulator.h"

namespace {

using DisplayWire::Bytes;

template <class Decode, class Encode>
void roundTrip(std::span<const uint8_t> payload, Decode decode, Encode encode) {
    const auto first = decode(payload);
    if (!first) return;
    const Bytes written = encode(*first);
    const auto again = decode(written);
    if (!again) std::abort();
    if (encode(*again) != written) std::abort();
}

void decodeAll(std::span<const uint8_t> payload) {
    roundTrip(payload, DisplayControl::decode, [](const DisplayControl& c) { return c.encode(); });
    roundTrip(payload, DisplayDownlink::decode, [](const DisplayDownlink& d) { return d.encode(); });
    roundTrip(payload, DisplayFormatPayload::decode, [](const DisplayFormatPayload::Decoded& f) {
        return DisplayFormatPayload::encode(f.codec, f.sps, f.pps, std::span<const uint8_t>(f.vps), f.captureMode);
    });
    roundTrip(payload, DisplayWire::parseVideoPayload, [](const DisplayWire::VideoPayload& v) {
        return DisplayWire::videoPayload(v.avcc, static_cast<int64_t>(v.encodedAtMs));
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t lengthCount = std::min<size_t>(data[0] % 8, size - 1);
    const std::span<const uint8_t> lengths(data + 1, lengthCount);
    const std::span<const uint8_t> stream(data + 1 + lengthCount, size - 1 - lengthCount);

    // A small cap, as the Mac's owners use, so that discards are reached too.
    uint64_t wholeDiscards = 0;
    DisplayFrameAccumulator whole(4096, [&](uint64_t) { ++wholeDiscards; });
    const auto expected = whole.ingest(stream);

    uint64_t pieceDiscards = 0;
    DisplayFrameAccumulator pieces(4096, [&](uint64_t) { ++pieceDiscards; });
    std::vector<DisplayFrameAccumulator::Frame> got;
    size_t at = 0;
    for (size_t i = 0; at < stream.size(); ++i) {
        const size_t want = lengths.empty() ? stream.size() : size_t{lengths[i % lengths.size()]} + 1;
        const size_t n = std::min(want, stream.size() - at);
        auto frames = pieces.ingest(stream.subspan(at, n));
        got.insert(got.end(), frames.begin(), frames.end());
        at += n;
        // After a discard the two readers go on from different places; stop there.
        if (pieceDiscards != 0) break;
    }
    // Both meet the same bad length at the same frame, having cut the same frames before it.
    if (got != expected || pieceDiscards != wholeDiscards) std::abort();
    if (wholeDiscards == 0 && pieces.bufferedBytes() != whole.bufferedBytes()) std::abort();

    for (const auto& frame : expected) {
        if (frame.payload.size() > 4096) std::abort();
        decodeAll(frame.payload);
    }
    decodeAll(stream);
    return 0;
}
