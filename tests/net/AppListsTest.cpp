/*
 * Runs the lists of running and installed apps against desktop entries written to a temporary tree
 * and a simulated workspace, and checks what gets listed, launched, activated and drawn. An
 * asynchronous request is answered through the virtual executor, so a test asks, runs the executor
 * until idle and then reads the answer, the launcher or the log. An index means a place in the
 * list sent last, so the order of list requests and selections matters. Time moves by hand, which
 * lets the scan's cache expire on demand.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "net/MacAppLists.h"
#include "platform/Files.h"
#include "platform/sim/SimWorkspace.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

namespace fs = std::filesystem;

// Has two meanings: in the switchable list it stands before the frontmost app alone, in the Touch
// Bar list before each running app.
const std::string kMark = "\u25CF ";

// Each overload returns bytes of its own, so an answer tells which source was drawn: 1, 2, 3 for
// an icon file and 4, 5, 6 for a window's icon. The recorded requests show the file or width
// chosen and the side asked for.
struct FixedIcons final : platform::IconRenderer {
    std::vector<std::pair<std::string, int>> asked;
    std::vector<std::pair<int, int>> windowIconsAsked;  // the icon's width and the side
    std::optional<platform::Bytes> squarePNG(const std::string& file, int side) override {
        asked.emplace_back(file, side);
        return platform::Bytes{1, 2, 3};
    }
    std::optional<platform::Bytes> squarePNG(const platform::WindowIcon& icon, int side) override {
        windowIconsAsked.emplace_back(icon.width, side);
        return platform::Bytes{4, 5, 6};
    }
};

// Desktop entries in folders of a temporary tree, the running apps in a simulated workspace.
class AppListsTest : public ::testing::Test {
protected:
    // The order of these members matters: the executor takes the clock, the log capture takes
    // both, and the tree lies in the log capture's home. A member moved above one it uses would
    // read it before it is constructed.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture logs{clock, executor};
    std::string tree = logs.home().path() + "/data";
    // The order decides between duplicates: an entry ID found in the system folder hides the same
    // ID in the user folder.
    std::vector<std::string> folders{tree + "/system/applications", tree + "/user/applications"};
    std::shared_ptr<platform::SimWorkspace> workspace = std::make_shared<platform::SimWorkspace>();
    std::shared_ptr<platform::FakeApplicationLauncher> launcher = std::make_shared<platform::FakeApplicationLauncher>();
    std::shared_ptr<FixedIcons> icons = std::make_shared<FixedIcons>();
    std::vector<TouchBarCommand> touchBarCommands;
    // The folders come through a callback that reads the fixture's field. The languages are
    // German, so a Name[de] line wins over the plain Name. Touch Bar commands are only collected
    // here; nothing carries them out.
    std::shared_ptr<MacAppLists> lists =
        MacAppLists::make({clock,
                           executor,
                           workspace,
                           launcher,
                           [this] { return folders; },
                           {"de_DE", "de"},
                           [this] { return std::vector<std::string>{tree + "/icons"}; },
                           icons,
                           [this](const TouchBarCommand& c) { touchBarCommands.push_back(c); }});

    // The name also goes into the Exec path, so "Paint" launches /opt/Paint/bin with --go, and %U
    // drops out because no file is passed. Text in extra follows in the same group and must bring
    // its own line ends.
    void entry(const std::string& relative, const std::string& name, const std::string& extra = {}) {
        write(relative,
              "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/opt/" + name + "/bin --go %U\n" + extra);
    }
    // A failed assertion here returns from this helper only; the test is marked as failed but goes
    // on.
    void write(const std::string& relative, const std::string& text) {
        const std::string path = tree + "/" + relative;
        ASSERT_TRUE(platform::files::createDirectories(platform::files::parentPath(path)));
        ASSERT_TRUE(platform::files::atomicWrite(path, text));
    }
    // The callback writes to a local, so the executor has to run before this returns. With no
    // answer the check fails and the caller gets an empty list.
    std::vector<std::string> installed() {
        std::optional<std::vector<std::string>> got;
        lists->installedAppListAsync([&](std::vector<std::string> list) { got = std::move(list); });
        executor.runUntilIdle();
        EXPECT_TRUE(got);
        return got.value_or(std::vector<std::string>{});
    }
    // Also changes state: later selections by index refer to the list this request produced.
    std::vector<std::string> touchBar() {
        std::optional<std::vector<std::string>> got;
        lists->touchBarAppListAsync([&](std::vector<std::string> list) { got = std::move(list); });
        executor.runUntilIdle();
        EXPECT_TRUE(got);
        return got.value_or(std::vector<std::string>{});
    }
};

// App 2 comes before App 10 because digits compare as numbers. The nameless app is shown by its ID
// yet stands first, where its ID as a sort key would put it after both. The app without an ID and
// the one whose last field is false are in neither list.
TEST_F(AppListsTest, RunningAppsAreMarkedAndOrderedByNumberAndTheNamelessOneOnlyInTheTouchBar) {
    workspace->setApplications({{10, "org.example.ten", "App 10"},
                                {2, "org.example.two", "App 2"},
                                {3, "org.example.nameless", ""},
                                {4, std::nullopt, "no id"},
                                {5, "org.example.panel", "Panel", false}});
    workspace->setFrontmost(10);
    EXPECT_EQ(lists->switchableAppList(),
              (std::vector<std::string>{"org.example.two\tApp 2", "org.example.ten\t" + kMark + "App 10"}));
    EXPECT_EQ(touchBar(), (std::vector<std::string>{"org.example.nameless\t" + kMark + "org.example.nameless",
                                                    "org.example.two\t" + kMark + "App 2",
                                                    "org.example.ten\t" + kMark + "App 10"}));
}

// Of the twelve files, six count as found: editor, kde-calc, term, localized, unnamed and mine.
// The others are too deep, hidden, not of type Application, dot files or a repeated ID.
TEST_F(AppListsTest, TheScanReadsTwoLevelsAndTheFirstFolderWinsAndRunningAppsAreLeftOut) {
    entry("system/applications/editor.desktop", "Editor");
    entry("system/applications/kde/calc.desktop", "Calc");  // ID "kde-calc"
    entry("system/applications/a/b/deep.desktop", "Deep");  // three levels down
    entry("system/applications/term.desktop", "Terminal", "StartupWMClass=XTerm\n");
    entry("system/applications/hidden.desktop", "Hidden", "Hidden=true\n");
    entry("system/applications/nodisplay.desktop", "NoDisplay", "NoDisplay=true\n");
    write("system/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=http://x\n");
    write("system/applications/.dot.desktop", "[Desktop Entry]\nType=Application\nName=Dot\nExec=x\n");
    entry("system/applications/localized.desktop", "Plain", "Name[de]=Deutsch\n");
    // Without a Name line the ID serves as the name too.
    write("system/applications/unnamed.desktop", "[Desktop Entry]\nType=Application\nExec=x\n");
    entry("user/applications/editor.desktop", "Editor (user)");
    entry("user/applications/mine.desktop", "Mine");
    // The link to the entry is its StartupWMClass, XTerm; the entry's own ID is "term" and its
    // name "Terminal".
    workspace->setApplications({{7, "XTerm", "xterm"}});

    // Sorted by the name shown, not by ID: "Deutsch" puts localized ahead of editor.
    EXPECT_EQ(installed(), (std::vector<std::string>{"kde-calc\tCalc", "localized\tDeutsch", "editor\tEditor",
                                                     "mine\tMine", "unnamed\tunnamed"}));
    // Six, though the list holds five: the running terminal is taken out after the scan, not
    // during it.
    EXPECT_EQ(logs.count("已安装 App：扫到 6 个（缓存有效期 120s）"), 1u) << logs.dump();
}

TEST_F(AppListsTest, TheScanIsKeptFor120SecondsAndTheListHolds220InNameOrder) {
    for (int i = 1; i <= 300; ++i)
        entry("system/applications/app" + std::to_string(i) + ".desktop", "App " + std::to_string(i));
    // The 300 names are sorted before the cut, so App 220 is the last one kept and App 221 to App
    // 300 fall away.
    auto list = installed();
    ASSERT_EQ(list.size(), 220u);
    EXPECT_EQ(list.front(), "app1\tApp 1");
    EXPECT_EQ(list[1], "app2\tApp 2");
    EXPECT_EQ(list.back(), "app220\tApp 220");

    entry("system/applications/aaa.desktop", "A first");
    // Exactly 120 s still counts as fresh; only the further half second makes the next request
    // scan again.
    clock.advance(120.0);
    EXPECT_EQ(installed().front(), "app1\tApp 1") << "within 120 s the cache answers";
    clock.advance(0.5);
    EXPECT_EQ(installed().front(), "aaa\tA first");
    // Three requests but two scans, which shows that the middle one read no folders.
    EXPECT_EQ(logs.countStartingWith("已安装 App：扫到 "), 2u);
}

TEST_F(AppListsTest, SelectionsPickFromTheListSentLastAndLaunchWithoutAShell) {
    // Covers the Exec rules in one line: a quoted path with a space stays one argument, quotes
    // inside an argument vanish, %% becomes %, and %F and %i add nothing without a file or an Icon
    // line. The $( and backtick parts must arrive as plain words, since no shell reads them.
    write("system/applications/tool.desktop",
          "[Desktop Entry]\nType=Application\nName=Tool\n"
          "Exec=\"/opt/my tool/run\" --name=\"a;b\" $(rm -rf ~) `id` %F --percent=100%% %i\n");
    entry("system/applications/zed.desktop", "Zed");
    workspace->setApplications({{20, "org.example.running", "Running"}});

    // After a Touch Bar request, an installed index picks from that list's installed part.
    const auto strip = touchBar();
    // The strip is Running, Tool, Zed. Installed indices skip the running part, so installed 0 is
    // Tool, which is strip index 1.
    ASSERT_EQ(strip.size(), 3u);
    lists->launchInstalledApp(0);
    executor.runUntilIdle();
    ASSERT_EQ(launcher->launches().size(), 1u);
    EXPECT_EQ(launcher->launches()[0], (std::vector<std::string>{"/opt/my tool/run", "--name=a;b", "$(rm", "-rf", "~)",
                                                                 "`id`", "--percent=100%"}));
    EXPECT_EQ(logs.count("启动 App：tool / Tool 已启动"), 1u) << logs.dump();

    // This index counts over the whole strip, so 2 is Zed. The result is a command carrying the
    // ID, and no launch happens here.
    lists->openTouchBarApp(2);
    ASSERT_EQ(touchBarCommands.size(), 1u);
    EXPECT_EQ(touchBarCommands[0], TouchBarCommand(TouchBarCommand::OpenApp{"zed"}));

    launcher->failWith("No such file or directory");
    lists->launchInstalledApp(1);
    executor.runUntilIdle();
    EXPECT_EQ(logs.count("启动 App：zed / Zed 失败 —— No such file or directory"), 1u) << logs.dump();

    // Removed since the scan, and the cache has run out: the entry is not found.
    ASSERT_TRUE(platform::files::removeFile(tree + "/system/applications/zed.desktop"));
    // Expiry leaves the list sent last as it was, so index 1 still means zed; the lookup by ID is
    // what fails.
    clock.advance(121.0);
    lists->launchInstalledApp(1);
    executor.runUntilIdle();
    EXPECT_EQ(logs.count("启动 App：找不到 zed 的位置（被移动或卸载了？）"), 1u) << logs.dump();

    // Out of range: one line each, nothing done.
    const size_t launches = launcher->launches().size();
    lists->launchInstalledApp(2);
    lists->openTouchBarApp(-1);
    // The switchable list was not requested in this test, so it has 0 entries although an app is
    // running.
    lists->activateApp(0);
    executor.runUntilIdle();
    EXPECT_EQ(launcher->launches().size(), launches);
    EXPECT_EQ(touchBarCommands.size(), 1u);
    EXPECT_EQ(logs.count("启动 App：索引 2 越界（列表 2 条）"), 1u);
    EXPECT_EQ(logs.count("触控栏选 App：索引 -1 越界（列表 3 条）"), 1u);
    EXPECT_EQ(logs.count("切换 App：索引 0 越界（列表 0 条）"), 1u);
}

TEST_F(AppListsTest, SwitchingActivatesTheRunningAppOrSaysItQuit) {
    workspace->setApplications({{1, "org.example.one", "One"}, {2, "org.example.two", "Two"}});
    workspace->setFrontmost(1);
    // Needed before activateApp, whose index picks from this list; index 1 is then Two, with pid
    // 2.
    ASSERT_EQ(lists->switchableAppList().size(), 2u);
    lists->activateApp(1);
    executor.runUntilIdle();
    EXPECT_EQ(workspace->activationRequests(), std::vector<int>{2});
    EXPECT_EQ(workspace->frontmostApplication()->pid, 2);
    EXPECT_EQ(logs.count("切换 App：org.example.two / Two → activate = true"), 1u) << logs.dump();

    // The list is not requested again, so index 1 still resolves to the app that quit and is
    // reported as such, not as out of range.
    workspace->setApplications({{1, "org.example.one", "One"}});
    lists->activateApp(1);
    executor.runUntilIdle();
    EXPECT_EQ(logs.count("切换 App：org.example.two 已不在运行"), 1u) << logs.dump();
}

TEST_F(AppListsTest, TheTouchBarStandInOpensRunningOrInstalledAppsAndRendersIcons) {
    entry("system/applications/paint.desktop", "Paint", "Icon=paint\n");
    entry("system/applications/plain.desktop", "Plain");
    write("icons/hicolor/48x48/apps/paint.png", "small");
    write("icons/hicolor/64x64/apps/paint.png", "right size");
    workspace->setApplications({{9, "org.example.running", "Running"}});
    AppListsTouchBarStandIn standIn(executor, lists);

    // The three IDs take the three outcomes: a running app is activated, an installed one
    // launched, and an unknown one logged as a failure.
    standIn.handle(TouchBarCommand(TouchBarCommand::OpenApp{"org.example.running"}), {});
    standIn.handle(TouchBarCommand(TouchBarCommand::OpenApp{"paint"}), {});
    standIn.handle(TouchBarCommand(TouchBarCommand::OpenApp{"gone"}), {});
    executor.runUntilIdle();
    EXPECT_EQ(workspace->activationRequests(), std::vector<int>{9});
    ASSERT_EQ(launcher->launches().size(), 1u);
    EXPECT_EQ(launcher->launches()[0], (std::vector<std::string>{"/opt/Paint/bin", "--go"}));
    EXPECT_EQ(logs.count("触控栏：打开 App org.example.running 成功"), 1u);
    EXPECT_EQ(logs.count("触控栏：打开 App paint 成功"), 1u);
    EXPECT_EQ(logs.count("触控栏：打开 App gone 失败"), 1u) << logs.dump();

    std::vector<std::optional<platform::Bytes>> answers;
    // Only paint has an icon to find. The plain entry has no Icon line and no running window to
    // borrow from, and "gone" has no entry, so both answer with nothing and the renderer is asked
    // once.
    for (const char* id : {"paint", "plain", "gone"}) {
        standIn.iconPNGAsync(id, [&](std::optional<platform::Bytes> png) { answers.push_back(std::move(png)); });
    }
    executor.runUntilIdle();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], (platform::Bytes{1, 2, 3}));
    EXPECT_FALSE(answers[1]);
    EXPECT_FALSE(answers[2]);
    ASSERT_EQ(icons->asked.size(), 1u);
    // Both sizes exist on disk; the 64-pixel file matches the side wanted and is taken over the
    // 48-pixel one.
    EXPECT_EQ(icons->asked[0], std::make_pair(tree + "/icons/hicolor/64x64/apps/paint.png", 64));

    EXPECT_EQ(lists->nameOf("paint"), "Paint");
    // Names come from desktop entries, so a running app without one has none here.
    EXPECT_EQ(lists->nameOf("org.example.running"), std::nullopt);
}

// A running app without a desktop entry, or whose entry names no icon file, gets the icon its
// windows carry, drawn at the same 64 pixels; one with neither gets none.
TEST_F(AppListsTest, WithoutAnIconFileTheWindowsIconStandsIn) {
    entry("system/applications/plain.desktop", "Plain");
    workspace->setApplications(
        {{9, "org.example.entryless", "Entryless"}, {10, "plain", "Plain"}, {11, "bare", "Bare"}});
    workspace->setWindowIcon(9, {48, 48, std::vector<uint32_t>(48 * 48, 0xFF112233u)});
    workspace->setWindowIcon(10, {128, 128, std::vector<uint32_t>(128 * 128, 0x80FFFFFFu)});
    EXPECT_EQ(lists->iconPNG("org.example.entryless"), (platform::Bytes{4, 5, 6}));
    EXPECT_EQ(lists->iconPNG("plain"), (platform::Bytes{4, 5, 6}));
    EXPECT_FALSE(lists->iconPNG("bare"));
    EXPECT_FALSE(lists->iconPNG("not.running"));
    // The icon's own width varies, 48 and then 128, but the side drawn stays 64.
    EXPECT_EQ(icons->windowIconsAsked, (std::vector<std::pair<int, int>>{{48, 64}, {128, 64}}));
    for (const int side : workspace->iconSidesAsked()) EXPECT_EQ(side, MacAppLists::kIconSide);
    EXPECT_TRUE(icons->asked.empty());
}

}  // namespace
