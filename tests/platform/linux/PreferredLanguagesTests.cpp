/*
 * Pins how locale settings become an ordered list of language tags. One table drives the
 * conversion of a single locale name, a second drives the whole lookup over a made-up environment,
 * and the last test covers the fixed list that other code can set by hand.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/PreferredLanguages.h"
#include "platform/linux/EnvironmentPreferredLanguages.h"

namespace {

using platform::EnvironmentPreferredLanguages;

// Codeset and modifier are dropped, so "sr_RS.UTF-8@latin" gives "sr-RS" and the script is lost.
// Names without a language, or with characters a tag cannot hold, give nullopt.
TEST(EnvironmentPreferredLanguages, TurnsLocaleNamesIntoTags) {
    // clang-format off
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"en_GB.UTF-8", "en-GB"},
        {"zh_CN.UTF-8", "zh-CN"},
        {"en_US", "en-US"},
        {"en", "en"},
        {"de_DE@euro", "de-DE"},
        {"sr_RS.UTF-8@latin", "sr-RS"},
        {"zh-Hans-CN", "zh-Hans-CN"},
        {"C", std::nullopt},
        {"POSIX", std::nullopt},
        {"C.UTF-8", std::nullopt},
        {"", std::nullopt},
        {".UTF-8", std::nullopt},
        {"en GB", std::nullopt},
        {"../en", std::nullopt},
    };
    // clang-format on
    for (const auto& [locale, tag] : cases) {
        EXPECT_EQ(EnvironmentPreferredLanguages::tagFromLocale(locale), tag) << locale;
    }
}

TEST(EnvironmentPreferredLanguages, ReadsLanguageListThenMessagesLocale) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::vector<std::string> expected;
    };
    // In "en_GB:en::C:en_GB" the empty entry and "C" are skipped and the repeat is dropped, which
    // leaves en-GB and en.
    const std::vector<Case> cases = {
        {{}, {}},
        {{{"LANG", "en_GB.UTF-8"}}, {"en-GB"}},
        {{{"LANG", "C"}}, {}},
        {{{"LANG", "POSIX"}, {"LANGUAGE", "zh_CN:en"}}, {"zh-CN", "en"}},
        // LC_ALL outranks LC_MESSAGES, which outranks LANG; only the first set one counts.
        {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "en_US"}}, {"fr-FR"}},
        {{{"LC_MESSAGES", "de_DE"}, {"LANG", "en_US"}}, {"de-DE"}},
        {{{"LC_ALL", ""}, {"LANG", "en_US"}}, {"en-US"}},
        // A "C" messages locale names no language, and LANG is not consulted behind it.
        {{{"LC_ALL", "C"}, {"LANG", "en_US"}}, {}},
        {{{"LANGUAGE", "en_GB:en::C:en_GB"}, {"LANG", "en_GB.UTF-8"}}, {"en-GB", "en"}},
        {{{"LANGUAGE", ""}, {"LANG", "zh_TW.UTF-8"}}, {"zh-TW"}},
    };
    for (const auto& c : cases) {
        // The lookup is passed in, so the variables of the process running the tests cannot change
        // a result. Unset gives nullopt while set but empty gives "", and the table covers both.
        EnvironmentPreferredLanguages languages([&env = c.env](const char* name) {
            auto found = env.find(name);
            return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
        });
        std::string shown;
        for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
        EXPECT_EQ(languages.languages(), c.expected) << shown;
    }
}

TEST(FixedPreferredLanguages, ReturnsWhatTheTestSets) {
    platform::FixedPreferredLanguages languages({"en-US", "zh-Hans-CN"});
    EXPECT_EQ(languages.languages(), (std::vector<std::string>{"en-US", "zh-Hans-CN"}));
    languages.setLanguages({});
    EXPECT_TRUE(languages.languages().empty());
}

}  // namespace
