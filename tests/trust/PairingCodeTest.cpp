#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/sim/SimulatedRandom.h"
#include "trust/PairingCode.h"

namespace {

struct NormalizeRow {
    const char* typed;
    const char* digits;
    bool valid;
};

const NormalizeRow kRows[] = {
    {"12-34 56", "123456", true},
    {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96", "123456",
     true},                        // full-width １２３４５６
    {"12345678", "123456", true},  // stops at six digits
    {"12 345", "12345", false},    // five digits
    {"abc1234567", "123456", true},
    {"", "", false},
    {"\xD9\xA3\xD9\xA1\xD9\xA4 159", "314159", true},  // Arabic-Indic ٣١٤ then ASCII
    {"\xE2\x91\xA9"
     "12345",
     "12345", false},  // ⑩ is a numeral above 9
    {"\xC2\xBD"
     "123456",
     "123456", true},  // ½ is not a whole number
    {"1\xCC\x81"
     "23456",
     "23456", false},  // 1 with a combining accent is no digit
    {"\xE4\xBA\x94"
     "12345",
     "512345", true},  // 五 has the whole-number value 5
    {"\xF0\x9D\x9F\x8F"
     "12345",
     "112345", true},  // mathematical bold digit one
    {"\xFF\xFE"
     "123456",
     "123456", true},  // invalid UTF-8 is skipped, no crash
};

TEST(PairingCode, NormalizesAndValidatesTypedText) {
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.typed);
        EXPECT_EQ(PairingCode::normalize(row.typed), row.digits);
        EXPECT_EQ(PairingCode::isValid(row.typed), row.valid);
    }
}

TEST(PairingCode, GenerateKeepsLeadingZeros) {
    platform::SimulatedRandom random;
    random.enqueue({0x00, 0x00, 0x10, 0x79});  // 4217
    EXPECT_EQ(PairingCode::generate(random), "004217");
}

TEST(PairingCode, GenerateRedrawsTheBiasedTop) {
    platform::SimulatedRandom random;
    // 4294000000 is the first value past the last whole million below 2^32.
    random.enqueue({0xFF, 0xF1, 0x3D, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x0F, 0x42, 0x3F});
    EXPECT_EQ(PairingCode::generate(random), "999999");
    random.enqueue({0xFF, 0xF1, 0x3D, 0x7F});  // 4293999999, still accepted
    EXPECT_EQ(PairingCode::generate(random), "999999");
}

TEST(PairingCode, GenerateGivesNothingWithoutRandomBytes) {
    platform::SimulatedRandom random;
    random.setFailing(true);
    EXPECT_FALSE(PairingCode::generate(random).has_value());
}

TEST(PairingCode, GeneratedCodesAreSixDigits) {
    std::set<std::string> seen;
    platform::SystemRandom system;
    for (int i = 0; i < 200; ++i) {
        auto code = PairingCode::generate(system);
        ASSERT_TRUE(code);
        ASSERT_EQ(code->size(), 6u);
        EXPECT_TRUE(PairingCode::isValid(*code));
        seen.insert(*code);
    }
    EXPECT_GT(seen.size(), 190u);
}

}  // namespace
