// Feeds arbitrary bytes to a reassembler in pieces of a size the input chooses, and decodes
// the whole input as one frame. Nothing may crash, and a message that decodes must be a
// fixed point of the codec: its frame re-read and re-written gives the same bytes. The input
// is also read as a gesture tap's target text, whose key and shortcut forms must read back
// from their own encoding.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "core/log/LumaroGestureLog.h"
#include "core/protocol/GestureTapTarget.h"
#include "core/protocol/MessageAccumulator.h"
#include "core/protocol/MessageCodec.h"
#include "platform/Clock.h"
#include "platform/sim/VirtualExecutor.h"

namespace {

void checkFixedPoint(const LumaroMessage& message) {
    const Bytes once = MessageCodec::encode(message);
    const auto back = MessageCodec::decode(once);
    // A record the JSON writer refuses (a number that overflowed to infinity on reading)
    // leaves its block out, so that frame may legitimately not read back.
    if (!back) return;
    if (MessageCodec::encode(*back) != once) std::abort();
    if (back->kind() != message.kind()) std::abort();
}

void checkTarget(std::string_view text) {
    const GestureTapTarget target = GestureTapTarget::parse(text);
    if (const auto* key = target.key()) {
        if (GestureTapTarget::parse(GestureTapTarget::encodeKey(key->code, key->flags)) != target) {
            std::abort();
        }
    } else if (const auto* shortcut = target.shortcut()) {
        if (GestureTapTarget::parse(GestureTapTarget::encodeShortcut(shortcut->name)) != target) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Dropped frames may log; keep that inside a scratch home.
    static platform::TestClock clock;
    static platform::VirtualExecutor executor{clock};
    std::string home = (std::filesystem::temp_directory_path() / "lumaro-fuzz-XXXXXX").string();
    if (::mkdtemp(home.data())) {
        LumaroGestureLog::resetForTesting({home, false, &clock, &executor, [](std::string_view) {}});
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const std::span<const uint8_t> rest(data + 1, size - 1);

    // The input as one frame.
    if (auto message = MessageCodec::decode(rest)) {
        checkFixedPoint(*message);
        if (const auto* tap = message->as<GestureTap>()) checkTarget(tap->target);
    }
    checkTarget(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));

    // The input as a stream, in pieces of 1 to 64 bytes; sometimes with the small cap that a
    // link uses before its peer is trusted.
    MessageAccumulator accumulator;
    if (control & 0x80) accumulator.setMaxFrameLength(64 * 1024);
    bool refused = false;
    accumulator.setOversizeHandler([&](uint64_t) { refused = true; });
    const size_t piece = (control & 0x3F) + 1;
    for (size_t at = 0; at < rest.size(); at += piece) {
        // The frames themselves were checked above or by their own input; here the cutting is.
        accumulator.ingest(rest.subspan(at, std::min(piece, rest.size() - at)));
    }
    if (refused != accumulator.hasRefusedFrame()) std::abort();
    // A refused link stays shut.
    static const uint8_t ping[] = {0, 0, 0, 5, 16, 0, 0, 0, 1};
    if (refused && !accumulator.ingest(ping).empty()) std::abort();
    return 0;
}
