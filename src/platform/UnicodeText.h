#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// `text` without the characters the platform counts as white space and line breaks (Unicode
// White_Space) at either end. A malformed UTF-8 sequence counts as text, not white space.
std::string_view trimmingWhiteSpace(std::string_view text);

bool isValidUTF8(const uint8_t* data, size_t size);
// The first `count` user-perceived characters (extended grapheme clusters) of `text`; the
// whole text when it has no more than that.
std::string_view prefixOfCharacters(std::string_view text, size_t count);

}  // namespace platform
