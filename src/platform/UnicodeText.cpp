/*
 * Trims, folds, validates, counts, cuts, compares and prepares UTF-8 text for display, using ICU
 * for what bytes alone cannot tell. Results of type string_view point into the caller's text,
 * which must outlive them. Where a function hands ICU a 32-bit length, the size is checked or
 * clamped first. When ICU fails, the functions fall back on the unchanged text or on plain bytes
 * instead of reporting an error. Names for display pass through shownName, which strips controls,
 * flattens line breaks and then isolates the result. The only state kept between calls is one
 * collator per thread.
 */
#include "platform/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <limits>

namespace platform {

namespace {

template <typename IsTrimmed>
std::string_view trimming(std::string_view text, IsTrimmed isTrimmed) {
    // The decoding macros below index with int32_t, so a longer text comes back untrimmed rather
    // than with a wrapped length.
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return text;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // U8_NEXT gives a negative value for a malformed sequence, which ends the trimming.
        // `begin` moves only once a whole code point was accepted, so the cut never falls inside
        // one.
        if (c < 0 || !isTrimmed(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // Reads backwards but not past `begin`. For " a " the first loop leaves begin at 1 and
        // this one leaves end at 2; a text of blanks alone has begin equal to end already and
        // gives an empty view.
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !isTrimmed(c)) break;
        end = previous;
    }
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

}  // namespace

std::string_view trimmingWhiteSpace(std::string_view text) {
    return trimming(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string_view trimmingBlanksAndTabs(std::string_view text) {
    // Tab is a control character in Unicode, not a space separator, so the category test alone
    // would miss it.
    return trimming(text, [](UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; });
}

std::string lowercased(std::string_view text) {
    // Bundle identifiers are ASCII, and ICU lower-cases ASCII the same way.
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // Text that is not ASCII and too long for ICU keeps its case.
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return std::string(text);
    }
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string out;
    // Full case mapping can change the length: "İ" (two bytes) becomes "i" with a combining dot
    // (three bytes). Byte offsets into the input therefore do not carry over to the result.
    unicode.toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

bool isValidUTF8(const uint8_t* data, size_t size) {
    // A size past the 32-bit range is reported as invalid without reading the data; normalizedNFC
    // relies on this for its own length cast.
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

std::string normalizedNFC(std::string_view text) {
    // ASCII is its own normal form; most raw texts are plain names and skip ICU entirely.
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return std::string(text);
    // fromUTF8 would turn malformed bytes into U+FFFD and so make different texts equal; such text
    // leaves here unchanged.
    if (!isValidUTF8(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
        return std::string(text);
    }
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return std::string(text);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString normalized = nfc->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

size_t characterCount(std::string_view text) {
    if (text.empty()) return 0;
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the bytes in place, so boundaries are UTF-8 byte offsets. ICU calls do
    // nothing once `status` holds a failure, which is why one check after both opens is enough.
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    size_t count = 0;
    if (U_SUCCESS(status)) {
        ubrk_setUText(it, utext, &status);
        if (U_SUCCESS(status)) {
            // The first boundary is offset 0 and is not counted; each later one closes a cluster.
            // "e" with a combining accent is three bytes but has one further boundary, so it
            // counts as 1.
            ubrk_first(it);
            while (ubrk_next(it) != UBRK_DONE) ++count;
        }
    }
    // The iterator goes first because it still refers to the text.
    if (it) ubrk_close(it);
    if (utext) utext_close(utext);
    // The byte count is an upper bound, as a cluster takes at least one byte.
    return U_SUCCESS(status) ? count : text.size();
}

std::string_view prefixOfCharacters(std::string_view text, size_t count) {
    // No cluster is shorter than one byte, so a text of `count` bytes or fewer fits whole.
    if (text.size() <= count) return text;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    // Stays the whole text when ICU fails or when the clusters run out before `count`.
    size_t end = text.size();
    if (U_SUCCESS(status)) {
        ubrk_setUText(it, utext, &status);
        if (U_SUCCESS(status)) {
            int32_t boundary = ubrk_first(it);
            // Takes `count` steps from offset 0. For "e", a combining accent and "x" (four bytes)
            // with a count of 1, the boundary goes from 0 to 3 and the accent stays with its
            // letter. A count of 0 leaves 0, an empty prefix.
            for (size_t n = 0; n < count && boundary != UBRK_DONE; ++n) boundary = ubrk_next(it);
            if (boundary != UBRK_DONE) end = static_cast<size_t>(boundary);
        }
    }
    if (it) ubrk_close(it);
    if (utext) utext_close(utext);
    return text.substr(0, end);
}

std::string_view prefixOfNumberCharacters(std::string_view text, std::u32string_view alsoAllowed) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // A longer text is examined only up to this limit.
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    int32_t offset = 0;
    while (offset < length) {
        int32_t next = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0) break;
        const bool allowed = alsoAllowed.find(static_cast<char32_t>(c)) != std::u32string_view::npos;
        // For "3½x" the offset goes 0, 1, 3 and stops at "x", so the first three bytes are
        // returned.
        if (!allowed && u_getNumericValue(c) == U_NO_NUMERIC_VALUE) break;
        offset = next;
    }
    return text.substr(0, static_cast<size_t>(offset));
}

}  // namespace platform

namespace {

// One collator per thread: ICU collators are not safe to share while comparing.
UCollator* standardCollator() {
    // Opened at a thread's first comparison and closed when that thread ends. The default locale
    // is read only then, so a later change does not reach threads that already have a collator.
    struct Owner {
        UCollator* collator = nullptr;
        Owner() {
            UErrorCode status = U_ZERO_ERROR;
            // The default locale; "C" or "POSIX" gives ICU's en_US_POSIX, which orders by code
            // point (capitals first), so that one takes the root collation instead.
            const std::string_view locale = uloc_getDefault();
            // ICU takes a null locale as the default one and an empty name as the root.
            collator = ucol_open(locale.find("POSIX") != std::string_view::npos ? "" : nullptr, &status);
            if (U_FAILURE(status)) {
                collator = nullptr;
                return;
            }
            ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
            // Secondary strength ignores case but still tells accents apart: "a" equals "A", while
            // "e" and "é" differ. A result of 0 therefore does not mean equal bytes.
            ucol_setStrength(collator, UCOL_SECONDARY);
        }
        ~Owner() {
            if (collator != nullptr) ucol_close(collator);
        }
    };
    thread_local Owner owner;
    return owner.collator;
}

}  // namespace

namespace platform {

int localizedStandardCompare(std::string_view a, std::string_view b) {
    UCollator* collator = standardCollator();
    constexpr auto kMax = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    if (collator != nullptr && a.size() <= kMax && b.size() <= kMax) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                         static_cast<int32_t>(b.size()), &status);
        if (U_SUCCESS(status)) return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
    }
    // Plain byte order for when ICU cannot compare: capitals come first and digits are not read as
    // numbers, so "App 10" precedes "App 2".
    return a < b ? -1 : a > b ? 1 : 0;
}

std::string isolatedName(std::string_view name) {
    if (name.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::string(name);
    const auto* s = reinterpret_cast<const uint8_t*>(name.data());
    const auto length = static_cast<int32_t>(name.size());
    bool needed = false;
    // Isolates the name leaves open, and closings it has of isolates it never opened: the
    // wrapping closes the first and takes the second, so its own end stays its own.
    size_t open = 0;
    size_t unmatched = 0;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // Malformed bytes have no direction to judge; they are skipped here but kept in the
        // result.
        if (c < 0) continue;
        switch (u_charDirection(c)) {
            case U_FIRST_STRONG_ISOLATE:
            case U_LEFT_TO_RIGHT_ISOLATE:
            case U_RIGHT_TO_LEFT_ISOLATE:
                ++open;
                needed = true;
                break;
            case U_POP_DIRECTIONAL_ISOLATE:
                // A closing pairs with the latest open isolate, so only one that finds none open
                // counts as unmatched.
                if (open > 0) {
                    --open;
                } else {
                    ++unmatched;
                }
                needed = true;
                break;
            // These force the wrapping but need no count, because closing an isolate also ends the
            // embeddings and overrides opened inside it.
            case U_RIGHT_TO_LEFT:
            case U_RIGHT_TO_LEFT_ARABIC:
            case U_LEFT_TO_RIGHT_EMBEDDING:
            case U_LEFT_TO_RIGHT_OVERRIDE:
            case U_RIGHT_TO_LEFT_EMBEDDING:
            case U_RIGHT_TO_LEFT_OVERRIDE:
            case U_POP_DIRECTIONAL_FORMAT:
                needed = true;
                break;
            default:
                // U+200E has the same direction class as ordinary left-to-right letters, so it
                // must be tested by value; U+200F and U+061C fall under the right-to-left classes
                // above.
                if (c == 0x200E) needed = true;
                break;
        }
    }
    if (!needed) return std::string(name);
    std::string out;
    // The `<=` adds the wrapping's own pair to the repairs. A name with one stray closing gets two
    // openings before it and one closing after it: the stray closes the inner isolate and the last
    // one the outer.
    for (size_t i = 0; i <= unmatched; ++i) out += "\u2068";
    out += name;
    for (size_t i = 0; i <= open; ++i) out += "\u2069";
    return out;
}

std::string withoutBidiControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Works on bytes without decoding. D8 and E2 are lead bytes and never continue a character, so
    // in valid UTF-8 a match cannot start in the middle of one.
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        // U+061C is D8 9C; the others are three bytes, E2 80 xx or E2 81 xx.
        if (b0 == 0xD8 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9C) {
            i += 1;
            continue;
        }
        if (b0 == 0xE2 && i + 2 < text.size()) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            const auto b2 = static_cast<unsigned char>(text[i + 2]);
            const bool control = (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) ||
                                 (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
            if (control) {
                // Skips two bytes here and the third with the loop's own increment.
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string shownName(std::string_view name) {
    // Controls go first, so a CR and LF with a control between them meet and still make one space.
    // It also leaves no isolates for isolatedName to count, so it adds at most one pair.
    const std::string kept = withoutBidiControls(name);
    std::string oneLine;
    oneLine.reserve(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(kept[i]);
        if (b0 == '\r' && i + 1 < kept.size() && kept[i + 1] == '\n') continue;  // the LF makes the space
        // A CR without an LF after it lands here too. Runs are not merged: two LFs give two
        // spaces.
        if (b0 == '\n' || b0 == '\r' || b0 == '\t' || b0 == '\v' || b0 == '\f') {
            oneLine.push_back(' ');
            continue;
        }
        // U+0085 (C2 85), U+2028 and U+2029 (E2 80 A8, E2 80 A9).
        if (b0 == 0xC2 && i + 1 < kept.size() && static_cast<unsigned char>(kept[i + 1]) == 0x85) {
            oneLine.push_back(' ');
            i += 1;
            continue;
        }
        if (b0 == 0xE2 && i + 2 < kept.size() && static_cast<unsigned char>(kept[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(kept[i + 2]) == 0xA8 || static_cast<unsigned char>(kept[i + 2]) == 0xA9)) {
            oneLine.push_back(' ');
            i += 2;
            continue;
        }
        oneLine.push_back(kept[i]);
    }
    return isolatedName(oneLine);
}

}  // namespace platform
