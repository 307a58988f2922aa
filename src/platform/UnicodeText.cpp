#include "platform/UnicodeText.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <limits>

namespace platform {

std::string_view trimmingWhiteSpace(std::string_view text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return text;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

bool isValidUTF8(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
    const auto length = static_cast<int32_t>(size);
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string_view prefixOfCharacters(std::string_view text, size_t count) {
    // No cluster is shorter than one byte, so a text of `count` bytes or fewer fits whole.
    if (text.size() <= count) return text;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    size_t end = text.size();
    if (U_SUCCESS(status)) {
        ubrk_setUText(it, utext, &status);
        if (U_SUCCESS(status)) {
            int32_t boundary = ubrk_first(it);
            for (size_t n = 0; n < count && boundary != UBRK_DONE; ++n) boundary = ubrk_next(it);
            if (boundary != UBRK_DONE) end = static_cast<size_t>(boundary);
        }
    }
    if (it) ubrk_close(it);
    if (utext) utext_close(utext);
    return text.substr(0, end);
}

}  // namespace platform
