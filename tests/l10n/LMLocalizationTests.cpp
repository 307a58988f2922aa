/*
 * Tests how the language choice is read from settings, resolved to Chinese or English, stored
 * again and announced. Each test builds a rig with its own settings, preferred languages and
 * notification center, then creates the localization on top of it. Changes are announced through
 * the main queue of a virtual executor, so a test has to run that executor before it counts
 * notifications. The count lives in the rig and is raised by its observer.
 */
#include <gtest/gtest.h>

#include "l10n/LMLocalization.h"
#include "platform/Clock.h"
#include "platform/sim/VirtualExecutor.h"

namespace {

using Stored = std::optional<nlohmann::json>;

// Member order matters here: the executor needs the clock, the notification center needs the
// executor's main queue, and the observer needs both the center and the counter. Members are built
// in the order of their declaration and destroyed in reverse.
struct LocalizationRig {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::MemorySettings settings;
    platform::NotificationCenter notifications{executor.mainQueue()};
    platform::FixedPreferredLanguages preferred;
    int posted = 0;
    // The callback holds the address of the rig, so a rig must stay where it was created and not
    // be copied or moved.
    platform::Subscription observer =
        notifications.addObserver(LMLocalization::languageDidChange, [this](const platform::Notification& note) {
            // Each delivery is also checked for its queue and for carrying no data, so listeners
            // have to ask the localization for the new language.
            EXPECT_TRUE(executor.mainQueue().isCurrent());
            EXPECT_TRUE(note.userInfo.is_null());
            ++posted;
        });

    // Fills settings and languages before a test creates its LMLocalization, which reads them on
    // creation. An empty stored value leaves the key unset, which differs from storing an empty
    // text.
    LocalizationRig(Stored stored, std::vector<std::string> languages) {
        if (stored) settings.set(LMLocalization::settingKey, *stored);
        preferred.setLanguages(std::move(languages));
    }
};

TEST(LMLocalization, CreationReadsStoredChoiceAndResolvesSystem) {
    struct Case {
        Stored stored;
        std::vector<std::string> languages;
        LMLanguage current;
        LMLanguage resolved;
    };
    // An explicit choice wins over the preferred languages. Anything else, be it absent, misspelt,
    // empty or not a text, counts as system, and then the first preferred tag decides: en-US gives
    // English, while zh-Hans-CN followed by en-US gives Chinese. With no tags at all the result is
    // Chinese.
    const std::vector<Case> cases = {
        {std::nullopt, {"en-US"}, LMLanguage::system, LMLanguage::english},
        {std::nullopt, {"en"}, LMLanguage::system, LMLanguage::english},
        {std::nullopt, {"zh-Hans-CN", "en-US"}, LMLanguage::system, LMLanguage::chinese},
        {std::nullopt, {}, LMLanguage::system, LMLanguage::chinese},
        // The prefix test is on the tag's text as it stands.
        {std::nullopt, {"EN-us"}, LMLanguage::system, LMLanguage::chinese},
        {"system", {"en-GB"}, LMLanguage::system, LMLanguage::english},
        {"english", {"zh-Hans-CN"}, LMLanguage::english, LMLanguage::english},
        {"english", {}, LMLanguage::english, LMLanguage::english},
        {"chinese", {"en-US"}, LMLanguage::chinese, LMLanguage::chinese},
        {"English", {"en-US"}, LMLanguage::system, LMLanguage::english},
        {"English", {"zh-Hans-CN"}, LMLanguage::system, LMLanguage::chinese},
        {"", {"en-US"}, LMLanguage::system, LMLanguage::english},
        {nlohmann::json(true), {"en-US"}, LMLanguage::system, LMLanguage::english},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.stored ? c.stored->dump() : "absent") + " / " +
                     (c.languages.empty() ? "no languages" : c.languages.front()));
        LocalizationRig rig(c.stored, c.languages);
        LMLocalization localization(rig.settings, rig.notifications, rig.preferred);
        EXPECT_EQ(localization.current(), c.current);
        EXPECT_EQ(localization.resolved(), c.resolved);
        EXPECT_EQ(localization.resolvedEnglish(), c.resolved == LMLanguage::english);
        // Creation only reads: an unknown stored text stays until the next set().
        EXPECT_EQ(rig.settings.object(LMLocalization::settingKey), c.stored);
        // Without running the queue a count of zero would prove nothing, since a posted
        // notification would still be waiting.
        rig.executor.runUntilIdle();
        EXPECT_EQ(rig.posted, 0);
    }
}

