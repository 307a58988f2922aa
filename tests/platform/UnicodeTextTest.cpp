#include "platform/UnicodeText.h"

#include <gtest/gtest.h>

namespace {

TEST(UnicodeTextTest, NormalizedNFCComposesCanonicalEquivalents) {
    const std::string composed = "caf\xC3\xA9";      // é as one code point
    const std::string decomposed = "cafe\xCC\x81";   // e and the combining acute accent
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

}  // namespace
