/*
 * Drives the focus service through its two sources: JSON files written to a temporary home, and a
 * fake panel whose rows can be pressed. A hand-moved clock decides whether a panel reading is
 * still fresh enough to outrank the files. The tests check returned values, the number of panel
 * openings and the exact log lines, since a log line often shows which source answered. Several
 * tests remove the folder or make the panel fail partway, so the order of steps within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/LogCapture.h"
#include "touchbar/status/FocusModeService.h"

namespace {

constexpr const char* kDnd = "com.apple.donotdisturb.mode.default";
constexpr const char* kWork = "com.apple.focus.work";
constexpr const char* kMine = "com.example.mine";

// Stands in for Control Center: a focus panel with a state, presses that flip rows, and a
// panel that may not open or may not read back after a press.
class FakePanel final : public FocusPanelAccess {
public:
    // The attempt is counted before the refusal, so a test can tell a panel that was never asked
    // (0) from one that was asked and did not open (1). Each opening gets its own session.
    bool withFocusPanel(const std::function<bool(FocusPanelSession&)>& step) override {
        ++openings;
        if (!opens) return false;
        Session session(*this);
        return step(session);
    }

    bool opens = true;
    // Spoils only readings taken after a press in the same session. The reading before the press
    // still works, which gives the service a state to flip.
    bool unreadableAfterPress = false;
    // Two rows and nothing active. The "2 个模式" in the expected log lines is this count, as opposed
    // to the three modes in the configuration file.
    FocusPanelReading state{{{kDnd, "勿扰模式"}, {kWork, "工作"}}, {}};
    int openings = 0;
    std::vector<std::string> pressed;

private:
    class Session final : public FocusPanelSession {
    public:
        explicit Session(FakePanel& panel) : panel_(panel) {}
        std::optional<FocusPanelReading> reading() override {
            if (panel_.unreadableAfterPress && pressedHere_) return std::nullopt;
            return panel_.state;
        }
        // An identifier without a row fails and is not recorded, so `pressed` holds only presses
        // that landed.
        bool press(const std::string& id) override {
            const auto& modes = panel_.state.modes;
            if (std::none_of(modes.begin(), modes.end(), [&](const auto& m) { return m.id == id; })) return false;
            panel_.pressed.push_back(id);
            pressedHere_ = true;
            // A press is a toggle with one active mode at most: erase returns 0 when the row was
            // off, and the row then replaces whatever was on. From {Work}, pressing Work gives {};
            // from {DND}, pressing Work gives {Work}.
            if (panel_.state.activeIDs.erase(id) == 0) panel_.state.activeIDs = {id};
            return true;
        }

    private:
        FakePanel& panel_;
        // Kept per session, so a later opening can read the panel again even while
        // `unreadableAfterPress` is set.
        bool pressedHere_ = false;
    };
};

class FocusModeServiceTest : public ::testing::Test {
protected:
    FocusModeServiceTest()
        : folder(log.home() / "Library/DoNotDisturb/DB"), service({clock, panel, [this] { return folder; }}) {}

    // Opening the stream truncates the old file, and the temporary closes at the end of the
    // statement, so the service then reads the complete new text.
    void write(const char* name, const std::string& text) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + name) << text;
    }
    // An empty list still writes a records array, which means "known, nothing active". That
    // differs from an empty "data" array, which is not recognised.
    void assertions(const std::vector<std::string>& modes) {
        std::string records;
        for (const auto& m : modes) {
            records += (records.empty() ? "" : ",") +
                       std::string(R"({"assertionDetails":{"assertionDetailsModeIdentifier":")") + m + "\"}}";
        }
        write(FocusModeService::kAssertionsFile, R"({"data":[{"storeAssertionRecords":[)" + records + "]}]}");
    }
    // The Work and Do Not Disturb entries carry no name, so their names must come from the
    // built-in ones. The entries are written in another order than the catalogue's, so a list in
    // the right order proves the sorting.
    void configurations() {
        write(FocusModeService::kConfigurationsFile, R"({"data":[{"modeConfigurations":{
            "w": {"mode": {"modeIdentifier": "com.apple.focus.work", "semanticType": 4, "symbolImageName": "briefcase.fill"}},
            "m": {"mode": {"modeIdentifier": "com.example.mine", "name": "我的", "semanticType": -1}},
            "d": {"mode": {"modeIdentifier": "com.apple.donotdisturb.mode.default", "semanticType": 0}}
        }}]})");
    }

    // Members are built in this order: `folder` needs the home of `log`, and `service` is given
    // `clock` and `panel`. The service asks for the folder through a lambda.
    LogCapture log;
    platform::TestClock clock;
    FakePanel panel;
    std::string folder;
    FocusModeService service;
};

TEST_F(FocusModeServiceTest, AFreshPanelReadingWinsOverTheFilesForThirtySeconds) {
    assertions({kDnd});
    panel.state.activeIDs = {kWork};
    ASSERT_TRUE(service.refreshFromPanel());
    EXPECT_EQ(log.count("触控栏专注：面板读到 2 个模式，生效=com.apple.focus.work"), 1u) << log.dump();

    // At 29 seconds the panel's Work still beats the Do Not Disturb in the file.
    clock.advance(29);
    EXPECT_EQ(service.activeIdentifier(), kWork);
    EXPECT_EQ(service.doNotDisturbActive(), false);

    // Now 31 seconds old, the reading is past the limit and the file answers.
    clock.advance(2);
    EXPECT_EQ(service.activeIdentifier(), kDnd);
    EXPECT_EQ(service.doNotDisturbActive(), true);

    // With the files gone, the old reading is the last word.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(service.activeIdentifier(), kWork);
    EXPECT_EQ(service.doNotDisturbActive(), false);
}

TEST_F(FocusModeServiceTest, TheFilesNameTheActiveModeInCatalogueOrder) {
    configurations();
    // Work comes first in the file, yet Do Not Disturb is returned: its sort rank is 0 and Work's
    // is 2.
    assertions({kWork, kDnd});
    EXPECT_EQ(service.activeIdentifier(), kDnd);
    EXPECT_EQ(service.doNotDisturbActive(), true);

    assertions({kMine, kWork});
    EXPECT_EQ(service.activeIdentifier(), kWork);
    EXPECT_EQ(service.doNotDisturbActive(), false);
    // The log line keeps the order of the file, with the user's mode first, while
    // activeIdentifier() picks by rank.
    EXPECT_EQ(log.count("触控栏专注：勿扰未开（当前生效的是别的专注模式：com.example.mine, com.apple.focus.work）"), 1u)
        << log.dump();

    assertions({});
    EXPECT_EQ(service.activeIdentifier(), "");
    write(FocusModeService::kAssertionsFile, R"({"data":[]})");
    // No value means "unknown", as opposed to the false given for a recognised file that lists no
    // Do Not Disturb.
    EXPECT_EQ(service.doNotDisturbActive(), std::nullopt);
    EXPECT_EQ(log.count("触控栏专注：Assertions.json 结构不认识（系统改了格式？）"), 1u);
    EXPECT_EQ(panel.openings, 0);  // the readers never open Control Center
}

TEST_F(FocusModeServiceTest, ActivatingTheActiveModeTouchesNothing) {
    assertions({kWork});
    // Success without a press: a press on an active row would switch the mode off.
    EXPECT_TRUE(service.activate(kWork));
    EXPECT_EQ(panel.openings, 0);
    EXPECT_EQ(log.count("触控栏专注：com.apple.focus.work 已在生效，不做动作"), 1u);
    EXPECT_FALSE(service.activate(""));
    EXPECT_EQ(panel.openings, 0);
}

TEST_F(FocusModeServiceTest, AnUnknownModeIsRefusedWhileASourceKnowsModes) {
    configurations();
    assertions({});
    // The configuration file lists three modes and this is none of them, so the refusal comes
    // before the panel is opened.
    EXPECT_FALSE(service.activate("com.example.none"));
    EXPECT_EQ(panel.openings, 0);
    EXPECT_EQ(log.count("触控栏专注：本机没有 com.example.none 这个模式（配置与面板里都找不到）"), 1u);

    EXPECT_TRUE(service.activate(kWork));
    EXPECT_EQ(panel.pressed, std::vector<std::string>{kWork});
    EXPECT_EQ(log.count("触控栏专注：切到 com.apple.focus.work 已执行"), 1u) << log.dump();
    // The state logged after the press is read from the panel, hence 2 modes although the file
    // lists 3.
    EXPECT_EQ(
        log.count("触控栏专注：按完读到真状态 —— 生效=com.apple.focus.work · 2 个模式（iPad 灯 / 长按列表都用这一份）"),
        1u);

    // With no source at all the request goes through to the panel, which has no such row.
    std::filesystem::remove_all(folder);
    // A new panel and a new service are needed here, because `service` already holds a panel
    // reading from the activation above and would still know some modes.
    FakePanel fresh;
    FocusModeService blind({clock, fresh, [this] { return folder; }});
    EXPECT_FALSE(blind.activate("com.example.none"));
    EXPECT_EQ(fresh.openings, 1);
    EXPECT_EQ(log.count("触控栏专注：切到 com.example.none 失败"), 1u);
}

TEST_F(FocusModeServiceTest, APanelUnreadableAfterThePressFlipsTheEarlierReading) {
    panel.unreadableAfterPress = true;
    assertions({});
    // The reading before the press shows nothing active and the one after it fails, so the service
    // turns {} into {Work} and still reports success.
    EXPECT_TRUE(service.activate(kWork));
    EXPECT_EQ(log.count("触控栏专注：按完读不到新状态，按前置状态翻转推算 —— 生效=com.apple.focus.work"
                        "（id=com.apple.focus.work）"),
              1u)
        << log.dump();
    // The file still says nothing is active, so this answer can only be the inferred reading,
    // which is cached like a real one.
    EXPECT_EQ(service.activeIdentifier(), kWork);

    // Switching off flips it back.
    EXPECT_TRUE(service.deactivate());
    EXPECT_EQ(log.count("触控栏专注：按完读不到新状态，按前置状态翻转推算 —— 生效=（无）（id=com.apple.focus.work）"),
              1u);
    EXPECT_EQ(log.count("触控栏专注：关闭 com.apple.focus.work 已执行"), 1u);

    // A panel that does not open leaves the cache alone.
    panel.opens = false;
    EXPECT_FALSE(service.toggleDoNotDisturb());
    EXPECT_EQ(log.count("触控栏：切换勿扰模式失败"), 1u);
    EXPECT_FALSE(service.refreshFromPanel());
    EXPECT_EQ(log.count("触控栏专注：从面板读状态失败（面板没打开 / 子菜单结构不认识）"), 1u);
    EXPECT_EQ(service.doNotDisturbActive(), false);
}

TEST_F(FocusModeServiceTest, NothingToSwitchOffIsSkipped) {
    assertions({});
    // Nothing to switch off is reported as false, whereas activating a mode that is already on is
    // reported as true.
    EXPECT_FALSE(service.deactivate());
    EXPECT_EQ(panel.openings, 0);
    EXPECT_EQ(log.count("触控栏专注：当前没有生效的模式，关闭请求跳过"), 1u);
}

TEST_F(FocusModeServiceTest, TheModeListComesFromTheFileElseThePanel) {
    configurations();
    // Each line holds identifier, name, symbol and type, separated by tabs. An entry without a
    // symbol gets moon.fill.
    EXPECT_EQ(service.modeListLines(),
              (std::vector<std::string>{"com.apple.donotdisturb.mode.default\t勿扰模式\tmoon.fill\t0",
                                        "com.apple.focus.work\t工作\tbriefcase.fill\t4",
                                        "com.example.mine\t我的\tmoon.fill\t-1"}));
    EXPECT_EQ(service.modeList().size(), 3u);

    std::filesystem::remove_all(folder);
    EXPECT_TRUE(service.modeListLines().empty());
    EXPECT_EQ(log.count("触控栏专注：列表两个来源都拿不到（配置文件无权限，面板也还没读过） —— iPad 上会显示成空列表"),
              1u);

    // A panel row has only an identifier and a name. Symbol and type are looked up by identifier,
    // so Work gets briefcase.fill and 4, and this unknown one falls back to moon.fill and -1.
    panel.state.modes.push_back({"com.example.panel", "面板里的"});
    ASSERT_TRUE(service.refreshFromPanel());
    clock.advance(3600);  // any age serves the list
    EXPECT_EQ(service.modeListLines(),
              (std::vector<std::string>{"com.apple.donotdisturb.mode.default\t勿扰模式\tmoon.fill\t0",
                                        "com.apple.focus.work\t工作\tbriefcase.fill\t4",
                                        "com.example.panel\t面板里的\tmoon.fill\t-1"}));
    EXPECT_EQ(FocusModeService::symbolName("com.apple.sleep.sleep-mode"), "bed.double.fill");
    EXPECT_EQ(FocusModeService::semanticType("com.apple.focus.personal-time"), 5);
    EXPECT_EQ(FocusModeService::symbolName("com.apple.focus.personal-time"), "person.fill");
}

TEST_F(FocusModeServiceTest, AnUnreadableFileIsLoggedOncePerHalfHour) {
    EXPECT_EQ(service.doNotDisturbActive(), std::nullopt);
    EXPECT_EQ(service.activeIdentifier(), "");
    // One second short of the half hour. modeList() fails on the other file, yet the count stays
    // at 1, so both files share one limit.
    clock.advance(1799);
    service.modeList();
    EXPECT_EQ(log.countStartingWith("触控栏专注：读 "), 1u) << log.dump();
    EXPECT_EQ(log.count("触控栏专注：读 Assertions.json 失败（No such file or directory） —— 继续用控制中心面板读数"),
              1u);
    // 1801 seconds after the first line the limit has passed, and the next failure is logged under
    // its own file name.
    clock.advance(2);
    service.modeList();
    EXPECT_EQ(
        log.count("触控栏专注：读 ModeConfigurations.json 失败（No such file or directory） —— 继续用控制中心面板读数"),
        1u);

    // Text that is not UTF-8 gives no answer and no line.
    write(FocusModeService::kAssertionsFile, "\xff\xfe");
    EXPECT_EQ(service.doNotDisturbActive(), std::nullopt);
    EXPECT_EQ(log.countStartingWith("触控栏专注：读 "), 2u);
}

}  // namespace
