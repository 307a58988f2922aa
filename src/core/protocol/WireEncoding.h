#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/ByteBuffer.h"
#include "core/protocol/LumaroError.h"

// The few encodings every payload is built from, shared by all the hand-laid layouts. Readers
// work on the payload alone (the bytes after the kind byte) and never read past its end.
namespace wire {

using Payload = std::span<const uint8_t>;

// A string list never holds more strings, nor a string more UTF-8 bytes, than this; so the
// count fits its byte and every length its 16 bits.
inline constexpr size_t kMaxListStrings = 255;
inline constexpr size_t kMaxStringBytes = 60'000;

// A count byte, then per string a 16-bit length and its UTF-8 bytes. Longer arrays are cut to
// their first 255 strings, longer strings as `cutToWireLength` says.
void appendStringList(const std::vector<std::string>& strings, ByteWriter& out);
// A string list of exactly one string.
void appendSingleString(std::string_view text, ByteWriter& out);
// A real number times 10, rounded half away from zero, clamped to the signed 16-bit range.
// NaN is written as 0 and infinities as the nearer bound.
void appendTenths(double value, ByteWriter& out);
int16_t tenths(double value);

// The string as a list writes it: while longer than 60,000 UTF-8 bytes, drop one character
// (a user-perceived one) when it has at most 3, otherwise a quarter of them, from the end.
std::string cutToWireLength(std::string_view text);

struct StringListRead {
    std::vector<std::string> items;
    size_t end = 0;  // the offset after what was read
};
// Reads the string list at `offset`; never fails. A list that announces more strings than are
// there reads as the strings present, and a string that is not valid UTF-8 is left out.
StringListRead readStringListEnding(Payload payload, size_t offset);
// The first string of the list at `offset`, or the empty text when it holds none.
std::string readFirstString(Payload payload, size_t offset);

// Big-endian readers at a payload offset (the platform's): callers check the length first; a
// read past the end gives 0 rather than touching memory beyond the payload.
using platform::readFloat;
using platform::readInt16;
using platform::readUInt16;
using platform::readUInt32;
using platform::readUInt64;
double readTenths(Payload payload, size_t offset);

// A number that travels as text: an optional sign and one or more ASCII digits, within the
// signed 64-bit range ("-0" is zero, "+7" is 7, blanks and other digits fail).
std::optional<int64_t> decimalInteger(std::string_view text);

// A JSON block: a 32-bit byte length, then the text. Nothing is written when the record could
// not be encoded, which the reader then rejects as too short.
void appendJsonBlock(const std::string& json, ByteWriter& out);
struct JsonBlockRead {
    std::string_view text;
    size_t end = 0;  // the offset after the block
};
// payloadTooShort (with the payload length) when the block's length or text is missing.
LumaroResult<JsonBlockRead> readJsonBlock(Payload payload);

// The bytes as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
std::string repairedUtf8(Payload bytes);

}  // namespace wire
