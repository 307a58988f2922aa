/*
 * Runs the desktop actions against simulated apps and windows, and compares replies, key presses,
 * log lines and elapsed virtual time. A test sets the scene with addApp, calls run or
 * runQuickAction, then reads the window table and the fixture's recordings. Save-and-close and the
 * arrangements reply at once and do the rest on the executor, so those tests must drive it before
 * checking the outcome. Tests with several scenarios install a fresh table and make the actions
 * again, because existing ones keep using the old table.
 */
#include "DesktopActionsFixture.h"

namespace {

using Table = platform::SimWindowTable;
constexpr uint64_t kCommand = 0x100000;
constexpr uint64_t kControl = 0x40000;
constexpr uint64_t kShift = 0x20000;

class DesktopActionsTest : public DesktopActionsFixture {
protected:
    DesktopActionsTest() {
        table->setMainDisplayBounds({0, 0, 1440, 900});
        // The top 25 units are kept out of the usable area: 25 + 875 = 900, the full height.
        // Expected maximised and tiled frames derive from this rectangle.
        table->setUsableArea(platform::Rect{0, 25, 1440, 875});
    }
    // Each call brings its app to the front, so the app added last is frontmost. The first window
    // gets the focus, and every window's pid is overwritten, so callers leave it out. Passing
    // false for quits gives an app that stays running after a quit request.
    void addApp(int pid, const std::string& bundle, const std::string& name, std::vector<Table::Window> windows,
                bool quits = true) {
        Table::App app{pid, bundle, name, false, std::nullopt};
        app.quitsOnRequest = quits;
        if (!windows.empty()) app.focused = windows.front().id;
        table->addApp(app);
        for (auto& w : windows) {
            w.pid = pid;
            table->addWindow(w);
        }
        table->setFrontmost(pid);
    }
    // The front app closes its front window at ⌘W (Ctrl+W on this desktop).
    void commandWClosesTheFrontWindow() {
        onPress = [this](uint16_t code, uint64_t flags) {
            // Both key and modifiers must match exactly; other presses are recorded but change
            // nothing.
            if (code != 13 || flags != kControl) return;
            const auto front = table->frontmostApplication();
            if (!front) return;
            // value_or yields a separate copy, so removing a window from the table does not
            // disturb the loop. Returning after the first match closes one window per press.
            const auto list = table->onScreenWindows().value_or(std::vector<platform::WindowListEntry>{});
            for (const auto& w : list) {
                if (w.ownerPID == front->pid) {
                    table->removeWindow(w.windowNumber);
                    return;
                }
            }
        };
    }

