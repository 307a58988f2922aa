#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/UnicodeText.h"

namespace {

TEST(UnicodeTextTest, NormalizedNFCComposesCanonicalEquivalents) {
    const std::string composed = "caf\xC3\xA9";     // é as one code point
    const std::string decomposed = "cafe\xCC\x81";  // e and the combining acute accent
    EXPECT_EQ(platform::normalizedNFC(decomposed), composed);
    EXPECT_EQ(platform::normalizedNFC(composed), composed);
    // Hangul syllables and their jamo are equivalent too.
    EXPECT_EQ(platform::normalizedNFC("\xE1\x84\x80\xE1\x85\xA1"), "\xEA\xB0\x80");
    EXPECT_EQ(platform::normalizedNFC("Aa"), "Aa");
    EXPECT_EQ(platform::normalizedNFC(""), "");
    EXPECT_EQ(platform::normalizedNFC("中文 ⇄"), "中文 ⇄");
    // No canonical form for broken text: it stays as it was, so it never meets another.
    EXPECT_EQ(platform::normalizedNFC("e\xCC"), "e\xCC");
    EXPECT_EQ(platform::normalizedNFC(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(UnicodeTextTest, LowercasedIsFullUnicodeInTheRootLocale) {
    // A row a line: the formatter would set apart the halves of a literal split to end an escape.
    // clang-format off
    const std::pair<std::string, std::string> rows[] = {
        {"COM.Apple.Finder", "com.apple.finder"},
        {"", ""},
        {"a1-_.Z", "a1-_.z"},
        // Not Turkish whatever the machine's language: dotted and dotless i stay apart.
        {"I", "i"},
        {"\xC4\xB0", "i\xCC\x87"},  // İ becomes i and a combining dot
        {"\xC3\x89" "COLE", "\xC3\xA9" "cole"},  // ÉCOLE
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // ΣΑ
        {"ＷＰＳ 表格", "ｗｐｓ 表格"},  // full-width letters have lower cases too
        {"微信\tQQ", "微信\tqq"},
        {std::string("A\0B", 3), std::string("a\0b", 3)},
        // Broken bytes are replaced; the letters around them still lower-case.
        {"W\xFFORD", "w\xEF\xBF\xBDord"},
    };
    // clang-format on
    for (const auto& [text, expected] : rows) EXPECT_EQ(platform::lowercased(text), expected) << text;
}

TEST(UnicodeTextTest, TrimmingBlanksAndTabsKeepsLineBreaks) {
    // A row a line: the formatter would set apart the halves of a literal split to end an escape.
    // clang-format off
    const std::pair<std::string, std::string> rows[] = {
        {" \tword\t ", "word"},
        {"\xC2\xA0word\xE3\x80\x80", "word"},  // no-break space, ideographic space
        {"\xE2\x80\x82" "a b\xE2\x80\xAF", "a b"},  // en space, narrow no-break space
        {"word\n", "word\n"},
        {"\r\nword", "\r\nword"},
        {"\vword\f", "\vword\f"},
        {"\xE2\x80\xA8word", "\xE2\x80\xA8word"},  // line separator is Zl, not Zs
        {"\xE2\x80\x8Bword", "\xE2\x80\x8Bword"},  // zero-width space is Cf
        {" \t \t", ""},
        {"", ""},
        {" \xFF ", "\xFF"},
    };
    // clang-format on
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(platform::trimmingBlanksAndTabs(text), expected) << text;
    }
    // The wider set trims line breaks as well.
    EXPECT_EQ(platform::trimmingWhiteSpace(" \tword\n"), "word");
}

TEST(UnicodeTextTest, CharacterCountsAndNumberPrefixes) {
    EXPECT_EQ(platform::characterCount(""), 0u);
    EXPECT_EQ(platform::characterCount("abc"), 3u);
    EXPECT_EQ(platform::characterCount("e\u0301\U0001F1E9\U0001F1EA"), 2u);  // accent, flag
    // A row a line: the formatter would set apart the halves of a literal split to end an escape.
    // clang-format off
    const std::pair<const char*, const char*> rows[] = {
        {"1.2.3-beta", "1.2.3"},
        {"\u0661\u0662x", "\u0661\u0662"},  // Arabic-Indic digits
        {"\u00BD\u2163.", "\u00BD\u2163."},  // a fraction and a Roman numeral
        {"x1", ""},
        {"1\xFF" "2", "1"},
    };
    // clang-format on
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(platform::prefixOfNumberCharacters(text, U"."), expected) << text;
    }
    EXPECT_EQ(platform::prefixOfNumberCharacters("1.2"), "1");
}

}  // namespace

// A peer's name as a window shows it: nothing that reorders the line, one line, and the stored
// bytes left alone by the caller.
TEST(UnicodeTextTest, ShownNamesLoseBidiControlsAndLineBreaks) {
    const struct {
        const char* name;
        std::string given;
        std::string shown;
    } rows[] = {
        {"plain", "小林的 iPad", "小林的 iPad"},
        {"right-to-left override", "\u202Eevil", "evil"},
        {"every embedding, override and isolate", "a\u202Ab\u202Bc\u202Cd\u202De\u202Ef\u2066g\u2067h\u2068i\u2069j",
         "abcdefghij"},
        {"marks", "\u200Eleft\u200Fright\u061Carabic", "leftrightarabic"},
        {"line breaks and tabs", "one\ntwo\r\nthree\rfour\tfive\vsix\fseven", "one two three four five six seven"},
        {"Unicode line and paragraph separators", "a\u2028b\u2029c\u0085d", "a b c d"},
        {"right-to-left letters stay, isolated", "\u202E\u05E9\u05DC\u05D5\u05DD\n",
         "\u2068\u05E9\u05DC\u05D5\u05DD \u2069"},
        {"a cut sequence stays as it is", "ab\xE2\x80", "ab\xE2\x80"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(platform::shownName(row.given), row.shown) << row.name;
    }
    EXPECT_EQ(platform::withoutBidiControls("x\u202Ey\nz"), "xy\nz") << "line breaks are the caller's business";
}
