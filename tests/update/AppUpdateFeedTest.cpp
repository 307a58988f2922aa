/*
 * Pins down, through tables of literal inputs and results, how version texts are read and ordered,
 * how a feed body turns into an AppUpdateInfo, and how that entry is weighed against the running
 * version. Numeric component order runs through the whole file: decisions and notifications treat
 * "2.0" and "2.0.0" as the same version, which a text comparison would not. The schedule tests
 * hand in the last check and the present moment as plain numbers, so nothing here needs a clock or
 * a network.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/AppUpdateFeed.h"

namespace update {
namespace {

// Reading stops at the first character that cannot belong to a number list, so "1.2.3-beta.4"
// gives {1, 2, 3} and the 4 is lost. Empty pieces are dropped ("1..2" gives {1, 2}), while a piece
// that overflows int64_t keeps its place as 0. Empty means no component above zero: "0.0.0" has
// three components and still counts as empty. One leading v is accepted, two are not.
TEST(AppVersion, ReadsComponentsFromTheLeadingNumbers) {
    struct Case {
        std::string text;
        std::string raw;
        std::vector<int64_t> components;
        bool empty;
    };
    const std::vector<Case> cases = {
        {" V1.2.3 \n", "V1.2.3", {1, 2, 3}, false},
        {"1.2.3-beta.4", "1.2.3-beta.4", {1, 2, 3}, false},
        {"", "", {}, true},
        {"release", "release", {}, true},
        {"0.0.0", "0.0.0", {0, 0, 0}, true},
        {"2.0 (45)", "2.0 (45)", {2, 0}, false},
        {"build 7", "build 7", {}, true},
        {"vv2", "vv2", {}, true},
        {"1..2", "1..2", {1, 2}, false},
        {".5", ".5", {5}, false},
        {"3.", "3.", {3}, false},
        {"99999999999999999999.1", "99999999999999999999.1", {0, 1}, false},
        {"\u0661.2", "\u0661.2", {0, 2}, false},         // Arabic-Indic one counts as 0, not dropped
        {"1.\u00BD.3", "1.\u00BD.3", {1, 0, 3}, false},  // a fraction character
        {"\u2163.1", "\u2163.1", {0, 1}, false},         // a Roman numeral
    };
    for (const auto& c : cases) {
        const AppVersion v(c.text);
        // Only the surrounding whitespace goes from the kept text; the "V" and any suffix stay, so
        // raw() can be shown to the user while components() is used for comparing.
        EXPECT_EQ(v.raw(), c.raw) << c.text;
        EXPECT_EQ(v.description(), c.raw) << c.text;
        EXPECT_EQ(v.components(), c.components) << c.text;
        EXPECT_EQ(v.isEmpty(), c.empty) << c.text;
    }
}

TEST(AppVersion, OrdersByComponentsWithMissingOnesAsZero) {
    struct Case {
        const char* left;
        const char* right;
        int order;
    };
    // The order is the expected sign of left against right. "1.2" against "1.2.1" pads to 1.2.0
    // and loses 0 to 1 in the third place; "1.10" beats "1.9" because 10 is above 9, where text
    // order would say the opposite. The overflowing number reads as 0, which makes it equal to
    // "0.1".
    const std::vector<Case> cases = {
        {"1.0", "1", 0},    {"1.0", "1.0.0", 0}, {"1.2", "1.2.1", -1},
        {"1.10", "1.9", 1}, {"1..3", "1.3", 0},  {"99999999999999999999.1", "0.1", 0},
        {"v2", "2.0", 0},   {"0", "0.1", -1},    {"1.5", "1.4.9", 1},
    };
    for (const auto& c : cases) {
        const AppVersion l(c.left), r(c.right);
        // All five operators are held against the same sign, so a change to one that leaves the
        // others behind shows up, for instance "1.0" and "1" being equal but not <=.
        EXPECT_EQ(l == r, c.order == 0) << c.left << " " << c.right;
        EXPECT_EQ(l < r, c.order < 0) << c.left << " " << c.right;
        EXPECT_EQ(l <= r, c.order <= 0) << c.left << " " << c.right;
        EXPECT_EQ(l > r, c.order > 0) << c.left << " " << c.right;
        EXPECT_EQ(l >= r, c.order >= 0) << c.left << " " << c.right;
    }
}

// The entry may sit under "latest", under "data" or at the top level. A "latest" that is not an
// object is passed over, so the top-level "1.2" wins over the string "3.0". A "latest" object
// without a version ends the search with nothing, even though "data" holds one.
TEST(AppUpdateFeed, ParsesTheEntryItFinds) {
    struct Case {
        std::string body;
        std::optional<AppUpdateInfo> expected;
    };
    // A value of the wrong type counts as absent: the numeric downloadURL gives way to url, and
    // numeric notes become "". The version is the exception, since numbers are turned into text.
    // There 1.10 comes out as "1.1", because a JSON number has no trailing zero, so a feed has to
    // quote its versions. A version that reads as empty, such as "0" or "beta", rejects the whole
    // entry.
    const std::vector<Case> cases = {
        {R"({"latest":{"version":"2.1","downloadURL":5,"url":"https://x/a.tar.gz"}})",
         AppUpdateInfo{"2.1", "", "https://x/a.tar.gz", std::nullopt, std::nullopt}},
        {R"({"latest":"3.0","version":"1.2","download":"d"})",
         AppUpdateInfo{"1.2", "", "d", std::nullopt, std::nullopt}},
        {R"({"latest":{"url":"u"},"data":{"version":"9"}})", std::nullopt},
        {R"({"data":{"version":"4","notes":"n","publishedAt":"p","minimumSystem":"m"}})",
         AppUpdateInfo{"4", "n", "", "p", "m"}},
        {R"({"version":2})", AppUpdateInfo{"2", "", "", std::nullopt, std::nullopt}},
        {R"({"version":1.10})", AppUpdateInfo{"1.1", "", "", std::nullopt, std::nullopt}},
        {R"({"version":2.0})", AppUpdateInfo{"2", "", "", std::nullopt, std::nullopt}},
        {R"({"version":true})", AppUpdateInfo{"1", "", "", std::nullopt, std::nullopt}},
        {R"({"version":false})", std::nullopt},
        {R"({"version":"0"})", std::nullopt},
        {R"({"version":"beta"})", std::nullopt},
        {R"({"version":" v1.2 ","notes":7,"publishedAt":1})",
         AppUpdateInfo{" v1.2 ", "", "", std::nullopt, std::nullopt}},
        {R"({"version":"1","downloadURL":""})", AppUpdateInfo{"1", "", "", std::nullopt, std::nullopt}},
        {R"({"version":null})", std::nullopt},
        {R"(["version","1"])", std::nullopt},
        {R"("1.0")", std::nullopt},
        {"<html><body>Not found</body></html>", std::nullopt},
        {"", std::nullopt},
        {R"({"version":"1")", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AppUpdateFeed::parse(c.body), c.expected) << c.body;
}

// The running version comes first, the feed's entry second. "1.4" and "1.4.0" are equal by
// padding, so no update is offered. A newer result carries the complete entry, not just its
// version.
TEST(AppUpdateFeed, DecidesAgainstTheRunningVersion) {
    const AppUpdateInfo remote{"1.4.0", "", "", std::nullopt, std::nullopt};
    EXPECT_EQ(AppUpdateFeed::decision("1.4", remote), AppUpdateDecision::upToDate());
    EXPECT_EQ(AppUpdateFeed::decision("1.5", AppUpdateInfo{"1.4.9", "", "", std::nullopt, std::nullopt}),
              AppUpdateDecision::remoteOlder());
    const AppUpdateInfo first{"0.1", "n", "u", "p", std::nullopt};
    EXPECT_EQ(AppUpdateFeed::decision("0", first), AppUpdateDecision::newer(first));
}

// The limit counts what a reader sees as characters, not bytes: three accented letters made of e
// plus a combining mark take nine bytes but count as 3, so a limit of 2 keeps two whole letters.
// The ellipsis comes on top of the limit, and exactly 90 characters stay uncut. "\r\n" turns into
// a space, a lone "\r" or "\t" does not.
TEST(AppUpdateInfo, OneLineNotesCollapseAndCut) {
    const std::string hundred(100, 'a');
    const std::string ninety(90, 'b');
    struct Case {
        std::string notes;
        size_t limit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"one\n\ntwo  three ", 90, "one two three"},
        {"a\r\nb\rc\td", 90, "a b\rc\td"},
        {hundred, 90, std::string(90, 'a') + "\u2026"},
        {ninety, 90, ninety},
        {"e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301\u2026"},  // user-perceived characters
        {"", 90, ""},
    };
    for (const auto& c : cases) {
        AppUpdateInfo info{"1", "", "", std::nullopt, std::nullopt};
        info.notes = c.notes;
        EXPECT_EQ(info.oneLineNotes(c.limit), c.expected) << c.notes;
    }
    // Without an argument the limit is 90, so the hundred characters lose their last ten.
    AppUpdateInfo dflt{"1", "", "", std::nullopt, std::nullopt};
    dflt.notes = hundred;
    EXPECT_EQ(dflt.oneLineNotes(), std::string(90, 'a') + "\u2026");
}

// The arguments are the last check, the present moment and an optional interval. No last check
// means due at once, and the interval's end is inclusive: 86,399 seconds are too few, 86,400 are
// enough. With the last check at 5000 and now at 1000 the difference is -4000, which stays below
// even an interval of 0.
TEST(AppUpdateSchedule, IsDueAfterTheInterval) {
    EXPECT_EQ(AppUpdateSchedule::checkInterval, 86'400);
    EXPECT_TRUE(AppUpdateSchedule::isDue(std::nullopt, 1000));
    EXPECT_FALSE(AppUpdateSchedule::isDue(1000, 1000 + 86'399));
    EXPECT_TRUE(AppUpdateSchedule::isDue(1000, 1000 + 86'400));
    EXPECT_FALSE(AppUpdateSchedule::isDue(5000, 1000, 0));  // a last check in the future
    EXPECT_TRUE(AppUpdateSchedule::isDue(1000, 1010, 10));
}

// A version equal to the first argument in either of the other two silences the notice. Equality
// goes by components, so "2.0.0" and "2" both match "2.0", while "2.1" or "1.9" does not.
TEST(AppUpdateSchedule, ShouldNotify) {
    EXPECT_FALSE(AppUpdateSchedule::shouldNotify("2.0", "2.0.0", std::nullopt));
    EXPECT_TRUE(AppUpdateSchedule::shouldNotify("2.0", "2.1", std::nullopt));
    EXPECT_FALSE(AppUpdateSchedule::shouldNotify("2.0", std::nullopt, "2"));
    EXPECT_TRUE(AppUpdateSchedule::shouldNotify("2.0", std::nullopt, std::nullopt));
    EXPECT_TRUE(AppUpdateSchedule::shouldNotify("2.0", std::nullopt, "1.9"));
}

}  // namespace
}  // namespace update
