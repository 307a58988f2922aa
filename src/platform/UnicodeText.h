#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// `text` without the characters the platform counts as white space and line breaks (Unicode
// White_Space) at either end. A malformed UTF-8 sequence counts as text, not white space.
std::string_view trimmingWhiteSpace(std::string_view text);

// `text` without blanks (every space separator, Unicode category Zs) and tabs at either end;
// line breaks stay. A malformed UTF-8 sequence counts as text.
std::string_view trimmingBlanksAndTabs(std::string_view text);

// Full Unicode lower-casing in the root locale, so the result never depends on the machine's
// language ("I" is always "i"). A malformed UTF-8 sequence comes back as U+FFFD: the result is
// for comparing against fixed lower-case texts, which never hold one.
std::string lowercased(std::string_view text);

bool isValidUTF8(const uint8_t* data, size_t size);
// The first `count` user-perceived characters (extended grapheme clusters) of `text`; the
// whole text when it has no more than that.
std::string_view prefixOfCharacters(std::string_view text, size_t count);
// How many user-perceived characters (extended grapheme clusters) `text` holds.
size_t characterCount(std::string_view text);
// The longest start of `text` whose code points each have a Unicode numeric value (digits of
// every script, fractions, Roman numerals) or are one of `alsoAllowed`. Stops at a malformed
// UTF-8 sequence.
std::string_view prefixOfNumberCharacters(std::string_view text, std::u32string_view alsoAllowed = {});

// `text` in Unicode normalisation form C, so that canonically equivalent texts ("é" composed or
// as "e" and its combining accent) compare and hash alike. Text that is not valid UTF-8 comes
// back unchanged: it has no canonical form, and two different byte runs must not meet.
std::string normalizedNFC(std::string_view text);

}  // namespace platform

namespace platform {

// Orders texts as a file browser lists names: case left aside, digit runs compared as numbers
// ("App 2" before "App 10"), by the collation of the process's default locale. Negative, zero
// or positive. Safe from any thread.
int localizedStandardCompare(std::string_view a, std::string_view b);

// A name as a part of a sentence: inside a first-strong isolate (U+2068 ... U+2069) when it holds
// a right-to-left letter or a bidirectional control, so it cannot reorder the words after it;
// as it is otherwise.
std::string isolatedName(std::string_view name);

// `text` without the marks, embeddings, overrides and isolates that reorder the text around them
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069); everything else byte for byte.
std::string withoutBidiControls(std::string_view text);

// A name a peer chose, as a window shows it inside a sentence: without bidirectional controls,
// each line break (CR LF counts as one) and tab shown as one space, then as `isolatedName`.
// What is stored stays as received; only what is shown goes through here.
std::string shownName(std::string_view name);

}  // namespace platform
