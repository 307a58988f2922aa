/*
 * Pins the message type as a value, without going through frames: which raw bytes name a kind, how
 * kinds are classed, and how messages compare, copy and give out their payload. The kind tests
 * walk allCases and hold each member against sets and counts written out here, so a kind added or
 * classed differently needs a matching change below. The other tests build messages through the
 * static factories and read them back by payload type or as text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/protocol/LumaroMessage.h"

namespace {

using Kind = LumaroMessage::Kind;
using M = LumaroMessage;

TEST(LumaroMessageTest, KindBytes) {
    // The assigned bytes are 0 to 33 and 38 to 65, which makes 34 + 28 = 62 kinds, the count
    // allCases must give below. The gap 34 to 37 and everything from 66 up must give no kind.
    for (int raw = 0; raw < 256; ++raw) {
        const auto kind = kindFromRaw(static_cast<uint8_t>(raw));
        const bool assigned = raw <= 33 || (raw >= 38 && raw <= 65);
        ASSERT_EQ(kind.has_value(), assigned) << raw;
        if (kind) {
            EXPECT_EQ(platform::rawValue(*kind), raw);
        }
    }
    EXPECT_EQ(kindFromRaw(33), Kind::audioSpectrumRequest);
    EXPECT_EQ(kindFromRaw(38), Kind::shortcutsCenter);
    EXPECT_EQ(kindFromRaw(59), Kind::pairingPrompt);
    EXPECT_EQ(platform::rawValue(Kind::pairingPrompt), 59);
    EXPECT_EQ(platform::rawValue(Kind::transfer), 56);
    EXPECT_EQ(platform::rawValue(Kind::bootAutoLock), 57);
    EXPECT_EQ(platform::rawValue(Kind::micWanted), 58);
    // Member order: pairingPrompt is the 53rd member, with the three behind it numbered first.
    const auto& cases = platform::allCases<Kind>();
    // An ASSERT, because indexing up to cases[61] would run past a shorter list.
    ASSERT_EQ(cases.size(), 62u);
    EXPECT_EQ(cases[52], Kind::pairingPrompt);
    EXPECT_EQ(cases[53], Kind::transfer);
    EXPECT_EQ(cases[61], Kind::displayMirrorFit);
    // A set folds duplicates, so 62 distinct values out of 62 entries means no kind is listed
    // twice.
    std::set<Kind> distinct(cases.begin(), cases.end());
    EXPECT_EQ(distinct.size(), 62u);
}

TEST(LumaroMessageTest, RealtimeStreams) {
    const std::set<Kind> realtime = {Kind::touchDelta, Kind::scrollDelta, Kind::cursorPosition, Kind::audioSpectrum};
    for (Kind k : platform::allCases<Kind>()) {
        // A kind that is not in the set must answer false, so a new realtime kind fails here until
        // it is added above.
        EXPECT_EQ(isRealtimeStream(k), realtime.count(k) == 1) << name(k);
    }
    // The member on a message has to agree with the free function on its kind.
    EXPECT_FALSE(M::mouseButton({}).isRealtimeStream());
    EXPECT_FALSE(M::touchBarState({}).isRealtimeStream());
    EXPECT_FALSE(M::displayRequest().isRealtimeStream());
    EXPECT_TRUE(M::audioSpectrum({}).isRealtimeStream());
}

TEST(LumaroMessageTest, TrustedPeerCases) {
    const std::set<Kind> open = {
        Kind::haptic,
        Kind::ping,
        Kind::pong,
        Kind::cursorPosition,
        Kind::frontmostApp,
        Kind::requestFrontmostApp,
        Kind::inputSource,
        Kind::appIcon,
        Kind::requestAppIcon,
        Kind::touchBarState,
        Kind::audioSpectrum,
        Kind::audioSpectrumRequest,
        Kind::volumeState,
        Kind::displayService,
        Kind::displayStatus,
        Kind::modifierState,
        Kind::displayCursorChannel,
        Kind::audioChannel,
        Kind::identityHello,
        Kind::identityProof,
        Kind::pairingRequest,
        Kind::pairingResult,
        Kind::trustRevoke,
        Kind::sessionTerminated,
        Kind::pairingPrompt,
        Kind::displayNotice,
        Kind::pairingApply,
        Kind::pairingDecision,
    };
    // A name entered twice above would be folded by the set and show up here as a smaller size.
    ASSERT_EQ(open.size(), 28u);
    int trusted = 0;
    for (Kind k : platform::allCases<Kind>()) {
        // Trust is the default: a kind missing from the open set has to require a trusted peer.
        EXPECT_EQ(requiresTrustedPeer(k), open.count(k) == 0) << name(k);
        trusted += requiresTrustedPeer(k) ? 1 : 0;
    }
    // 62 kinds less the 28 open ones leaves 34.
    EXPECT_EQ(trusted, 34);
    EXPECT_FALSE(M::requestAppIcon("x").requiresTrustedPeer());
    EXPECT_TRUE(M::listPayload(ListKind::clipboard, {}).requiresTrustedPeer());
    EXPECT_TRUE(M::transfer({}, {}).requiresTrustedPeer());
}

TEST(LumaroMessageTest, Equality) {
    EXPECT_EQ(M::displayRequest(), M::displayRequest());
    EXPECT_NE(M::displayRequest(), M::displayClosed());
    // Same payload type, different cases.
    EXPECT_NE(M::volumeHold(true), M::micWanted(true));
    // Both carry the number 1, so the kind alone has to make them differ.
    EXPECT_NE(M::ping(1), M::pong(1));
    EXPECT_NE(M::displayService(1, {}), M::audioChannel(1, {}));
    EXPECT_EQ(M::listPayload(ListKind::clipboard, {"a", "b"}), M::listPayload(ListKind::clipboard, {"a", "b"}));
    EXPECT_NE(M::listPayload(ListKind::clipboard, {"a", "b"}), M::listPayload(ListKind::clipboard, {"a"}));
    EXPECT_NE(M::appIcon("x", {1}), M::appIcon("x", {2}));
    EXPECT_EQ(M::touchDelta({0.0f, 1}), M::touchDelta({-0.0f, 1}));  // numeric comparison
    // Since a NaN payload makes a message unequal even to itself, a test that expects NaN has to
    // compare bits or encoded bytes instead of messages.
    const M nan = M::pinch(std::nanf(""));
    EXPECT_NE(nan, nan);
    EXPECT_NE(M::volumeState(0.5f, true), M::volumeState(0.5f, false));
}

TEST(LumaroMessageTest, PayloadAccess) {
    const M m = M::listSelect(ListKind::touchBarApps, 3);
    ASSERT_NE(m.as<ListSelect>(), nullptr);
    EXPECT_EQ(m.as<ListSelect>()->index, 3);
    // Asking for a type other than the one held gives null, so callers can test the pointer before
    // using it.
    EXPECT_EQ(m.as<bool>(), nullptr);
    EXPECT_EQ(*M::threeFingerWindowDrag(true).as<bool>(), true);
    EXPECT_EQ(*M::modifierState(5).as<uint32_t>(), 5u);
    EXPECT_EQ(*M::displayCursorChannel(9).as<uint16_t>(), 9);
    EXPECT_EQ(M::keyEvent({4, KeyAction::up}).description(), "keyEvent(keyCode: 4, up)");
    EXPECT_EQ(M::displayRequest().description(), "displayRequest");
    // The line break comes out as a backslash and an n, which keeps a description on one line.
    EXPECT_EQ(M::displayStatus("a\nb").description(), "displayStatus(\"a\\nb\")");
}

TEST(LumaroMessageTest, LargePayloadsStayValuesWhenCopiedAndMoved) {
    TouchBarState state;
    state.cityName = "上海";
    M original = M::touchBarState(state);
    const M copy = original;
    M moved = std::move(original);
    EXPECT_EQ(copy, moved);
    EXPECT_EQ(moved.as<TouchBarState>()->cityName, "上海");
    // A moved-from message still holds its payload.
    EXPECT_EQ(original.as<TouchBarState>()->cityName, "上海");  // NOLINT(bugprone-use-after-move)
    // The messages must own their payload: if copy still referred to state, this change would
    // reach it and the two would compare equal.
    state.cityName = "北京";
    EXPECT_NE(M::touchBarState(state), copy);
    EXPECT_LE(sizeof(LumaroMessage), 64u);
}

TEST(LumaroMessageTest, SmallRecords) {
    // 0x1E0200 is 0x1E0000 + 0x200, or 1966080 + 512 = 1966592, so the mask keeps five bits and
    // clears the rest.
    EXPECT_EQ(GestureTap::maskedModifiers(0xFFFFFFFF), 0x1E0200u);
    EXPECT_EQ(GestureTap::knownModifierMask, 1966592u);
    EXPECT_TRUE(GestureTap::hasGlobe(0x200));
    // 0x100000 lies inside the known mask but is not the bit that hasGlobe looks at.
    EXPECT_FALSE(GestureTap::hasGlobe(0x100000));
    // Gesture kinds start at 1, so a zero byte does not pass for a tap.
    EXPECT_FALSE(platform::fromRaw<GestureTapKind>(0));
    EXPECT_EQ(platform::fromRaw<GestureTapKind>(2), GestureTapKind::threeFingerTap);
    EXPECT_FALSE(platform::fromRaw<KeyAction>(2));
    EXPECT_FALSE(platform::fromRaw<HapticStyle>(6));
    EXPECT_FALSE(platform::fromRaw<ListKind>(5));
    EXPECT_FALSE(platform::fromRaw<SystemAction>(6));
    EXPECT_EQ(platform::allCases<SystemAction>().front(), SystemAction::spotlight);
    EXPECT_EQ(platform::allCases<SystemAction>().size(), 6u);
    EXPECT_EQ(platform::allCases<GestureTapKind>().size(), 2u);

    const auto& kinds = platform::allCases<FrontmostDocumentKind>();
    // Guards the two arrays below, which are matched to the kinds by position and hold four
    // entries each.
    ASSERT_EQ(kinds.size(), 4u);
    const char* raws[] = {"unknown", "text", "sheet", "slide"};
    const char* names[] = {"", "文字", "表格", "演示"};
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(rawValue(kinds[i]), raws[i]);
        EXPECT_EQ(frontmostDocumentKindFromRaw(raws[i]), kinds[i]);
        EXPECT_EQ(displayName(kinds[i]), names[i]);
    }
    // The lookup is case-sensitive.
    EXPECT_FALSE(frontmostDocumentKindFromRaw("Text"));
    EXPECT_EQ(FrontmostAppInfo{}.documentKind, FrontmostDocumentKind::unknown);
    EXPECT_EQ(BootAutoLockSetting::storageKey, "lm.bootAutoLock");
}

}  // namespace
