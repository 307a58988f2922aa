// GoogleTest before Xlib: Xlib's macros (None, Bool, Status) would break gtest's own headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/linux/x11/X11HotkeyKeys.h"
#include "platform/linux/x11/XConnection.h"
#include "support/RequireServer.h"
#include "support/XvfbServer.h"

namespace {

using platform::x11::CoreKeyboardMap;
using platform::x11::hotkeyCodeForKeycode;
using platform::x11::keycodeTyping;

// Keycodes 10..19 are the number row, 24 and 38 the keys left of the top and middle rows.
CoreKeyboardMap numberRowAnd(std::vector<std::vector<unsigned long>> row, std::vector<unsigned long> top,
                             std::vector<unsigned long> middle) {
    // The map covers the 40 keycodes 8 to 47 with two keysyms each, plain then shifted. Keys not
    // filled in below stay NoSymbol.
    CoreKeyboardMap map;
    map.minKeycode = 8;
    map.perKeycode = 2;
    map.keysyms.assign(2 * 40, NoSymbol);
    for (size_t i = 0; i < row.size(); ++i) {
        // Keycode k has its pair at 2 * (k - 8), so the first digit key, 10, uses slots 4 and 5.
        // Each row entry must hold two symbols.
        map.keysyms[2 * (10 - 8 + i)] = row[i][0];
        map.keysyms[2 * (10 - 8 + i) + 1] = row[i][1];
    }
    // One symbol leaves the shifted slot at NoSymbol, as for the French A; more than two would run
    // into the next keycode.
    for (size_t i = 0; i < top.size(); ++i) map.keysyms[2 * (24 - 8) + i] = top[i];
    for (size_t i = 0; i < middle.size(); ++i) map.keysyms[2 * (38 - 8) + i] = middle[i];
    return map;
}

const CoreKeyboardMap kUS = numberRowAnd({{XK_1, XK_exclam},
                                          {XK_2, XK_at},
                                          {XK_3, XK_numbersign},
                                          {XK_4, XK_dollar},
                                          {XK_5, XK_percent},
                                          {XK_6, XK_asciicircum},
                                          {XK_7, XK_ampersand},
                                          {XK_8, XK_asterisk},
                                          {XK_9, XK_parenleft},
                                          {XK_0, XK_parenright}},
                                         {XK_q, XK_Q}, {XK_a, XK_A});
// The digits need Shift, and A and Q trade places.
const CoreKeyboardMap kFrench = numberRowAnd({{XK_ampersand, XK_1},
                                              {XK_eacute, XK_2},
                                              {XK_quotedbl, XK_3},
                                              {XK_apostrophe, XK_4},
                                              {XK_parenleft, XK_5},
                                              {XK_minus, XK_6},
                                              {XK_egrave, XK_7},
                                              {XK_underscore, XK_8},
                                              {XK_ccedilla, XK_9},
                                              {XK_agrave, XK_0}},
                                             // Upper case only, its lower case implied, as some keymaps list a letter.
                                             {XK_A}, {XK_q, XK_Q});

// The expected code follows the letter or digit, not the key's position or whether Shift is
// needed. Digit 1 gives 18 on both layouts, while A gives 0 from keycode 38 on the US map and from
// 24 on the French one.
TEST(X11HotkeyKeysTest, EachLayoutsKeyBehindALetterOrDigit) {
    struct Case {
        const char* name;
        const CoreKeyboardMap& map;
        // The last three cases cover the edges: 30 is in the map but has no symbol, 0 is below the
        // smallest keycode, 8, and 200 is past the last, 47. All must give nullopt.
        unsigned keycode;
        std::optional<uint16_t> code;
    };
    // Grouped by layout.
    // clang-format off
    const Case cases[] = {
        {"US 1", kUS, 10, 18},      {"US 5", kUS, 14, 23},      {"US 9", kUS, 18, 25},
        {"US 0", kUS, 19, 29},      {"US q", kUS, 24, 12},      {"US a", kUS, 38, 0},
        {"French 1", kFrench, 10, 18}, {"French 6", kFrench, 15, 22}, {"French 0", kFrench, 19, 29},
        {"French a", kFrench, 24, 0},  {"French q", kFrench, 38, 12},
        {"no symbol", kUS, 30, std::nullopt}, {"keycode 0", kUS, 0, std::nullopt},
        {"past the map", kUS, 200, std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hotkeyCodeForKeycode(c.map, c.keycode), c.code);
    }
    // Looked for like a grab: every key's first symbol before any second one.
    EXPECT_EQ(keycodeTyping(kFrench, XK_1), 10u);
    EXPECT_EQ(keycodeTyping(kFrench, XK_ampersand), 10u);
    // On the US map the ampersand is only a second symbol, on the key of digit 7: 10 + 6 = 16.
    EXPECT_EQ(keycodeTyping(kUS, XK_ampersand), 16u);
    // Zero means that no key types the symbol; it cannot be mistaken for a key because X keycodes
    // start at 8.
    EXPECT_EQ(keycodeTyping(kUS, XK_F1), 0u);
    EXPECT_EQ(keycodeTyping(CoreKeyboardMap{}, XK_a), 0u);
}

TEST(X11HotkeyKeysTest, FollowsTheServersKeymapWhenItChanges) {
    std::string reason;
    // Declared before both connections, so it is destroyed after them and they close while the
    // server still runs.
    auto server = lumaro::test::XvfbServer::start(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    auto keys = platform::x11::X11HotkeyKeys::open(server->displayName(), &reason);
    ASSERT_TRUE(keys) << reason;
    // A second client changes the keymap, so `keys` has to learn of it from the server and not
    // from a call of its own.
    auto control = platform::x11::XConnection::open(server->displayName(), &reason);
    ASSERT_TRUE(control) << reason;
    Display* d = control->display();
    // The keycodes are looked up before the change and kept, since the letters move to other keys
    // afterwards.
    const unsigned one = XKeysymToKeycode(d, XK_1);
    const unsigned a = XKeysymToKeycode(d, XK_a);
    const unsigned q = XKeysymToKeycode(d, XK_q);
    ASSERT_NE(one, 0u);
    EXPECT_EQ(keys->macKeyCode(one), 18);
    EXPECT_EQ(keys->macKeyCode(a), 0);
    EXPECT_EQ(keys->macKeyCode(q), 12);

    // The French number row and letters, as a layout switch leaves them.
    KeySym row[] = {XK_ampersand, XK_1, XK_eacute, XK_2, XK_quotedbl, XK_3};
    // Writes two keysyms for each of three keycodes starting at `one`, which takes all six entries
    // of `row`. This relies on the keys for 1, 2 and 3 having consecutive keycodes.
    XChangeKeyboardMapping(d, static_cast<int>(one), 2, row, 3);
    KeySym swapped[] = {XK_q, XK_Q};
    XChangeKeyboardMapping(d, static_cast<int>(a), 2, swapped, 1);
    KeySym swappedBack[] = {XK_a, XK_A};
    XChangeKeyboardMapping(d, static_cast<int>(q), 2, swappedBack, 1);
    // Waits until the server has carried out the changes; without it they could still be in Xlib's
    // output buffer when `keys` is asked.
    XSync(d, False);
    // The digit is now the shifted symbol, yet the answer stays 18, and the key two further on is
    // still found as 3.
    EXPECT_EQ(keys->macKeyCode(one), 18);
    EXPECT_EQ(keys->macKeyCode(one + 2), 20);
    // The codes 0 and 12 have traded keys, so an answer remembered from the old keymap would fail
    // here.
    EXPECT_EQ(keys->macKeyCode(a), 12);
    EXPECT_EQ(keys->macKeyCode(q), 0);
    // F1 types neither a letter nor a digit, so it has no code.
    EXPECT_EQ(keys->macKeyCode(XKeysymToKeycode(d, XK_F1)), std::nullopt);
}

}  // namespace
