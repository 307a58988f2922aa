/*
 * Checks the small kind-and-text value that a module carries, from its factories through JSON and
 * back to an action or a summary. The payload keeps its argument as text in raw, whatever the
 * kind, so a window action is a number that has to be parsed again each time it is needed.
 * Decoding checks the shape of the JSON but leaves the meaning of raw to windowExposeAction().
 * Summaries also depend on the current language, which the last test sets through a scoped
 * localization.
 */
#include <gtest/gtest.h>

#include "core/smartpanel/ModulePayload.h"
#include "core/smartpanel/SmartPanelPrinters.h"
#include "platform/Clock.h"
#include "platform/JsonCoding.h"
#include "platform/JsonWriter.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ScopedLocalization.h"

namespace {

using Kind = ModulePayload::Kind;

// Gives nullopt both for text that is not JSON and for JSON that is no payload. The failing rows
// below are all well-formed JSON, so there the refusal comes from fromJSON.
std::optional<ModulePayload> decoded(std::string_view text) {
    auto value = platform::json::parse(text);
    if (!value) return std::nullopt;
    return ModulePayload::fromJSON(*value);
}

// These names are what the JSON holds under "kind", so renaming a case would make stored payloads
// unreadable unless its raw value stays the same.
TEST(ModulePayloadTest, KindsTravelAsTheirCaseNames) {
    const std::pair<Kind, const char*> rows[] = {
        {Kind::systemKey, "systemKey"},
        {Kind::inputSource, "inputSource"},
        {Kind::windowExpose, "windowExpose"},
    };
    // Must hold before the loop, which indexes allCases by the row number.
    ASSERT_EQ(platform::allCases<Kind>().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(platform::allCases<Kind>()[i], rows[i].first);
        EXPECT_EQ(rawValue(rows[i].first), rows[i].second);
        EXPECT_EQ(ModulePayload::kindFromRawValue(rows[i].second), rows[i].first);
    }
    // The match is exact, including upper and lower case.
    EXPECT_EQ(ModulePayload::kindFromRawValue("InputSource"), std::nullopt);
    EXPECT_EQ(ModulePayload::kindFromRawValue(""), std::nullopt);
}

// The encoder writes "kind" before "raw" and escapes the slash as \/, so the text can be compared
// as a whole. windowExpose turns its number into decimal digits, and systemKey keeps its text
// untouched, blanks included.
TEST(ModulePayloadTest, FactoriesAndTheirJSONText) {
    EXPECT_EQ(platform::json::encode(ModulePayload::windowExpose(3).toJSON()), R"({"kind":"windowExpose","raw":"3"})");
    EXPECT_EQ(platform::json::encode(ModulePayload::inputSource.toJSON()), R"({"kind":"inputSource","raw":""})");
    EXPECT_EQ(platform::json::encode(ModulePayload::systemKey("mute/unmute").toJSON()),
              R"({"kind":"systemKey","raw":"mute\/unmute"})");
    EXPECT_EQ(ModulePayload::windowExpose(0).raw, "0");
    EXPECT_EQ(ModulePayload::windowExpose(255).raw, "255");
    EXPECT_EQ(ModulePayload::systemKey(" Keep As Is ").raw, " Keep As Is ");
}

// Both keys must be there and hold strings, but their order doesn't matter and an extra key such
// as "note" is passed over.
TEST(ModulePayloadTest, DecodingIsStrictAboutBothKeys) {
    EXPECT_EQ(decoded(R"({"kind":"inputSource","raw":""})"), ModulePayload::inputSource);
    EXPECT_EQ(decoded(R"({"raw":"3","note":1,"kind":"windowExpose"})"), ModulePayload::windowExpose(3));
    EXPECT_EQ(decoded(R"({"kind":"systemKey","raw":"\u00e9"})"), ModulePayload::systemKey("é"));
    // In turn: a kind in the wrong case, a missing key, a null or a number where a string belongs,
    // a key in the wrong case, and values that are not objects.
    const char* failing[] = {
        R"({"kind":"InputSource","raw":""})",
        R"({"kind":"inputSource"})",
        R"({"raw":""})",
        R"({"kind":"inputSource","raw":null})",
        R"({"kind":"windowExpose","raw":3})",
        R"({"kind":2,"raw":"3"})",
        R"({"Kind":"inputSource","raw":""})",
        R"(["inputSource",""])",
        R"("inputSource")",
    };
    for (const char* text : failing) EXPECT_EQ(decoded(text), std::nullopt) << text;
}

// Two steps can fail. The text must first read as a number from 0 to 255, with a sign allowed, so
// "-0" passes and "-1" and "256" do not. The number must then name an action: "200" is a fine byte
// but no action has it.
TEST(ModulePayloadTest, WindowActionReadsAStrictUnsignedByte) {
    const std::pair<const char*, std::optional<WindowExposeAction>> rows[] = {
        {"0", WindowExposeAction::appWindows},
        {"1", WindowExposeAction::missionControl},
        {"+1", WindowExposeAction::missionControl},
        {"01", WindowExposeAction::missionControl},
        {"-0", WindowExposeAction::appWindows},
        {"3", WindowExposeAction::spaceNext},
        {"4", std::nullopt},
        {"200", std::nullopt},
        {"255", std::nullopt},
        {"256", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"0x1", std::nullopt},
        {"１", std::nullopt},  // a full-width digit
        {"99999999999999999999991", std::nullopt},
    };
    for (const auto& [raw, action] : rows) {
        // Built as an aggregate because the factory writes plain digits and could never produce
        // raw texts such as "+1" or "01".
        EXPECT_EQ((ModulePayload{Kind::windowExpose, raw}.windowExposeAction()), action) << raw;
    }
    EXPECT_EQ(ModulePayload::windowExpose(3).windowExposeAction(), WindowExposeAction::spaceNext);
    // The kind is looked at before the text, so a "3" under another kind is no window action.
    EXPECT_EQ(ModulePayload::systemKey("3").windowExposeAction(), std::nullopt);
    EXPECT_EQ(ModulePayload::inputSource.windowExposeAction(), std::nullopt);
}

// The same word is spelled once with U+00E9 and once with "e" and U+0301. Since these compare
// equal, the hash must also agree, or an unordered container could hold both. Case and kind still
// tell payloads apart.
TEST(ModulePayloadTest, EqualityAndHashFollowCanonicalEquivalence) {
    const std::hash<ModulePayload> hash;
    const ModulePayload composed = ModulePayload::systemKey("caf\xC3\xA9");
    const ModulePayload decomposed = ModulePayload::systemKey("cafe\xCC\x81");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(hash(composed), hash(decomposed));
    EXPECT_NE(ModulePayload::systemKey("a"), ModulePayload::systemKey("A"));
    EXPECT_NE((ModulePayload{Kind::systemKey, "3"}), ModulePayload::windowExpose(3));
    EXPECT_NE((ModulePayload{Kind::systemKey, ""}), ModulePayload::inputSource);
    EXPECT_EQ(hash(ModulePayload::windowExpose(3)), hash(ModulePayload{Kind::windowExpose, "3"}));
}

TEST(ModulePayloadTest, SummaryInBothLanguages) {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    // Takes the executor's queue, so the clock and the executor are declared first and are
    // destroyed after it.
    ScopedLocalization scope(executor.mainQueue(), LMLanguage::chinese);
    EXPECT_EQ(ModulePayload::systemKey("mute").summary(), "系统快捷指令：mute");
    EXPECT_EQ(ModulePayload::inputSource.summary(), "切换 Mac 输入法（中文 ⇄ 英文）");
    EXPECT_EQ(ModulePayload::windowExpose(1).summary(), "窗口动作：调度中心");
    // No action has the number 200, so the summary falls back to the raw text.
    EXPECT_EQ(ModulePayload::windowExpose(200).summary(), "窗口动作：200");
    // The title comes from the parsed action, not from the text: "+3" shows the same name as "3"
    // would.
    EXPECT_EQ((ModulePayload{Kind::windowExpose, "+3"}.summary()), "窗口动作：切换下一个桌面");
    // Text in raw has no effect on the summary of an input source.
    EXPECT_EQ((ModulePayload{Kind::inputSource, "ignored"}.summary()), "切换 Mac 输入法（中文 ⇄ 英文）");

    // The same payloads now give English, so the summary is worked out on each call and not
    // stored.
    scope.localization().set(LMLanguage::english);
    EXPECT_EQ(ModulePayload::systemKey("mute").summary(), "System shortcut command: mute");
    EXPECT_EQ(ModulePayload::inputSource.summary(), "Switch Mac input method (Chinese ⇄ English)");
    EXPECT_EQ(ModulePayload::windowExpose(1).summary(), "Window action: Mission Control");
    EXPECT_EQ(ModulePayload::windowExpose(200).summary(), "Window action: 200");
}

}  // namespace
