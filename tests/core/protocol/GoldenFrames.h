#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/ByteBuffer.h"
#include "core/protocol/LumaroMessage.h"

// Frames typed by hand from the wire layout, each with the message it carries. Never produced
// by our encoder: the codec tests check both directions against them, and the fuzzer's seed
// corpus and the benchmarks start from them.
namespace golden {

// "00 00 00 01 29" as bytes; blanks are ignored.
Bytes hex(std::string_view text);
Bytes ascii(std::string_view text);
Bytes concat(std::initializer_list<Bytes> parts);
// A frame of `kind` whose payload is one JSON block of the typed text; the length fields are
// counted from the text, the text itself is typed by hand.
Bytes jsonFrame(uint8_t kind, std::string_view json, const Bytes& after = {});

struct Frame {
    std::string name;
    LumaroMessage message;
    Bytes bytes;
};

// At least one frame for every case.
const std::vector<Frame>& frames();

}  // namespace golden