TEST(LMLocalization, SetStoresEveryTimeAndAnnouncesOnlyChanges) {
    struct Case {
        const char* name;
        Stored stored;
        std::vector<std::string> languages;
        LMLanguage set;
        // Notifications expected after the queue has run. A changed choice counts even if the
        // shown language stays the same: going from system, shown in English, to english gives 1.
        int posted;
        LMLanguage resolved;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"chinese to english", "chinese", {"zh-Hans-CN"}, LMLanguage::english, 1,
         LMLanguage::english},
        {"english again", "english", {"zh-Hans-CN"}, LMLanguage::english, 0, LMLanguage::english},
        {"system shown in English to english", std::nullopt, {"en-US"}, LMLanguage::english, 1,
         LMLanguage::english},
        {"system to system, same resolution", "system", {"zh-Hans-CN"}, LMLanguage::system, 0,
         LMLanguage::chinese},
        {"english to system shown in English", "english", {"en-US"}, LMLanguage::system, 1,
         LMLanguage::english},
        {"unknown stored text to system", "English", {"zh-Hans-CN"}, LMLanguage::system, 0,
         LMLanguage::chinese},
        {"chinese to system shown in Chinese", "chinese", {}, LMLanguage::system, 1,
         LMLanguage::chinese},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalizationRig rig(c.stored, c.languages);
        LMLocalization localization(rig.settings, rig.notifications, rig.preferred);
        localization.set(c.set);
        EXPECT_EQ(localization.current(), c.set);
        EXPECT_EQ(localization.resolved(), c.resolved);
        // The choice is written even when nothing is announced: the unknown text "English" already
        // counts as system, yet setting system replaces it with "system" and posts 0.
        EXPECT_EQ(rig.settings.string(LMLocalization::settingKey), std::string(c.set.rawValue()));
        // Nothing is delivered inside set(); the main queue delivers it afterwards.
        EXPECT_EQ(rig.posted, 0);
        rig.executor.runUntilIdle();
        EXPECT_EQ(rig.posted, c.posted);
    }
}

TEST(LMLocalization, SystemFollowsPreferredLanguagesOnlyWhenSetAgain) {
    LocalizationRig rig(std::nullopt, {"zh-Hans-CN"});
    LMLocalization localization(rig.settings, rig.notifications, rig.preferred);
    EXPECT_EQ(localization.resolved(), LMLanguage::chinese);

    rig.preferred.setLanguages({"en-GB", "zh-Hans-CN"});
    // The resolved language is kept from creation, so a new list of preferred languages has no
    // effect by itself.
    EXPECT_EQ(localization.resolved(), LMLanguage::chinese);

    // Setting the same choice resolves it again. The choice stays system but the result goes from
    // Chinese to English, and that alone is enough for a notification.
    localization.set(LMLanguage::system);
    rig.executor.runUntilIdle();
    EXPECT_EQ(localization.resolved(), LMLanguage::english);
    EXPECT_EQ(rig.posted, 1);

    // Now neither the choice nor its resolution changes, so the count stays at 1.
    localization.set(LMLanguage::system);
    rig.executor.runUntilIdle();
    EXPECT_EQ(rig.posted, 1);
}

TEST(LMLocalization, OneNotificationPerChangeInOrder) {
    LocalizationRig rig("chinese", {"zh-Hans-CN"});
    LMLocalization localization(rig.settings, rig.notifications, rig.preferred);
    localization.set(LMLanguage::english);
    localization.set(LMLanguage::english);
    localization.set(LMLanguage::chinese);
    EXPECT_EQ(rig.posted, 0);
    rig.executor.runUntilIdle();
    // Chinese to English and English to Chinese count, the repeated English does not. The two are
    // not merged, although the language ends where it began.
    EXPECT_EQ(rig.posted, 2);
    EXPECT_EQ(rig.settings.string(LMLocalization::settingKey), "chinese");
}

TEST(LMLocalization, TabletTextsOutsideTheThreeNamesChangeNothing) {
    LocalizationRig rig("chinese", {"en-US"});
    LMLocalization localization(rig.settings, rig.notifications, rig.preferred);
    for (const char* text : {"EN", "English", "", "english ", "zh"}) {
        // An unknown text gives no value, so set() is not reached. Falling back to system instead
        // would show here as a changed choice and a notification.
        if (auto language = LMLanguage::fromRawValue(text)) localization.set(*language);
    }
    rig.executor.runUntilIdle();
    EXPECT_EQ(rig.posted, 0);
    EXPECT_EQ(localization.current(), LMLanguage::chinese);
    EXPECT_EQ(rig.settings.string(LMLocalization::settingKey), "chinese");
}

TEST(LMLocalization, SharedCanBeReplacedForTests) {
    LocalizationRig rig("english", {});
    LMLocalization localization(rig.settings, rig.notifications, rig.preferred);
    LMLocalization* previous = LMLocalization::setSharedForTesting(&localization);
    // Null is expected only if earlier tests in the same process have put back what they replaced.
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(&LMLocalization::shared(), &localization);
    // Putting the old pointer back must come before the local localization is destroyed, or the
    // shared pointer would be left pointing at a dead object.
    EXPECT_EQ(LMLocalization::setSharedForTesting(previous), &localization);
}

}  // namespace
