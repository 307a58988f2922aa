#include <gtest/gtest.h>

#include "app/MenuBarController.h"
#include "app/RecordingMenuBarHost.h"
#include "platform/Observable.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "support/ScopedLocalization.h"

namespace {

using Click = MenuBarHost::Click;

struct MenuBarFixture : ::testing::Test {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    ScopedLocalization l10n{executor.mainQueue()};
    platform::MemorySettings settings;
    RecordingMenuBarHost host;
    platform::Observable<ConnectionState> hubState{ConnectionState::idle()};
    bool hubGone = false;
    int quits = 0;
    std::unique_ptr<MenuBarController> controller;

    void SetUp() override {
        controller = std::make_unique<MenuBarController>(MenuBarController::Environment{
            host, settings, l10n.notifications(), executor.mainQueue(),
            [] {
                return MenuBarController::Identity{"工作室的 Mac", "AB12-CD34-EF56-7890", true};
            },
            [this] { ++quits; }});
    }
    void install() {
        controller->install({[this]() -> std::optional<ConnectionState> {
                                 if (hubGone) return std::nullopt;
                                 return hubState.get();
                             },
                             [this](std::function<void()> changed) {
                                 return hubState.subscribe([changed](const ConnectionState&) { changed(); });
                             }},
                            nullptr);
        executor.runUntilIdle();
    }
};

TEST_F(MenuBarFixture, InstallLogsTheIdentityAndMigratesThePositionOnce) {
    install();
    EXPECT_EQ(log.count("[配对] 本机身份就绪：工作室的 Mac · 指纹 AB12-CD34-EF56-7890 · 私钥已存 Keychain"), 1u);
    EXPECT_EQ(settings.object(MenuBarController::kPreferredPositionKey), nlohmann::json(10.0));
    EXPECT_TRUE(settings.boolValue(MenuBarController::kVisibleKey));
    EXPECT_TRUE(settings.boolValue(MenuBarController::kMigrationKey));
    EXPECT_EQ(host.statusLine, "状态：未连接");

    // The user's own placement afterwards stays.
    settings.set(MenuBarController::kPreferredPositionKey, 250.0);
    MenuBarController second(MenuBarController::Environment{host,
                                                            settings,
                                                            l10n.notifications(),
                                                            executor.mainQueue(),
                                                            [] {
                                                                return MenuBarController::Identity{"Mac", "X", false};
                                                            },
                                                            {}});
    second.install({[] { return std::optional<ConnectionState>(); }}, nullptr);
    executor.runUntilIdle();
    EXPECT_EQ(settings.object(MenuBarController::kPreferredPositionKey), nlohmann::json(250.0));
    EXPECT_EQ(
        log.count(
            "[配对] 本机身份就绪：Mac · 指纹 X · ⚠️ 私钥未能持久化（指纹每次启动会变）"),
        1u);
}

TEST_F(MenuBarFixture, PanelHeightFollowsTheContentWithinItsBounds) {
    install();
    struct Row {
        double fitting;
        double height;
    };
    for (const Row row : {Row{80, 495}, Row{119.9, 495}, Row{300, 300}, Row{700, 620}}) {
        host = RecordingMenuBarHost();
        SetUp();
        install();
        host.fitting = row.fitting;
        host.onClick(Click::left);
        EXPECT_TRUE(host.visible);
        EXPECT_EQ(host.frame.width, 340);
        EXPECT_EQ(host.frame.height, row.height) << row.fitting;
    }
    // On reopening the height changes only beyond 2 points.
    host.onClick(Click::left);
    host.fitting = 702;  // capped, unchanged
    host.frame.height = 300;
    host.fitting = 302;
    host.onClick(Click::left);
    EXPECT_EQ(host.frame.height, 300);
    host.onClick(Click::left);
    host.fitting = 303;
    host.onClick(Click::left);
    EXPECT_EQ(host.frame.height, 303);
}

// An open panel follows its content as it grows (an update result taking a second line), by the
// rule it opens with; a hidden one waits for its next show.
TEST_F(MenuBarFixture, AnOpenPanelFollowsItsContentsHeight) {
    install();
    host.fitting = 300;
    host.onClick(Click::left);
    ASSERT_TRUE(host.onContentHeight);
    ASSERT_EQ(host.frame.height, 300);
    const platform::Point origin{host.frame.x, host.frame.y};
    struct Row {
        double fitting;
        double height;
    };
    for (const Row row : {Row{330, 330}, Row{331.5, 330}, Row{700, 620}, Row{310, 310}, Row{90, 310}}) {
        host.fitting = row.fitting;
        host.onContentHeight();
        EXPECT_EQ(host.frame.height, row.height) << row.fitting;
        EXPECT_EQ(host.frame.x, origin.x);
        EXPECT_EQ(host.frame.y, origin.y) << "its top stays under the anchor";
    }
    host.onClick(Click::left);
    ASSERT_FALSE(host.visible);
    host.fitting = 400;
    host.onContentHeight();
    EXPECT_EQ(host.frame.height, 310);
}

TEST_F(MenuBarFixture, PanelIsPlacedUnderTheAnchorAndKeptInsideTheScreen) {
    install();
    struct Row {
        std::optional<platform::Rect> icon;
        std::optional<platform::Point> remote;
        platform::Point origin;
    };
    const Row rows[] = {
        // Right edges aligned, 4 below the icon.
        {platform::Rect{1300, 0, 24, 24}, std::nullopt, {984, 28}},
        // Near the right edge: 8 inside the visible frame.
        {platform::Rect{1430, 0, 24, 24}, std::nullopt, {1092, 28}},
        // A remote press: the 24-point square around it; near the bottom, 8 above it.
        {platform::Rect{1300, 0, 24, 24}, platform::Point{700, 800}, {372, 397}},
        {platform::Rect{1300, 0, 24, 24}, platform::Point{500, 100}, {172, 116}},
        // Near the left edge: 8 inside.
        {platform::Rect{1300, 0, 24, 24}, platform::Point{20, 100}, {8, 116}},
    };
    for (const auto& row : rows) {
        host.iconRect = row.icon;
        host.visible = false;
        if (row.remote) {
            controller->togglePanelFromRemoteClick(*row.remote);
            executor.runUntilIdle();
        } else {
            controller->openPanel();
        }
        EXPECT_TRUE(host.visible);
        EXPECT_EQ(host.frame.x, row.origin.x);
        EXPECT_EQ(host.frame.y, row.origin.y);
        controller->dismissPanelForExternalWindow();
    }
    // Without the icon's rectangle the panel is not moved, even for a remote press.
    host.iconRect.reset();
    host.frame.x = 55;
    host.frame.y = 66;
    controller->togglePanelFromRemoteClick({700, 800});
    executor.runUntilIdle();
    EXPECT_TRUE(host.visible);
    EXPECT_EQ(host.frame.x, 55);
    EXPECT_EQ(host.frame.y, 66);
    // A remote press on the open panel closes it.
    controller->togglePanelFromRemoteClick({700, 800});
    executor.runUntilIdle();
    EXPECT_FALSE(host.visible);
}

// A screen shorter than the panel's content (a scaled desktop: 1920x1080 at 2x is 960x540, 1280x720
// at 2x is 640x360) caps the panel at what the screen leaves inside its edges; the content
// scrolls inside, and every part of the panel is on the screen, whether the tray is at the top
// or at the bottom. On a screen tall enough nothing changes.
TEST_F(MenuBarFixture, APanelTallerThanItsScreenIsCappedAndKeptOnIt) {
    install();
    struct Row {
        platform::Rect screen;
        platform::Rect icon;
        double height;
    };
    const Row rows[] = {
        {{0, 0, 960, 540}, {930, 0, 24, 24}, 524},    {{0, 0, 640, 360}, {610, 0, 24, 24}, 344},
        {{0, 0, 640, 360}, {610, 336, 24, 24}, 344},  {{0, 0, 1280, 720}, {1250, 0, 24, 24}, 560},
        {{0, 25, 1440, 875}, {1300, 0, 24, 24}, 560},
    };
    for (const auto& row : rows) {
        host = RecordingMenuBarHost();
        SetUp();
        install();
        host.screenList = {{row.screen, row.screen}};
        host.iconRect = row.icon;
        host.fitting = 560;
        host.onClick(Click::left);
        ASSERT_TRUE(host.visible);
        const auto& v = row.screen;
        EXPECT_EQ(host.frame.height, row.height) << v.width << "x" << v.height;
        EXPECT_GE(host.frame.y, v.y);
        EXPECT_LE(host.frame.y + host.frame.height, v.y + v.height - 8);
        EXPECT_GE(host.frame.x, v.x + 8);
        EXPECT_LE(host.frame.x + host.frame.width, v.x + v.width - 8);
        // Content that grows while open stays within the cap and on the screen.
        host.fitting = 900;
        host.onContentHeight();
        EXPECT_EQ(host.frame.height, std::min(620.0, v.height - 16));
        EXPECT_GE(host.frame.y, v.y);
        EXPECT_LE(host.frame.y + host.frame.height, v.y + v.height - 8);
    }
}

TEST_F(MenuBarFixture, ClicksToggleAndDismissThePanel) {
    install();
    host.onClick(Click::left);
    EXPECT_TRUE(host.visible);
    EXPECT_TRUE(host.watchersOn);
    host.onClick(Click::left);
    EXPECT_FALSE(host.visible);
    EXPECT_FALSE(host.watchersOn);

    // A click away hides it; one within 8 points of the icon is left to the icon.
    host.onClick(Click::left);
    host.onClickAway({1300 - 7, 31});
    EXPECT_TRUE(host.visible);
    host.onClickAway({984 + 10, 28 + 10});  // inside the panel
    EXPECT_TRUE(host.visible);
    host.onClickAway({200, 600});
    EXPECT_FALSE(host.visible);
    EXPECT_FALSE(host.watchersOn);

    // Escape hides it and is consumed.
    host.onClick(Click::left);
    EXPECT_TRUE(host.onEscape());
    EXPECT_FALSE(host.visible);

    // Another window becoming active hides it, even with the pointer on the icon.
    host.onClick(Click::left);
    host.onClickAway({1300 - 7, 31});
    ASSERT_TRUE(host.visible);
    ASSERT_TRUE(host.onOtherWindow);
    host.onOtherWindow();
    EXPECT_FALSE(host.visible);
    EXPECT_FALSE(host.watchersOn);

    // The right click hides the panel before it offers the menu.
    host.onClick(Click::left);
    host.onClick(Click::right);
    EXPECT_FALSE(host.visible);
    ASSERT_EQ(host.menus.size(), 1u);
    const auto& items = host.menus[0].second;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].title, "打开面板");
    EXPECT_EQ(items[1].title, "状态：未连接");
    EXPECT_FALSE(items[1].enabled);
    EXPECT_TRUE(items[2].separator);
    EXPECT_EQ(items[3].title, "退出");
    EXPECT_EQ(items[3].keyEquivalent, "q");
    items[0].action();
    EXPECT_TRUE(host.visible);
    items[3].action();
    EXPECT_EQ(quits, 1);
    EXPECT_GE(host.watcherStarts, 4);
}

