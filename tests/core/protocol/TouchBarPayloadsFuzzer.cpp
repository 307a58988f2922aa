// Feeds arbitrary bytes to both Touch Bar payload readers. Whatever decodes must survive a
// write and a second read unchanged, so the writer and the reader agree on every field.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/protocol/TouchBarPayloads.h"
#include "core/protocol/WireEncoding.h"

namespace {

bool writerKeepsAllTexts(const TouchBarState& s) {
    for (const std::string* text :
         {&s.cityName, &s.activeFocusMode, &s.playback.sourceBundleID, &s.playback.title, &s.playback.artist}) {
        if (text->size() > wire::kMaxStringBytes) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> payload(data, size);

    auto state = readTouchBarState(payload);
    if (state.ok() && writerKeepsAllTexts(*state)) {
        TouchBarState expected = *state;
        if (expected.forecast.size() > TouchBarPayloads::maxForecastDays) {
            expected.forecast.resize(TouchBarPayloads::maxForecastDays);
        }
        ByteWriter out;
        writeTouchBarState(*state, out);
        auto again = readTouchBarState(out.bytes());
        if (!again.ok() || !(*again == expected)) std::abort();
    }

    auto command = readTouchBarCommand(payload);
    if (command.ok()) {
        ByteWriter out;
        writeTouchBarCommand(*command, out);
        auto again = readTouchBarCommand(out.bytes());
        if (!again.ok() || !(*again == *command)) std::abort();
    }
    return 0;
}
