/*
 * Pins down the language choice as a value: its three cases and their order, the stored name of
 * each, equality with hashing, and the names shown to the user. Names go through rawValue() and
 * back through fromRawValue(), while the option names also depend on the language in force, so
 * that test sets up a localization scope first.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "l10n/LMLanguage.h"
#include "platform/Clock.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ScopedLocalization.h"

namespace {

TEST(LMLanguage, RawValuesRoundTripInCaseOrder) {
    const auto all = LMLanguage::allCases();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], LMLanguage::system);
    EXPECT_EQ(all[1], LMLanguage::chinese);
    EXPECT_EQ(all[2], LMLanguage::english);
    EXPECT_EQ(all[0].rawValue(), "system");
    EXPECT_EQ(all[1].rawValue(), "chinese");
    EXPECT_EQ(all[2].rawValue(), "english");
    for (LMLanguage language : all) {
        EXPECT_EQ(LMLanguage::fromRawValue(language.rawValue()), language);
    }
}

// Case, spaces and line ends all count, and language tags such as en or zh are no substitute for
// the names.
TEST(LMLanguage, AcceptsOnlyTheThreeExactNames) {
    for (const char* text :
         {"System", "CHINESE", "English", "EN", "en", "zh", "", " english", "english ", "english\n"}) {
        EXPECT_FALSE(LMLanguage::fromRawValue(text).has_value()) << '"' << text << '"';
    }
}

TEST(LMLanguage, EqualityAndHashFollowTheCase) {
    std::unordered_set<LMLanguage> seen;
    for (LMLanguage language : LMLanguage::allCases()) seen.insert(language);
    // A second english must find the first one, which needs equal values to have equal hashes;
    // otherwise the set would grow to 4.
    seen.insert(LMLanguage::english);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_NE(LMLanguage(LMLanguage::system), LMLanguage::chinese);
}

// English keeps its own name in both languages, while the other two options are translated.
TEST(LMLanguage, OptionNamesFollowTheShownLanguage) {
    platform::TestClock clock;
    platform::VirtualExecutor executor(clock);
    {
        ScopedLocalization chinese(executor.mainQueue(), LMLanguage::chinese);
        EXPECT_EQ(LMLanguage(LMLanguage::system).optionName(), "跟随系统");
        EXPECT_EQ(LMLanguage(LMLanguage::chinese).optionName(), "简体中文");
        EXPECT_EQ(LMLanguage(LMLanguage::english).optionName(), "English");
    }
    ScopedLocalization english(executor.mainQueue(), LMLanguage::english);
    EXPECT_EQ(LMLanguage(LMLanguage::system).optionName(), "Follow System");
    EXPECT_EQ(LMLanguage(LMLanguage::chinese).optionName(), "Simplified Chinese");
    EXPECT_EQ(LMLanguage(LMLanguage::english).optionName(), "English");
}

}  // namespace
