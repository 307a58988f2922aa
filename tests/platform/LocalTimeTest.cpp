/*
 * Checks the formatting of a Unix time as local time under a fixed zone. The fixture replaces the
 * process-wide TZ variable around each test, so results do not depend on the machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/LocalTime.h"

namespace {

// 1'800'000'000 is 2027-01-15 08:00:00 UTC.
constexpr double kMoment = 1'800'000'000.0;

class LocalTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string because the setenv call below may invalidate the pointer from
        // getenv.
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        ::setenv("TZ", "CST-8", 1);  // eight hours east, no tzdata needed
        ::tzset();
    }
    void TearDown() override {
        // An empty saved_ means TZ was not set before, so it is removed again.
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(LocalTimeTest, WritesTheMomentInLocalTimeWithTheFractionDropped) {
    struct Row {
        double at;
        const char* format;
        std::string text;
    };
    // 59.999 seconds stays at 59 instead of rounding up to the next minute.
    const std::vector<Row> rows = {
        {kMoment, "%Y%m%d-%H%M%S", "20270115-160000"},
        {kMoment + 59.999, "%Y-%m-%d %H.%M.%S", "2027-01-15 16.00.59"},
        {kMoment + 3 * 3600 + 7, "%H%M%S", "190007"},
        {kMoment + 8 * 3600, "%H:%M:%S", "00:00:00"},
        {kMoment, "", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(platform::localTimeText(row.at, row.format), row.text) << row.format;
}

}  // namespace