TEST_F(MenuBarFixture, AMenuThatDoesNotOpenWithinHalfASecondIsDetached) {
    install();
    const std::string line =
        "菜单栏：右击菜单没有弹出来（0.5s 内没收到 menuWillOpen） —— 主动摘掉 statusItem.menu，避免左键被系统接管";
    host.onClick(Click::right);
    const uint64_t first = host.menus.back().first;
    executor.advance(0.49);
    EXPECT_EQ(host.attached, first);
    executor.advance(0.01);
    EXPECT_FALSE(host.attached);
    EXPECT_FALSE(controller->activeMenu());
    EXPECT_EQ(log.count(line), 1u);

    // One that opens keeps its place, shows the state of now and lets go when it closes.
    host.onClick(Click::right);
    const uint64_t second = host.menus.back().first;
    hubState.set(ConnectionState::connected());
    host.menuCallbacks.willOpen(second);
    EXPECT_EQ(host.menus.back().second[1].title, "状态：已连接 iPad");
    executor.advance(1.0);
    EXPECT_EQ(host.attached, second);
    EXPECT_EQ(log.count(line), 1u);
    host.menuCallbacks.didClose(second);
    EXPECT_FALSE(host.attached);
    EXPECT_FALSE(controller->activeMenu());

    // Without a button no menu is offered.
    host = RecordingMenuBarHost();
    host.hasButton = false;
    SetUp();
    install();
    host.onClick(Click::right);
    EXPECT_TRUE(host.menus.empty());
    EXPECT_FALSE(controller->activeMenu());
    host.onClick(Click::left);
    EXPECT_FALSE(host.panelMade);
}

