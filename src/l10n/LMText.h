#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One argument of LMFormat: an integer or a text.
struct LMArg {
    std::variant<int64_t, std::string> value;

    LMArg(int v) : value(static_cast<int64_t>(v)) {}
    LMArg(long v) : value(static_cast<int64_t>(v)) {}
    LMArg(long long v) : value(static_cast<int64_t>(v)) {}
    LMArg(unsigned v) : value(static_cast<int64_t>(v)) {}
    LMArg(unsigned long v) : value(static_cast<int64_t>(v)) {}
    LMArg(unsigned long long v) : value(static_cast<int64_t>(v)) {}
    LMArg(std::string v) : value(std::move(v)) {}
    LMArg(std::string_view v) : value(std::string(v)) {}
    LMArg(const char* v) : value(std::string(v)) {}
};

// The text to show for a Chinese text: itself, or its English row while English is in effect.
std::string LMText(std::string_view text);
// Looks the unfilled format up with LMText, then fills "%@" and "%d" in order from `args` and
// turns "%%" into "%".
std::string LMFormat(std::string_view format, const std::vector<LMArg>& args);
inline std::string LMFormat(std::string_view format, std::initializer_list<LMArg> args) {
    return LMFormat(format, std::vector<LMArg>(args));
}

// A text with a count in it. English words a count of one differently ("1 file", "2 files"), so
// `one` is `many` with the count written as 1 and has its English row of its own; in Chinese both
// read the same. The count fills the first placeholder of `many`; `rest` fills the others, in
// order, of either text. Callers wrap both texts in LMShown so that each has its row.
std::string LMCount(int64_t count, const char* one, const char* many, const std::vector<LMArg>& rest = {});

// Wraps a fixed text that reaches LMText or LMFormat later, through a table or a variable, and
// gives it back unchanged. The English-table coverage test reads it like a literal argument of
// LMText, so such a text cannot go without its row. Takes only a character array, so a pointer
// that could hold any text is refused at compile time.
template <size_t N>
consteval const char* LMShown(const char (&text)[N]) {
    return text;
}
