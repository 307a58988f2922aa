/*
 * Drives ControlCenterAX through whole operations on a simulated Control Center and checks what
 * was pressed, moved, typed and logged. A Script sets how the model behaves, for example how late
 * the panel appears or how many Escapes it needs, and Rig joins model, window table and clock. A
 * hidden operation clears a leftover panel with Escape, presses the menu-bar item, moves the panel
 * off screen, expands the tile, runs the caller's step and closes again. The visible openings
 * leave the menu up instead. Each LogCapture is made before the calls whose lines it counts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/SimControlCenter.h"
#include "support/LogCapture.h"
#include "touchbar/status/ControlCenterAX.h"

namespace {

using platform::SimControlCenter;

// Control Center as a scripted model on the simulated window table; the code under test
// sleeps by moving the model's clock.
struct Rig {
    // Members are built in the order they are declared, so clock and table exist before cc, and cc
    // before ax. The sleep callable advances the model, which is how a panel with a delay gets to
    // appear while the code polls; no real time passes. Trust is asked for at each use, so a test
    // can withdraw it later. The callables hold this, so a Rig must stay where it was built.
    explicit Rig(SimControlCenter::Script script = {})
        : cc(table, clock, std::move(script)),
          ax({table, table, cc, [this] { return trusted; }, clock, [this](double s) { cc.advance(s); }}) {}

    platform::TestClock clock;
    platform::SimWindowTable table;
    SimControlCenter cc;
    bool trusted = true;
    ControlCenterAX ax;
};

constexpr const char* kDnd = "com.apple.donotdisturb.mode.default";
constexpr const char* kWork = "com.apple.focus.work";

TEST(ControlCenterAXTest, AHiddenOpeningPressesTheItemHidesThePanelExpandsTheTileAndClosesWithOneEscape) {
    LogCapture log;
    Rig rig;
    std::optional<platform::Rect> frameDuringStep;
    std::optional<FocusPanelReading> reading;
    const double start = rig.clock.uptime();
    // The frame is taken inside the step because the panel is closed again by the time
    // withFocusPanel returns.
    const bool ok = rig.ax.withFocusPanel([&](FocusPanelSession& session) {
        frameDuringStep = rig.cc.panelFrame();
        reading = session.reading();
        return true;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(rig.cc.presses("com.apple.menuextra.controlcenter"), 1);
    EXPECT_EQ(rig.cc.presses("controlcenter-focus-modes-compact-2"), 1);
    ASSERT_TRUE(frameDuringStep);
    // Far to the left of the screen: the step must run only after the panel has been moved out of
    // sight.
    EXPECT_LT(frameDuringStep->x, -1000);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->modes.size(), 3u);
    EXPECT_EQ(rig.cc.escapes(), 1);
    // One Escape is a pair of strokes, key 53 down and then up. Comparing the full list also shows
    // that no other key was sent.
    const std::vector<platform::KeyStroke> escape{{53, true, 0, platform::EventSourceKind::none},
                                                  {53, false, 0, platform::EventSourceKind::none}};
    EXPECT_EQ(rig.cc.strokes(), escape);
    EXPECT_FALSE(rig.cc.panelOpen());
    // Only the model's own delays passed: the waits poll, they do not sit out their limits.
    EXPECT_LT(rig.clock.uptime() - start, 0.2);
    EXPECT_EQ(log.countContaining("面板位置被改回去过"), 0u) << log.dump();
}

TEST(ControlCenterAXTest, APanelLeftOpenIsUsedWithoutAPress) {
    LogCapture log;
    SimControlCenter::Script script;
    // Two Escapes go out to clear the leftover and the panel survives them, so it is used as it
    // stands. The closing Escape is the third, which makes the total of 3 below and shuts it.
    script.escapesToClose = 3;  // the two leftover Escapes do not close it
    Rig rig(script);
    rig.cc.openPanelNow();
    bool ran = false;
    // The assignment is also the return value: the step records that it ran and reports success.
    EXPECT_TRUE(rig.ax.withFocusPanel([&](FocusPanelSession&) { return ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(rig.cc.presses("com.apple.menuextra.controlcenter"), 0);
    EXPECT_EQ(rig.cc.presses("controlcenter-focus-modes-compact-2"), 1);
    EXPECT_EQ(rig.cc.escapes(), 3);
    EXPECT_FALSE(rig.cc.panelOpen());
}

TEST(ControlCenterAXTest, AWindowTitledAlmostLikeThePanelIsNoPanel) {
    LogCapture log;
    SimControlCenter::Script script;
    // Ten seconds is well beyond the 2 s limit named in the log line below.
    script.panelDelay = 10;  // the real panel never shows in time
    Rig rig(script);
    // The title differs from the real one by a trailing space only, so the panel has to be matched
    // by its whole title and not by how it begins.
    rig.cc.addDecoyWindow("控制中心 ");
    bool ran = false;
    EXPECT_FALSE(rig.ax.withFocusPanel([&](FocusPanelSession&) { return ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(rig.cc.escapes(), 0);  // not taken for a leftover either
    EXPECT_EQ(rig.cc.presses("controlcenter-focus-modes-compact-2"), 0);
    EXPECT_EQ(log.count("触控栏：2s 内没能把控制中心面板挪出屏幕"), 1u) << log.dump();
    EXPECT_EQ(log.count("触控栏：控制中心面板没能出现（controlcenter-focus-modes-compact-2）"), 1u);
}

TEST(ControlCenterAXTest, APanelThatJumpsBackIsMovedAgainAndTheUndoneMovesAreCounted) {
    LogCapture log;
    SimControlCenter::Script script;
    script.movesUndone = 2;
    Rig rig(script);
    EXPECT_TRUE(rig.ax.withFocusPanel([](FocusPanelSession&) { return true; }));
    // Two moves are undone and the third holds, hence three writes. The log counts only the two
    // that were undone.
    EXPECT_EQ(rig.table.writes("AXPosition"), 3);
    EXPECT_EQ(log.count("触控栏：控制中心面板位置被改回去过 2 次（已反复设回屏外）"), 1u) << log.dump();
}

TEST(ControlCenterAXTest, AFailureWithTheMenuBarHiddenAddsTheHint) {
    LogCapture log;
    SimControlCenter::Script hidden;
    // A negative y puts the menu-bar item above the screen; the hint quotes this number.
    hidden.itemY = -24;
    Rig rig(hidden);
    EXPECT_FALSE(rig.ax.withFocusPanel([](FocusPanelSession&) { return true; }));
    EXPECT_EQ(
        log.count(
            "触控栏：controlcenter-focus-modes-compact-2 失败  ⚠️ 菜单栏项在屏幕外（y=-24，正常应为 0 "
            "附近）→ 菜单栏当前是隐藏的，实测这种状态下按它不会打开面板。可把鼠标移到屏幕最上方让菜单栏露出"
            "来，或到「系统设置 → 桌面与程序坞」关掉菜单栏自动隐藏后重试。"),
        1u)
        << log.dump();

    // The counter-case: the opening fails here too, but with the item on screen, so the hint must
    // depend on the item's position and not on the failure. The fresh capture keeps the first
    // half's warning out of the count.
    LogCapture quiet;
    SimControlCenter::Script late;
    late.panelDelay = 10;
    Rig onScreen(late);
    EXPECT_FALSE(onScreen.ax.withFocusPanel([](FocusPanelSession&) { return true; }));
    EXPECT_EQ(quiet.countContaining("⚠️"), 0u) << quiet.dump();
}

TEST(ControlCenterAXTest, TheSearchStopsAfterItsNodeBudget) {
    // The window is the first node, the fillers come next, then the tiles and, once expanded,
    // the rows: with 2990 fillers the Do Not Disturb row is node 2996; with 2999 the tile is 3001.
    for (const auto& [fillers, found] : {std::pair{2990, true}, std::pair{2999, false}}) {
        LogCapture log;
        SimControlCenter::Script script;
        script.fillerNodes = fillers;
        Rig rig(script);
        // Node 2996 must still be reached and node 3001 must not, so the budget lies between the
        // two. Other counts of tiles or rows in the model would shift these numbers.
        EXPECT_EQ(rig.ax.withFocusPanel([](FocusPanelSession&) { return true; }), found) << fillers;
        EXPECT_EQ(log.count("触控栏：面板里找不到磁贴 controlcenter-focus-modes-compact-2 / controlcenter-focus-modes"),
                  found ? 0u : 1u)
            << fillers;
        // Holds for both cases: a search that gave up must still close the panel it opened.
        EXPECT_FALSE(rig.cc.panelOpen());
    }
}

TEST(ControlCenterAXTest, ThePlainFocusTileIsTheSecondChoice) {
    LogCapture log;
    SimControlCenter::Script script;
    // Without the compact tile the first ID finds nothing and the search goes on to the plain one.
    script.compactFocusTile = false;
    Rig rig(script);
    EXPECT_TRUE(rig.ax.withFocusPanel([](FocusPanelSession&) { return true; }));
    EXPECT_EQ(rig.cc.presses("controlcenter-focus-modes"), 1);
}

TEST(ControlCenterAXTest, TheFocusReadingNamesModesAndPutsDoNotDisturbFirst) {
    LogCapture log;
    SimControlCenter::Script script;
    // Covers a nameless mode and a repeated ID. The nameless one is shown by its ID. Of the two
    // entries for kWork the first wins, so its name stays and the later inactive entry does not
    // clear its active state.
    script.modes = {
        {kWork, "工作", true}, {kDnd, "勿扰模式", true}, {"com.example.read", "", false}, {kWork, "again", false}};
    Rig rig(script);
    std::optional<FocusPanelReading> reading;
    EXPECT_TRUE(rig.ax.withFocusPanel([&](FocusPanelSession& s) {
        reading = s.reading();
        return true;
    }));
    ASSERT_TRUE(reading);
    const std::vector<FocusPanelReading::Mode> modes{
        {kWork, "工作"}, {kDnd, "勿扰模式"}, {"com.example.read", "com.example.read"}};
    // The list keeps the panel's order, with Work ahead of Do Not Disturb. The preference for Do
    // Not Disturb applies only to highlightedID(), when several modes are active at once.
    EXPECT_EQ(reading->modes, modes);
    EXPECT_EQ(reading->activeIDs, (std::set<std::string>{kWork, kDnd}));
    EXPECT_EQ(reading->highlightedID(), kDnd);

    FocusPanelReading workOnly{modes, {kWork}};
    EXPECT_EQ(workOnly.highlightedID(), kWork);
    // With no active mode there is nothing to highlight, and the result is empty instead of a
    // default.
    EXPECT_EQ(FocusPanelReading{}.highlightedID(), std::nullopt);
}

TEST(ControlCenterAXTest, PressingARowSwitchesItAndAMissingRowFails) {
    LogCapture log;
    Rig rig;
    // The step's result becomes the result of withFocusPanel, so a row that cannot be pressed
    // makes the whole operation fail.
    EXPECT_TRUE(rig.ax.withFocusPanel([](FocusPanelSession& s) { return s.press(kWork); }));
    EXPECT_EQ(rig.cc.activeModes(), std::vector<std::string>{kWork});
    EXPECT_EQ(log.count("触控栏专注：按 com.apple.focus.work 成功"), 1u);

    EXPECT_FALSE(rig.ax.withFocusPanel([](FocusPanelSession& s) { return s.press("com.example.none"); }));
    EXPECT_EQ(log.count("触控栏：面板里找不到 focus-mode-activity-com.example.none"), 1u) << log.dump();
    EXPECT_EQ(log.count("触控栏专注：按 com.example.none 失败"), 1u);
    EXPECT_EQ(ControlCenterAX::focusModeChildID(kWork), "focus-mode-activity-com.apple.focus.work");
}

// The mode ID comes from the tablet: both lines that name it escape it like any peer text.
TEST(ControlCenterAXTest, ATabletsModeIDIsEscapedInBothPressLines) {
    struct Case {
        std::string id;
        std::string shown;
    };
    // The cases are a line break, a backslash, a control byte with an invalid UTF-8 byte, and a
    // character that reverses the text direction. The backslash is doubled so that a typed "\n"
    // can be told from an escaped line break.
    const std::vector<Case> cases{
        {"com.example.a\n[Lumaro][Gesture] forged", R"(com.example.a\n[Lumaro][Gesture] forged)"},
        {"back\\slash", R"(back\\slash)"},
        {"bell\x07\xff", R"(bell\x07\xFF)"},
        {"rtl\u202Eexe", R"(rtl\u{202E}exe)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        LogCapture log;
        Rig rig;
        EXPECT_FALSE(rig.ax.withFocusPanel([&](FocusPanelSession& s) { return s.press(c.id); }));
        EXPECT_EQ(log.count("触控栏：面板里找不到 focus-mode-activity-" + c.shown), 1u) << log.dump();
        EXPECT_EQ(log.count("触控栏专注：按 " + c.shown + " 失败"), 1u) << log.dump();
    }

    LogCapture log;
    Rig rig;
    // Both lines cut at 256 characters and add an ellipsis, but at different places. The first
    // cuts after joining, so the 20 characters of "focus-mode-activity-" leave room for 236 of the
    // z's; the second shows 256 of them.
    const std::string longID(300, 'z');
    EXPECT_FALSE(rig.ax.withFocusPanel([&](FocusPanelSession& s) { return s.press(longID); }));
    EXPECT_EQ(log.count("触控栏：面板里找不到 " + std::string("focus-mode-activity-" + longID).substr(0, 256) + "…"),
              1u)
        << log.dump();
    EXPECT_EQ(log.count("触控栏专注：按 " + longID.substr(0, 256) + "… 失败"), 1u) << log.dump();
}

TEST(ControlCenterAXTest, AirDropMovesToItsNextMode) {
    struct Case {
        SimControlCenter::AirDrop from;
        SimControlCenter::AirDrop to;
        int headerPresses, contactsPresses, everyonePresses;
        const char* line;
    };
    using A = SimControlCenter::AirDrop;
    // The header works as the on/off switch and the mode rows choose who can send. From off it
    // takes both presses, header then contacts; from everyone the header alone turns it off. When
    // AirDrop is on but its mode cannot be read, it is treated as contactsOnly and moves to
    // everyone, with one extra line in the log.
    for (const auto& c : {
             Case{A::off, A::contactsOnly, 1, 1, 0, "触控栏：隔空投送 off → contactsOnly已执行"},
             Case{A::contactsOnly, A::everyone, 0, 0, 1, "触控栏：隔空投送 contactsOnly → everyone已执行"},
             Case{A::everyone, A::off, 1, 0, 0, "触控栏：隔空投送 everyone → off已执行"},
             Case{A::unreadable, A::everyone, 0, 0, 1, "触控栏：隔空投送 contactsOnly → everyone已执行"},
         }) {
        LogCapture log;
        SimControlCenter::Script script;
        script.airDrop = c.from;
        Rig rig(script);
        EXPECT_TRUE(rig.ax.cycleAirDrop()) << c.line;
        EXPECT_EQ(rig.cc.airDrop(), c.to) << c.line;
        EXPECT_EQ(rig.cc.presses("airdrop-header"), c.headerPresses) << c.line;
        EXPECT_EQ(rig.cc.presses("airdrop-mode-contactsOnly"), c.contactsPresses) << c.line;
        EXPECT_EQ(rig.cc.presses("airdrop-mode-everyone"), c.everyonePresses) << c.line;
        EXPECT_EQ(log.count(c.line), 1u) << log.dump();
        EXPECT_EQ(log.count("触控栏：隔空投送开着但读不出挡位（toggle=1）"), c.from == A::unreadable ? 1u : 0u);
        EXPECT_FALSE(rig.cc.panelOpen());
    }
}

TEST(ControlCenterAXTest, WithTheSeparateFocusItemControlCenterStaysShut) {
    LogCapture log;
    SimControlCenter::Script script;
    script.separateFocusItem = true;
    Rig rig(script);
    // The separate menu-bar item is tried first; the tile in Control Center is only the way round
    // when that item does not exist.
    EXPECT_TRUE(rig.ax.openFocusMenu());
    EXPECT_EQ(rig.cc.presses("com.apple.menuextra.focusmode"), 1);
    EXPECT_EQ(rig.cc.presses("com.apple.menuextra.controlcenter"), 0);
    EXPECT_FALSE(rig.cc.panelOpen());
    EXPECT_EQ(log.count("触控栏：弹出专注模式选择菜单 成功"), 1u) << log.dump();
}

TEST(ControlCenterAXTest, TheVisibleOpeningsLeaveTheMenuOnScreen) {
    LogCapture log;
    SimControlCenter::Script script;
    script.itemInExtrasMenuBar = false;  // the item sits with the menu-bar agent
    Rig rig(script);
    // There is no separate focus item in this model, so the search ends after four nodes and falls
    // back on the tile.
    EXPECT_TRUE(rig.ax.openFocusMenu());
    EXPECT_EQ(log.count("触控栏：MenuBarAgent 里找不到 com.apple.menuextra.focusmode（遍历 4 个节点；整机锁屏时 AX "
                        "子树不对外提供，解锁后即恢复）"),
              1u)
        << log.dump();
    EXPECT_EQ(log.count("触控栏：菜单栏没有独立专注模式项，改走控制中心磁贴"), 1u);
    EXPECT_EQ(log.count("触控栏：弹出 controlcenter-focus-modes-compact-2 选择菜单 成功"), 1u);
    EXPECT_TRUE(rig.cc.panelOpen());
    ASSERT_TRUE(rig.cc.panelFrame());
    // A positive x means the panel was not pushed off screen: here the user is meant to pick from
    // it.
    EXPECT_GT(rig.cc.panelFrame()->x, 0);

    // The next opening first dismisses the menu left open.
    EXPECT_TRUE(rig.ax.openAirDropMenu());
    // The first opening sent no Escape, as its menu is meant to stay. The single one counted here
    // comes from the second opening clearing that menu before it shows its own.
    EXPECT_EQ(rig.cc.escapes(), 1);
    EXPECT_EQ(log.count("触控栏：弹出 controlcenter-airdrop 选择菜单 成功"), 1u);
    EXPECT_TRUE(rig.cc.panelOpen());
}

TEST(ControlCenterAXTest, WithoutTrustOrProcessNothingIsTouched) {
    LogCapture log;
    Rig rig;
    // Withdrawn after the Rig was built, which works because trust is asked for at each operation.
    rig.trusted = false;
    EXPECT_FALSE(rig.ax.withFocusPanel([](FocusPanelSession&) { return true; }));
    EXPECT_FALSE(rig.ax.cycleAirDrop());
    EXPECT_FALSE(rig.ax.openFocusMenu());
    EXPECT_EQ(log.count("触控栏：没有辅助功能授权，无法操作控制中心（controlcenter-focus-modes-compact-2）"), 1u);
    EXPECT_EQ(log.count("触控栏：没有辅助功能授权，无法操作控制中心（controlcenter-airdrop）"), 1u);
    // cycleAirDrop() logs two lines on failure: the cause, then its own outcome.
    EXPECT_EQ(log.count("触控栏：隔空投送 未执行"), 1u);
    EXPECT_EQ(log.count("触控栏：没有辅助功能授权，无法弹出控制中心菜单"), 1u);
    // Trust is checked before the first action, so the table has seen no press and no move from
    // all three calls.
    EXPECT_EQ(rig.table.actions().size(), 0u);

    // Linux has no Control Center: every operation says so.
    LogCapture linuxLog;
    // Trust is granted here, so the missing process is the only reason left for the four failures,
    // one line for each call.
    auto none = ControlCenterAX::unavailable(platform::RealClock::shared(), [] { return true; });
    EXPECT_FALSE(none->withFocusPanel([](FocusPanelSession&) { return true; }));
    EXPECT_FALSE(none->cycleAirDrop());
    EXPECT_FALSE(none->openFocusMenu());
    EXPECT_FALSE(none->openAirDropMenu());
    EXPECT_EQ(linuxLog.count("触控栏：找不到控制中心进程"), 4u) << linuxLog.dump();
}

}  // namespace