TEST_F(MenuBarFixture, StateTitleFollowsTheHub) {
    install();
    struct Row {
        std::optional<ConnectionState> state;
        std::string title;
    };
    const Row rows[] = {
        {std::nullopt, "状态未知"},
        {ConnectionState::idle(), "状态：未连接"},
        {ConnectionState::disconnected(), "状态：未连接"},
        {ConnectionState::discovering(), "状态：等待连接…"},
        {ConnectionState::connecting(), "状态：正在连接…"},
        {ConnectionState::connected(), "状态：已连接 iPad"},
        {ConnectionState::failed("端口被占用"), "状态：端口被占用"},
    };
    for (const auto& row : rows) {
        hubGone = !row.state;
        if (row.state) hubState.set(*row.state);
        EXPECT_EQ(controller->stateTitle(), row.title);
    }
}

TEST_F(MenuBarFixture, LanguageChangeRebuildsThePanelInPlace) {
    install();
    host.onClick(Click::left);
    host.onClick(Click::left);
    ASSERT_FALSE(host.visible);
    EXPECT_EQ(host.contentBuilds, 1);
    EXPECT_EQ(host.statusLine, "状态：未连接");

    // Hidden: the content is made afresh, the panel stays hidden.
    l10n.localization().set(LMLanguage::english);
    executor.runUntilIdle();
    EXPECT_EQ(host.contentBuilds, 2);
    EXPECT_EQ(host.statusLine, "State: not connected");
    EXPECT_FALSE(host.visible);

    // Visible: resized, placed again and its watchers restarted.
    host.onClick(Click::left);
    const int starts = host.watcherStarts;
    host.fitting = 400;
    host.frame.x = 0;
    l10n.localization().set(LMLanguage::chinese);
    executor.runUntilIdle();
    EXPECT_EQ(host.contentBuilds, 3);
    EXPECT_EQ(host.statusLine, "状态：未连接");
    EXPECT_EQ(host.frame.height, 400);
    EXPECT_EQ(host.frame.x, 984);
    EXPECT_EQ(host.watcherStarts, starts + 1);
    EXPECT_TRUE(host.watchersOn);
}

TEST_F(MenuBarFixture, RemoteDisplayClosesThePanelAndKeepsTheIcon) {
    install();
    host.onClick(Click::left);
    host.hasImage = false;
    controller->enterRemoteDisplayMode();
    executor.runUntilIdle();
    EXPECT_FALSE(host.visible);
    EXPECT_FALSE(host.watchersOn);
    EXPECT_TRUE(host.hasImage);
    EXPECT_EQ(host.imageSets, 1);
    EXPECT_EQ(
        log.count(
            "🖥 菜单栏：远程显示开始 ⇒ 沿用原生 NSStatusItem 标准应用图标（系统跨屏自动排版，杜绝重叠）"),
        1u);
    // The status line follows the hub's state; the content is not made again for it.
    hubState.set(ConnectionState::connecting());
    executor.runUntilIdle();
    EXPECT_EQ(host.contentBuilds, 1);
    EXPECT_EQ(host.statusLine, "状态：正在连接…");
}

}  // namespace
