/*
 * Checks the text side of the focus modes without files, clock or panel: reading active modes from
 * the assertions JSON, reading and sorting the mode catalogue, the tab-separated line form, and
 * the order in which modes cycle. Small helpers wrap records or entries in the surrounding JSON,
 * so each case shows only the part that matters. Malformed input is expected to give no value, an
 * empty list or a default.
 */
#include <gtest/gtest.h>

#include "touchbar/status/FocusModes.h"

namespace {

constexpr const char* kDnd = "com.apple.donotdisturb.mode.default";
constexpr const char* kWork = "com.apple.focus.work";

std::string assertions(const std::string& records) {
    return R"({"data":[{"storeAssertionRecords":[)" + records + "]}]}";
}
std::string record(const std::string& mode) {
    return R"({"assertionDetails":{"assertionDetailsModeIdentifier":")" + mode + R"("}})";
}

TEST(DoNotDisturbAssertionsTest, ReadsTheActiveModesOfTheRecords) {
    struct Case {
        std::string json;
        std::optional<bool> dnd;
        std::vector<std::string> others;
        // No value means the text was not recognised; an empty list means it was, with nothing
        // active. `others` is a plain list and is empty in both cases, so it cannot tell them
        // apart.
        std::optional<std::vector<std::string>> active;
    };
    const std::vector<Case> cases{
        // No records key: recognised, nothing on.
        {R"({"data":[{"other":1}]})", false, {}, std::vector<std::string>{}},
        // An empty or missing "data", or a root of another kind: not recognised.
        {R"({"data":[]})", std::nullopt, {}, std::nullopt},
        {R"({"data":{}})", std::nullopt, {}, std::nullopt},
        {R"([1])", std::nullopt, {}, std::nullopt},
        {"not json", std::nullopt, {}, std::nullopt},
        {R"({"data":[1]})", std::nullopt, {}, std::nullopt},
        // A record without details names no mode; repeats stay in the others, once in active.
        {assertions(record(kWork) + R"(,{"x":1},)" + record(kWork)),
         false,
         {kWork, kWork},
         std::vector<std::string>{kWork}},
        {assertions(record(kWork) + "," + record(kDnd)), true, {kWork}, std::vector<std::string>{kWork, kDnd}},
        {assertions(record("") + "," + record(kDnd)), true, {}, std::vector<std::string>{kDnd}},
    };
    // Each text goes through the three readers, since they must agree on whether it is recognised
    // and on what is active.
    for (const auto& c : cases) {
        EXPECT_EQ(DoNotDisturbAssertions::isDoNotDisturbActive(c.json), c.dnd) << c.json;
        EXPECT_EQ(DoNotDisturbAssertions::otherActiveModeIdentifiers(c.json), c.others) << c.json;
        EXPECT_EQ(DoNotDisturbAssertions::activeModeIdentifiers(c.json), c.active) << c.json;
    }
}

std::string configurations(const std::string& entries) {
    return R"({"data":[{"modeConfigurations":{)" + entries + "}}]}";
}

TEST(FocusModeCatalogTest, DecodesNamesTypesAndSymbols) {
    // Four of the seven entries survive. "b" has no name and type -1 supplies none, "c" has a mode
    // that is not an object, and "d" is a number. The keyed entry lacks an identifier, so its key
    // is used instead.
    const auto modes = FocusModeCatalog::decode(configurations(R"(
        "a": {"mode": {"modeIdentifier": "com.apple.focus.work", "name": "Office", "semanticType": 4,
                       "symbolImageName": "briefcase.fill"}},
        "b": {"mode": {"modeIdentifier": "com.example.nameless", "semanticType": -1}},
        "com.example.keyed": {"mode": {"name": "读书"}},
        "c": {"mode": "not an object"},
        "d": 5,
        "e": {"mode": {"modeIdentifier": "com.apple.donotdisturb.mode.default", "semanticType": 0, "name": "DND"}},
        "f": {"mode": {"modeIdentifier": "com.apple.focus.personal-time", "semanticType": 5}}
    )"));
    // Sorted by rank 0, 1, 2 and 5. For built-in types the built-in name wins over the one in the
    // file: "Office" becomes 工作 and "DND" becomes 勿扰模式. The personal mode has no symbol in the
    // file and gets moon.fill here, not the person.fill that the service looks up by identifier.
    const std::vector<FocusModeInfo> expected{
        {kDnd, "勿扰模式", "moon.fill", 0},
        {"com.apple.focus.personal-time", "个人", "moon.fill", 5},
        {kWork, "工作", "briefcase.fill", 4},
        {"com.example.keyed", "读书", "moon.fill", -1},
    };
    EXPECT_EQ(modes, expected);
    EXPECT_TRUE(modes[0].isBuiltIn());
    EXPECT_FALSE(modes[3].isBuiltIn());
    EXPECT_TRUE(FocusModeCatalog::decode(R"({"data":[{"modeConfigurations":[]}]})").empty());
    EXPECT_TRUE(FocusModeCatalog::decode("{").empty());
}

TEST(FocusModeCatalogTest, SortsByRankThenNameThenIdentifier) {
    const std::vector<FocusModeInfo> modes{
        {"user.b", "Same", "moon.fill", -1},
        {"com.apple.focus.personal-time", "Z", "person.fill", 5},
        {"user.a", "Same", "moon.fill", -1},
        {kDnd, "Zzz", "moon.fill", 0},
        {"com.apple.sleep.sleep-mode", "睡眠", "bed.double.fill", 1},
        {"drive", "驾驶", "car.fill", 2},
        {kWork, "工作", "briefcase.fill", 4},
    };
    std::vector<std::string> order;
    for (const auto& m : FocusModeCatalog::sorted(modes)) order.push_back(m.identifier);
    // Rank decides first: Do Not Disturb leads although its name is "Zzz". The two user modes
    // share rank and name, so the identifier puts user.a before user.b.
    EXPECT_EQ(order, (std::vector<std::string>{kDnd, "com.apple.focus.personal-time", kWork,
                                               "com.apple.sleep.sleep-mode", "drive", "user.a", "user.b"}));
    // User modes (-1) come last with rank 5. Types without a rank of their own, such as 8 or -7,
    // share rank 4 and so sort ahead of user modes.
    for (const auto& [type, rank] :
         {std::pair{-1, 5}, {0, 0}, {1, 3}, {2, 4}, {3, 4}, {4, 2}, {5, 1}, {6, 4}, {7, 4}, {8, 4}, {-7, 4}}) {
        EXPECT_EQ(FocusModeCatalog::sortRank(type), rank) << type;
    }
    EXPECT_EQ(FocusModeCatalog::builtInName(7), "减少干扰");
    // 7 has a built-in name; the next number and the user type -1 have none.
    EXPECT_EQ(FocusModeCatalog::builtInName(8), std::nullopt);
    EXPECT_EQ(FocusModeCatalog::builtInName(-1), std::nullopt);
}

TEST(FocusModeCatalogTest, TurnsAModeIntoALineAndBack) {
    const FocusModeInfo user{"com.example.mine", "我的", "moon.fill", -1};
    EXPECT_EQ(FocusModeCatalog::encodeLine(user), "com.example.mine\t我的\tmoon.fill\t-1");
    EXPECT_EQ(FocusModeCatalog::decodeLine(FocusModeCatalog::encodeLine(user)), user);
    const FocusModeInfo work{kWork, "工作", "briefcase.fill", 4};
    EXPECT_EQ(FocusModeCatalog::encodeLine(work), "com.apple.focus.work\t工作\tbriefcase.fill\t4");

    struct Case {
        std::string line;
        std::optional<FocusModeInfo> mode;
    };
    // A line needs four fields and a non-empty identifier, and fields after the fourth are
    // ignored. A type that is not a number, is empty or overflows 64 bits becomes -1 without
    // losing the line, while the smallest 64-bit value is still read exactly.
    for (const auto& c : std::vector<Case>{
             {"a\tb\tc", std::nullopt},
             {"\tb\tc\t1", std::nullopt},
             {"a\tb\tc\tx", FocusModeInfo{"a", "b", "c", -1}},
             {"a\t\t\t", FocusModeInfo{"a", "", "", -1}},
             {"a\tb\tc\t+7\textra", FocusModeInfo{"a", "b", "c", 7}},
             {"a\tb\tc\t99999999999999999999", FocusModeInfo{"a", "b", "c", -1}},
             {"a\tb\tc\t-9223372036854775808", FocusModeInfo{"a", "b", "c", INT64_MIN}},
         }) {
        EXPECT_EQ(FocusModeCatalog::decodeLine(c.line), c.mode) << c.line;
    }
}

TEST(FocusModeCycleTest, GoesOffThenDoNotDisturbThenWork) {
    EXPECT_EQ(FocusModeCycle::next(""), kDnd);
    EXPECT_EQ(FocusModeCycle::next(kDnd), kWork);
    EXPECT_EQ(FocusModeCycle::next(kWork), "");
    // A mode outside the cycle leads to off, not to Do Not Disturb.
    EXPECT_EQ(FocusModeCycle::next("com.apple.sleep.sleep-mode"), "");
    EXPECT_EQ(FocusModeCycle::identifiers(), (std::vector<std::string>{kDnd, kWork}));
}

}  // namespace