    // Made before the constructor body runs, which is fine because the body changes the same table
    // object rather than replacing it.
    std::shared_ptr<DesktopActions> actions = makeActions();
};

TEST_F(DesktopActionsTest, ClosingTheDesktopCountsWindowsAppsAndTheCommandWFallback) {
    struct Case {
        const char* name;
        bool withKeyboardApp;
        bool keyboardWorks;
        bool closable;
        std::string reply;
    };
    // The Editor has two windows and Tray one. In the second row two close by button and one by
    // keyboard, giving 3 windows in 2 apps; in the third Tray ignores the press, so only the
    // Editor's 2 windows and 1 app count.
    const Case cases[] = {
        {"two by their buttons", false, false, true, "已关掉当前桌面上 2 个窗口（1 个 App） —— App 都没有退出"},
        {"one more by ⌘W", true, true, true,
         "已关掉当前桌面上 3 个窗口（2 个 App），其中 1 个走了 ⌘W 兜底 —— App 都没有退出"},
        {"one app ignores both", true, false, true,
         "已关掉当前桌面上 2 个窗口（1 个 App）；这几个没关动：Tray（它们多半把关闭当成最小化） —— App 都没有退出"},
        {"nothing closes", false, false, false,
         "一个窗口都没关掉（1 个 App 全都没反应）—— 检查 Lumaro 的「辅助功能」权限；如果这些 App 把「关闭」做成了「"
         "最小化到托盘」，那就是它们自己的行为，Lumaro 改不了"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table = std::make_shared<Table>();
        tiler = std::make_shared<WindowTiler>(WindowTiler::Environment{
            *table, *table, *table, keys, [this] { return trusted; }, [this](double s) { clock.advance(s); }});
        actions = makeActions();
        presses.clear();
        onPress = nullptr;
        addApp(10, "org.editor", "Editor",
               {{.id = 1, .frame = {0, 0, 100, 100}, .hasCloseButton = c.closable},
                {.id = 2, .frame = {0, 0, 100, 100}, .hasCloseButton = c.closable}});
        if (!c.closable) table->setFrontmost(10);
        if (c.withKeyboardApp) {
            addApp(11, "org.tray", "Tray", {{.id = 3, .frame = {0, 0, 100, 100}, .hasCloseButton = false}});
            if (c.keyboardWorks) commandWClosesTheFrontWindow();
        }
        const double started = clock.uptime();
        EXPECT_EQ(actions->run({}, "closeEnv", {}), c.reply);
        // Tray needs one press, and so does the Editor when it has no close buttons, even though
        // two of its windows remain. The four rows therefore expect 0, 1, 1 and 1 presses.
        const size_t fallbacks = static_cast<size_t>(c.withKeyboardApp) + (c.closable ? 0 : 1);
        EXPECT_EQ(presses.size(), fallbacks);
        for (const auto& p : presses) EXPECT_EQ(p, (Press{13, kControl, "⌘W"}));
        // A fixed 0.5 s plus 0.57 s for each fallback: 0.5 without one, 1.07 with one. The clock
        // runs on across cases, so only the difference is compared.
        EXPECT_NEAR(clock.uptime() - started, 0.5 + 0.57 * static_cast<double>(fallbacks), 1e-9);
    }
    // Only our own windows, or none: nothing is spread out.
    table = std::make_shared<Table>();
    actions = makeActions();
    EXPECT_EQ(actions->runQuickAction("qa.closeDesktop"), "当前桌面上没有铺开的窗口");
}

TEST_F(DesktopActionsTest, MaximiseLeavesFullScreenThenFillsTheWorkArea) {
    addApp(10, "org.editor", "Editor", {{.id = 1, .frame = {50, 60, 300, 200}, .fullScreen = true}});
    const double started = clock.uptime();
    EXPECT_EQ(actions->runQuickAction("qa.maximizeFront"), "已把「Editor」的窗口撑满屏幕（留出了菜单栏和 Dock）");
    // The window starts in full screen, and the action sleeps 0.55 s in all before it replies. An
    // extra wait anywhere on this path would show up here.
    EXPECT_NEAR(clock.uptime() - started, 0.55, 1e-9);
    const auto w = table->window(1);
    EXPECT_FALSE(w->fullScreen);
    EXPECT_EQ(w->frame, (platform::Rect{0, 25, 1440, 875}));
    EXPECT_EQ(log.count("最大化：已把「Editor」的窗口撑到 (0,25 1440×875)"), 1u);
    // Without a front app there is nothing to resize, and the reply says so instead of naming an
    // app.
    table->setFrontmost(std::nullopt);
    EXPECT_EQ(actions->runQuickAction("qa.maximizeFront"), "取不到前台 App");
}

TEST_F(DesktopActionsTest, QuitOnlyAsksSparesFinderAndWaitsTwoSeconds) {
    addApp(20, "com.apple.finder", "访达", {{.id = 5, .frame = {0, 0, 10, 10}}});
    EXPECT_EQ(actions->runQuickAction("qa.quitDesktop"), "当前桌面上没有可以退出的 App（只有 访达，它不动）");
    // Finder must not even be asked, so the request list has to stay empty.
    EXPECT_TRUE(table->quitRequests().empty());

    // This app gets the request but keeps running, as one with an unsaved document would.
    addApp(21, "org.editor", "Editor", {{.id = 6, .frame = {0, 0, 10, 10}}}, false);
    addApp(22, "org.viewer", "Viewer", {{.id = 7, .frame = {0, 0, 10, 10}}});
    const double started = clock.uptime();
    EXPECT_EQ(actions->runQuickAction("qa.quitDesktop"),
              "已退出 1 个：Viewer；这几个还没退：Editor（多半在等你确认保存）；访达 跳过");
    EXPECT_NEAR(clock.uptime() - started, 2.0, 1e-6);
    // Viewer was added last and is in front, so it is asked first. Finder's pid 20 is absent
    // although its window is on the desktop.
    EXPECT_EQ(table->quitRequests(), (std::vector<int>{22, 21}));
}

TEST_F(DesktopActionsTest, QuickActionsByExactIdWithTheirChords) {
    // IDs are case-sensitive: the upper-case form is treated as unknown, not as mute.
    EXPECT_EQ(actions->runQuickAction("qa.MUTE"),
              "认不出的常见指令「qa.MUTE」—— 多半是 iPad 端比 Mac 端新，把 Mac 端也升上来");
    EXPECT_EQ(actions->runQuickAction("qa.mute"), "已静音");
    mute = false;
    EXPECT_EQ(actions->runQuickAction("qa.mute"), "已取消静音");
    mute = std::nullopt;
    EXPECT_EQ(actions->runQuickAction("qa.mute"), "这台 Mac 的输出设备不支持软件静音（CoreAudio 查不到 Mute 属性）");
    EXPECT_EQ(actions->runQuickAction("qa.lockScreen"), "已发 ⌃⌘Q（锁屏）");
    // Locking goes through its own callback rather than the recorded key presses.
    EXPECT_EQ(locks.size(), 1u);
    EXPECT_EQ(actions->runQuickAction("qa.sleep"), "已启动「睡眠」，跑完会再回一条结果");
    EXPECT_EQ(launched, (std::vector<std::string>{"/usr/bin/systemctl suspend"}));
    EXPECT_EQ(actions->runQuickAction("qa.screenshot"), "已发 ⇧⌘4（截屏）");
    // The label keeps the Mac chord shown to the user, while the key sent is Print Screen with
    // Shift.
    EXPECT_EQ(presses.back(), (Press{DesktopActions::kPrintScreenKeyCode, kShift, "⇧⌘4"}));
    trusted = false;
    // Cleared so that the later emptiness check covers both the screenshot and the close attempt
    // made without permission.
    presses.clear();
    EXPECT_EQ(actions->runQuickAction("qa.screenshot"),
              "没有发出 ⇧⌘4（截屏）——检查 Lumaro 的「辅助功能」权限有没有勾上");
    // With no close button the action has to fall back to the keyboard, which needs the
    // permission.
    addApp(10, "org.editor", "Editor", {{.id = 1, .frame = {0, 0, 10, 10}, .hasCloseButton = false}});
    EXPECT_EQ(actions->runQuickAction("qa.closeFront"),
              "没有发出 ⌘W 给「Editor」——检查 Lumaro 的「辅助功能」权限有没有勾上");
    EXPECT_TRUE(presses.empty());
    trusted = true;
    EXPECT_EQ(actions->runQuickAction("qa.closeFront"), "已发 ⌘W 给「Editor」");
    table->addWindow({.id = 2, .pid = 10, .frame = {0, 0, 10, 10}});
    // The app's focus is still on window 1, which has no close button. Moving it to window 2 makes
    // the same action close by button and give a different reply.
    table->setFocused(10, 2);
    EXPECT_EQ(actions->runQuickAction("qa.closeFront"), "已关闭「Editor」当前的窗口");
    EXPECT_EQ(actions->run({}, "shareSelected", {}), "访达里没有选中文件（先在访达里选几个，再点这一条）");
    EXPECT_EQ(actions->run({}, "nope", {}), "认不出的内置指令「nope」");
    // The chords: ⌘S and ⌘W are Control here, the gestures' table does the rest.
    EXPECT_EQ(DesktopActions::chordFor(1, kCommand), (LinuxChord{LinuxChord::Kind::keys, 1, kControl, 0, {}}));
    EXPECT_EQ(DesktopActions::chordFor(9, kCommand), (LinuxChord{LinuxChord::Kind::keys, 9, kControl, 0, {}}));
}

TEST_F(DesktopActionsTest, SaveAndClosePressesCommandSThenCommandW035sLater) {
    EXPECT_EQ(actions->run({}, "saveClose", {}), "「保存并关闭」还没有可处理的 App");
    // B is in both lists but counts once: four entries make 3 apps.
    lists = {{"work", {"A", "B"}}, {"study", {"B", "C"}}};
    EXPECT_EQ(actions->run({}, "saveClose", {}), "正在保存并关闭 3 个 App");
    // The first press is sent during run itself, before the executor moves.
    EXPECT_EQ(presses, (std::vector<Press>{{1, kControl, "⌘S"}}));
    // 0.34 s is just short of the delay and the next 0.01 s completes 0.35, which fixes the moment
    // of the second press from both sides.
    executor.advance(0.34);
    EXPECT_EQ(presses.size(), 1u);
    executor.advance(0.01);
    EXPECT_EQ(presses.back(), (Press{13, kControl, "⌘W"}));
}

// Names reach the tablet as the apps and disks call themselves; only the log lines escape them.
TEST_F(DesktopActionsTest, RepliesCarryPlainNamesAndOnlyTheLogEscapesThem) {
    struct OneVolume final : platform::Volumes {
        std::vector<platform::MountedVolume> list;
        std::optional<std::vector<platform::MountedVolume>> mountedVolumes() override { return list; }
        std::string ownPath() override { return "/opt/lumaro/Lumaro"; }
        std::optional<std::string> eject(const platform::MountedVolume&) override {
            // Emptying the list makes the volume disappear from the next query, which is why the
            // log then counts 0 still mounted. Returning nullopt means no error.
            list.clear();
            return std::nullopt;
        }
    };
    // A backslash, a tab, and a name of 306 bytes each change when escaped.
    const std::vector<std::string> names{R"(C:\Apps\Editor)", "Tab\tName", "长名" + std::string(300, 'x'), "Ünïcödé ✓"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string shown = LumaroGestureLog::escaped(name);
        table = std::make_shared<Table>();
        table->setMainDisplayBounds({0, 0, 1440, 900});
        table->setUsableArea(platform::Rect{0, 25, 1440, 875});
        tiler = std::make_shared<WindowTiler>(WindowTiler::Environment{
            *table, *table, *table, keys, [this] { return trusted; }, [this](double s) { clock.advance(s); }});
        auto volumes = std::make_shared<OneVolume>();
        // The mount point does not contain ownPath, so this disk is a candidate for ejecting and
        // not skipped as our own.
        volumes->list = {{"/media/u/stick", name, "/dev/sdb1", false}};
        actions = makeActions(volumes);
        // Clearing for each name keeps the counts of exactly 1 meaningful.
        log.clear();
        // Without a close button, closing goes through the keyboard. No reaction is set, so the
        // window survives and the app is still there for the quit step.
        addApp(10, "org.editor", name, {{.id = 1, .frame = {0, 0, 10, 10}, .hasCloseButton = false}});

        EXPECT_EQ(actions->runQuickAction("qa.maximizeFront"),
                  "已把「" + name + "」的窗口撑满屏幕（留出了菜单栏和 Dock）");
        EXPECT_EQ(log.count("最大化：已把「" + shown + "」的窗口撑到 (0,25 1440×875)"), 1u) << log.dump();
        EXPECT_EQ(actions->runQuickAction("qa.closeFront"), "已发 ⌘W 给「" + name + "」");
        EXPECT_EQ(actions->runQuickAction("qa.ejectVolumes"), "已弹出 1 块：" + name);
        EXPECT_EQ(log.count("弹出磁盘：候选 1 块（" + shown + "），跳过自己所在的 0 块（）"), 1u) << log.dump();
        EXPECT_EQ(log.count("弹出磁盘：完成 1 块（" + shown + "）；仍在挂载 0 块（）"), 1u) << log.dump();
        EXPECT_EQ(actions->runQuickAction("qa.quitDesktop"), "已退出 1 个：" + name);
        EXPECT_EQ(log.count("退出桌面 App：请求 1 个 —— 已退 1（" + shown + "）；未退 0（）"), 1u) << log.dump();
        // The first app has quit by now, so minimising needs a new one with the same name.
        addApp(11, "org.viewer", name, {{.id = 2, .frame = {0, 0, 10, 10}}});
        EXPECT_EQ(actions->runQuickAction("qa.minimizeDesktop"), "已最小化 1 个 App 的窗口：" + name);
        EXPECT_EQ(log.count("最小化桌面：1 个 App 里成功 1 个；清单：" + shown), 1u) << log.dump();
        if (name.find_first_of("\\\t") != std::string::npos || name.size() > 256) {
            EXPECT_NE(shown, name);
            // Searches every line, not just those counted above, so a raw name in another message
            // also fails the test.
            for (const auto& line : log.lines()) EXPECT_EQ(line.find(name), std::string::npos) << line;
        }
    }
}

TEST_F(DesktopActionsTest, MinimiseAndHideOthers) {
    addApp(10, "org.editor", "Editor", {{.id = 1, .frame = {0, 0, 10, 10}}});
    // An empty name, to show the placeholder used in replies. Added last, this app is in front and
    // Editor is the one hidden.
    addApp(11, "org.viewer", "", {{.id = 2, .frame = {0, 0, 10, 10}}});
    EXPECT_EQ(actions->runQuickAction("qa.hideOthers"), "已隐藏其他 1 个应用");
    EXPECT_TRUE(table->isHidden({10, "org.editor", "Editor"}));
    // An app that is already hidden is not counted again, nor is it counted by the minimise that
    // follows.
    EXPECT_EQ(actions->runQuickAction("qa.hideOthers"), "没有别的应用需要隐藏");
    EXPECT_EQ(actions->runQuickAction("qa.minimizeDesktop"), "已最小化 1 个 App 的窗口：（无名）");
    EXPECT_TRUE(table->window(2)->minimized);
}

TEST_F(DesktopActionsTest, AnArrangementRestoresMinimisedWindowsAndSkipsAnAppThatNeverShows) {
    // Editor already runs with a minimised window; "文本" is a localised name that only the
    // installed-app map resolves; "Ghost" opens but never shows.
    addApp(10, "org.editor", "Editor", {{.id = 1, .frame = {0, 0, 10, 10}, .minimized = true}});
    // Two IDs share this name; the first one, org.text, is expected to win.
    installed = {{"org.text", "文本"}, {"org.other", "文本"}};
    openNamed = [](const std::string& name) {
        // Opening by name fails for the localised app, which forces the lookup by ID. Ghost
        // succeeds here but no process is ever added for it.
        return name == "Editor" || name == "Ghost" ? DesktopActions::Outcome{0, ""} : DesktopActions::Outcome{-1, "no"};
    };
    openID = [this](const std::string& id) {
        // Launching is simulated by adding the app and its window from inside the callback, so it
        // exists only after the open by ID.
        if (id == "org.text") addApp(12, "org.text", "文本", {{.id = 3, .frame = {0, 0, 10, 10}}});
        return DesktopActions::Outcome{0, ""};
    };
    ShortcutsCenterItem item;
    item.name = "工作模式";
    EXPECT_EQ(actions->run(item, "work", {"Editor", "文本", "Ghost"}), "正在打开并铺排 3 个 App：Editor、文本、Ghost");
    // Checked before the executor runs: the start line is written by run itself, and all 3 apps
    // get a slot although one will never appear.
    EXPECT_EQ(log.count("模式布置：工作模式 开始 —— 清单 [Editor、文本、Ghost]，画布 1440×875，3 个格位"), 1u);
    executor.runUntilIdle();
    // The open by ID comes straight after the failed open by name, before the next app is tried.
    EXPECT_EQ(opened, (std::vector<std::string>{"-a Editor", "-a 文本", "-b org.text", "-a Ghost"}));
    EXPECT_EQ(log.count("模式布置：文本 由显示名反查到 org.text，已用 open -b 打开"), 1u);
    EXPECT_EQ(log.count("模式布置：Editor 有 1 个窗口被最小化，已放回桌面"), 1u);
    EXPECT_EQ(log.count("模式布置：Ghost 启动后没找到进程，跳过这一格"), 1u);
    EXPECT_EQ(log.count("模式布置：工作模式 完成"), 1u);
    // The 1440×875 canvas is split in half each way, giving 720×437.5. Editor takes the first slot
    // at x 0 and the text app the second at x 720, both starting at y 25.
    EXPECT_EQ(table->window(1)->frame, (platform::Rect{0, 25, 720, 437.5}));
    EXPECT_FALSE(table->window(1)->minimized);
    EXPECT_EQ(table->window(3)->frame, (platform::Rect{720, 25, 720, 437.5}));
    // One app: its own reply; an empty list runs nothing.
    EXPECT_EQ(actions->run(item, "study", {"Editor"}), "正在打开 Editor（铺满屏幕）");
    EXPECT_EQ(actions->run(item, "study", {}), "「工作模式」的 App 清单是空的 —— 点进这一条加上几个");
    executor.runUntilIdle();
    // The name fails to open, is not in the installed map and matches no running app, so every
    // lookup is exhausted.
    EXPECT_EQ(actions->openApp("Nobody"), "找不到名为「Nobody」的 App（既不在已安装清单里，也不在运行中）");
}

}  // namespace
