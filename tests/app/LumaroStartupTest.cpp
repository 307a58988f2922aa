/*
 * Checks how the app starts, answers its command line, words its Wayland notes and quits, with
 * recorders in place of the real work. Start-up and quitting each take a set of callbacks; the
 * fakes append names to a list that is compared whole, so a missing, repeated or moved step fails
 * the test. The exit callbacks only store a status, so the test process lives on to inspect it.
 * Queues and time come from a virtual executor, and delayed work is driven by the test. Start-up
 * and Wayland texts follow the ScopedLocalization object alive at that moment, while the
 * command-line texts take the language as a bool.
 */
#include <gtest/gtest.h>

#include "app/AppTermination.h"
#include "app/LumaroCommandLine.h"
#include "app/LumaroStartup.h"
#include "app/WaylandSession.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "support/ScopedLocalization.h"

namespace {

// Every step records its name, so the order is one list.
struct RecordedSteps {
    // Holds the guard and the start-up steps; exit and tell write to their own fields below, so
    // they never appear in this list.
    std::vector<std::string> calls;
    // The pids the guard callback reports. Left empty, it stands for a machine where no other copy
    // runs.
    std::vector<int> others;
    // Stays empty until the exit callback is called, which keeps "never exited" distinct from
    // "exited with 0".
    std::optional<int> exitStatus;
    std::vector<std::string> told;

    // The returned callbacks capture this, so the RecordedSteps object has to outlive them and
    // stay at the same address. The tests keep it as a local next to the call to run.
    LumaroStartup::Steps steps() {
        LumaroStartup::Steps s;
        // Builds a callback that appends one fixed name. The inner lambda copies just the pointer,
        // which is enough because each name passed in is a string literal and lives as long as the
        // program.
        auto rec = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
        s.otherInstances = [this] {
            calls.push_back("guard");
            return others;
        };
        // Unlike a real exit, this returns to the caller, so run carries on after it and can still
        // give its result.
        s.exit = [this](int status) { exitStatus = status; };
        s.tell = [this](const std::string& line) { told.push_back(line); };
        s.makeApplication = rec("application");
        s.prepareSignalExitLog = rec("signalExitLog");
        s.installSignalHandlers = rec("signalHandlers");
        s.migrateSettings = rec("migrateSettings");
        s.makeHubServices = rec("hubServices");
        s.makePairing = rec("pairing");
        s.startHub = rec("hub");
        s.obtainTrustStore = rec("trustStore");
        s.obtainKeyboard = rec("keyboard");
        s.startDisplayUSBKeepAlive = rec("displayUSBKeepAlive");
        s.giveTransferStoreTheHub = rec("transferStoreHub");
        s.restoreAudioForwarding = rec("audioForwarding");
        s.installMenuBar = rec("menuBar");
        s.startUpdateChecker = rec("updateChecker");
        s.makePanelServices = rec("panelServices");
        s.logVideoFullScreenPolicy = rec("videoFullScreenPolicy");
        s.scheduleOnboarding = rec("onboarding");
        s.startStallWatchdog = rec("stallWatchdog");
        s.evaluateBootAutoLock = rec("bootAutoLock");
        s.submitHelperInstall = rec("helperInstall");
        s.startCrashWatchdog = rec("crashWatchdog");
        s.assignStateObjects = rec("stateObjects");
        return s;
    }
};

// Each step once: the stored settings are migrated, and the pairing coordinator made on the
// hub's services, before the hub that hands it every greeting; the panel's services once the
// update checker, the last thing they reach, exists.
TEST(LumaroStartupTest, RunsTheEighteenStepsInTheirOrder) {
    LogCapture log;
    RecordedSteps r;
    // The others list is empty here, so the guard lets the start go on and run returns true.
    EXPECT_TRUE(LumaroStartup::run(r.steps()));
    const std::vector<std::string> expected = {"guard",
                                               "application",
                                               "signalExitLog",
                                               "signalHandlers",
                                               "migrateSettings",
                                               "hubServices",
                                               "pairing",
                                               "hub",
                                               "trustStore",
                                               "keyboard",
                                               "displayUSBKeepAlive",
                                               "transferStoreHub",
                                               "audioForwarding",
                                               "menuBar",
                                               "updateChecker",
                                               "panelServices",
                                               "videoFullScreenPolicy",
                                               "onboarding",
                                               "stallWatchdog",
                                               "bootAutoLock",
                                               "helperInstall",
                                               "crashWatchdog",
                                               "stateObjects"};
    EXPECT_EQ(r.calls, expected);
    EXPECT_FALSE(r.exitStatus);
    // An undisturbed start adds no log line of its own; the dump shows what was written if one
    // turns up.
    EXPECT_EQ(log.lines().size(), 0u) << log.dump();
}

// With another pid reported, run has to stop right after the guard: one log line, one line told to
// the user, status 0, and a false result with no later step called.
TEST(LumaroStartupTest, ASecondCopyLogsOneLineAndLeavesWithNothingInstalled) {
    struct Row {
        std::vector<int> others;
        std::string line;
    };
    // The log line carries both the number of other copies and their pids, joined with "、": {311,
    // 97} gives 2 and "311、97". The line told to the user joins them with ", " instead.
    const Row rows[] = {
        {{4242},
         "启动被拦下：已经有 1 个 Lumaro 在运行（pid 4242） —— 多实例会让一次按键跑 N 次、指针互相打架、"
         "iPad 端点乱跳，所以本次启动直接退出。想升级请先退掉正在运行的那个。"},
        {{311, 97},
         "启动被拦下：已经有 2 个 Lumaro 在运行（pid 311、97） —— 多实例会让一次按键跑 N 次、指针互相打架、"
         "iPad 端点乱跳，所以本次启动直接退出。想升级请先退掉正在运行的那个。"},
    };
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    // Lives across the whole loop because the told line is built from the current language, both
    // inside run and in the expectation.
    ScopedLocalization l10n{executor.mainQueue()};
    for (const auto& row : rows) {
        // A fresh capture and recorder for each row, so the second row does not see the first
        // row's line.
        LogCapture log;
        RecordedSteps r;
        r.others = row.others;
        EXPECT_FALSE(LumaroStartup::run(r.steps()));
        EXPECT_EQ(r.calls, std::vector<std::string>{"guard"});
        // An empty optional does not equal 0, so this also fails when exit was never called.
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(log.lines(), std::vector<std::string>{row.line});
        // The person who started it reads one line of their own, before the exit.
        EXPECT_EQ(r.told, std::vector<std::string>{LumaroStartup::alreadyRunningLine(row.others)});
    }
}

// What a user needs at start: the port, where the icon is and where the log is (or that none
// is written, when its folder cannot be made), in the UI language; a second copy says it leaves.
TEST(LumaroStartupTest, TheStartUpLinesSpeakTheUILanguage) {
    using Kind = MenuBarHost::StatusItemKind;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    // The folder name holds non-ASCII characters, so the rows also check that the path reaches
    // both languages' lines unchanged.
    const std::string log = "/home/ada/Desktop/自制软件/lumaro_gesture.log";
    const struct {
        LMLanguage language;
        Kind kind;
        std::string line;
        // Rows that leave this out get true and expect the log's full path. The two rows with
        // false expect the folder alone, that is the path without "/lumaro_gesture.log".
        bool folderMade = true;
    } rows[] = {
        {LMLanguage::chinese, Kind::trayIcon,
         "Lumaro 已启动：在端口 57325 等 iPad 连接，图标在系统托盘里；日志：" + log},
        {LMLanguage::chinese, Kind::statusWindow,
         "Lumaro 已启动：在端口 57325 等 iPad 连接，桌面没有托盘，图标在屏幕右上角的小窗口里；日志：" + log},
        {LMLanguage::chinese, Kind::none, "Lumaro 已启动：在端口 57325 等 iPad 连接，没有显示，不开窗口；日志：" + log},
        {LMLanguage::english, Kind::trayIcon,
         "Lumaro is running: waiting for the iPad on port 57325, its icon is in the system tray; log: " + log},
        {LMLanguage::english, Kind::statusWindow,
         "Lumaro is running: waiting for the iPad on port 57325, the desktop has no tray, so its icon is in a "
         "small window at the top right of the screen; log: " +
             log},
        {LMLanguage::english, Kind::none,
         "Lumaro is running: waiting for the iPad on port 57325, no display, so no window; log: " + log},
        {LMLanguage::chinese, Kind::trayIcon,
         "Lumaro 已启动：在端口 57325 等 iPad 连接，图标在系统托盘里；不写日志：建不了日志文件夹 "
         "/home/ada/Desktop/自制软件",
         false},
        {LMLanguage::english, Kind::none,
         "Lumaro is running: waiting for the iPad on port 57325, no display, so no window; no log is written: the "
         "log folder /home/ada/Desktop/自制软件 cannot be made",
         false},
    };
    for (const auto& row : rows) {
        // Set anew for each row and undone at the end of the pass, so no row inherits the language
        // of the one before.
        ScopedLocalization l10n{executor.mainQueue(), row.language};
        EXPECT_EQ(LumaroStartup::readyLine(57325, row.kind, log, row.folderMade), row.line);
    }
    ScopedLocalization chinese{executor.mainQueue(), LMLanguage::chinese};
    EXPECT_EQ(LumaroStartup::alreadyRunningLine({311, 97}), "Lumaro 已经在运行（pid 311, 97），本次启动直接退出");
    // Nested inside the Chinese scope, which is still alive; the newer object decides the
    // language, and the two are undone in reverse order.
    ScopedLocalization english{executor.mainQueue(), LMLanguage::english};
    EXPECT_EQ(LumaroStartup::alreadyRunningLine({4242}), "Lumaro is already running (pid 4242); this start exits");
}

// The command line, read before anything starts: the app's options, Qt's (a value one takes the
// next argument or its "=" value), a refusal naming the first argument neither knows, and a
// value option given last without its value.
TEST(LumaroCommandLineTest, OptionsAnswerOrRefuseBeforeTheAppStarts) {
    using Action = LumaroCommandLine::Action;
    const struct {
        // Holds just what follows the program name, which the loop puts in front.
        std::vector<const char*> arguments;
        Action action;
        // The argument exactly as typed, dashes included: "-platform" and "--platform" each come
        // back in their own spelling. It is empty for run, help and version, even when an unknown
        // argument came before --help.
        std::string refused;
    } rows[] = {
        {{}, Action::run, ""},
        {{"--force-onboarding"}, Action::run, ""},
        {{"-platform", "offscreen", "-display", ":9", "--style=Fusion", "-reverse"}, Action::run, ""},
        {{"--help"}, Action::help, ""},
        {{"-h"}, Action::help, ""},
        {{"--version"}, Action::version, ""},
        {{"-v"}, Action::version, ""},
        {{"--bogus"}, Action::refuse, "--bogus"},
        {{"--bogus", "--help"}, Action::help, ""},
        {{"extra"}, Action::refuse, "extra"},
        {{"--force-onboarding", "-x", "-y"}, Action::refuse, "-x"},
        {{"-display"}, Action::missingValue, "-display"},
        {{"-platform"}, Action::missingValue, "-platform"},
        {{"--platform"}, Action::missingValue, "--platform"},
        {{"-x", "-platform"}, Action::refuse, "-x"},
        {{"-reverse=yes"}, Action::refuse, "-reverse=yes"},
    };
    for (const auto& row : rows) {
        // parse expects main's layout, with the program name at index 0. The vector has no closing
        // null pointer as main's argv does, so the count passed along is the only bound on what
        // may be read.
        std::vector<const char*> argv{"Lumaro"};
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        const auto parsed = LumaroCommandLine::parse(static_cast<int>(argv.size()), argv.data());
        // The first argument labels a failing row; the check for an empty list avoids reading
        // element 0 of the row without arguments.
        EXPECT_EQ(parsed.action, row.action) << (row.arguments.empty() ? "" : row.arguments[0]);
        EXPECT_EQ(parsed.argument, row.refused);
    }
    EXPECT_EQ(LumaroCommandLine::versionLine("0.1.0+git20261219.153012.7bee399"),
              "Lumaro 0.1.0+git20261219.153012.7bee399");
    EXPECT_EQ(LumaroCommandLine::refusalLine("--bogus", true),
              "Lumaro: unknown argument \"--bogus\" (Lumaro --help lists the options)");
    EXPECT_EQ(LumaroCommandLine::refusalLine("--bogus", false),
              "Lumaro：不认识的参数「--bogus」（Lumaro --help 列出可用的选项）");
    EXPECT_EQ(LumaroCommandLine::missingValueLine("-platform", true),
              "Lumaro: the option \"-platform\" needs a value (Lumaro --help lists the options)");
    EXPECT_EQ(LumaroCommandLine::missingValueLine("-platform", false),
              "Lumaro：选项「-platform」后面要跟一个值（Lumaro --help 列出可用的选项）");
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins with
    // this text" and anything else gives npos.
    EXPECT_EQ(LumaroCommandLine::usage(true).rfind("Usage: Lumaro [option]\n", 0), 0u);
    EXPECT_EQ(LumaroCommandLine::usage(false).rfind("用法：Lumaro [选项]\n", 0), 0u);
    // Option names are not translated, so both languages' usage texts must contain the same three
    // spellings.
    for (const bool english : {true, false}) {
        const std::string usage = LumaroCommandLine::usage(english);
        for (const char* option : {"--force-onboarding", "--help", "--version"})
            EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

// The session name is matched exactly: "wayland" counts, while "Wayland" with a capital and the
// empty string do not.
TEST(WaylandSessionTest, OnlyAWaylandSessionIsNamedAndItsLinesSpeakTheUILanguage) {
    EXPECT_TRUE(WaylandSession::named("wayland"));
    for (const char* other : {"x11", "tty", "", "Wayland", "mir"}) EXPECT_FALSE(WaylandSession::named(other)) << other;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    {
        // The inner block ends the English scope before the Chinese one below begins.
        ScopedLocalization english{executor.mainQueue(), LMLanguage::english};
        EXPECT_EQ(WaylandSession::line().rfind("This is a Wayland session: pointer, keyboard, the second display", 0),
                  0u);
        EXPECT_NE(WaylandSession::line().find("GNOME on Xorg"), std::string::npos);
        EXPECT_EQ(WaylandSession::statusNote(), "Wayland session: no pointer, keyboard or second display");
    }
    ScopedLocalization chinese{executor.mainQueue(), LMLanguage::chinese};
    EXPECT_EQ(WaylandSession::line().rfind("这是 Wayland 会话：", 0), 0u);
}

// Members are built from top to bottom and destroyed in reverse: the executor needs the clock, the
// log needs both, and termination comes last so that it goes first, while everything its callbacks
// touch still exists.
struct TerminationFixture : ::testing::Test {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    std::vector<std::string> calls;
    std::optional<int> hardExit;
    // Read when the terminate callback runs, not in SetUp, so a test can still change it any time
    // before quitApp.
    bool terminateFinishes = true;
    std::unique_ptr<AppTermination> termination;

    void SetUp() override {
        auto rec = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
        // The services are matched by position, which is not the order they run in:
        // switchOffVirtualDisplays is passed last but runs before flushTransferHistory.
        termination = std::make_unique<AppTermination>(AppTermination::Services{
            rec("stopCrashWatchdog"), rec("announceHostQuitting"), rec("stopHub"), rec("flushTransferHistory"),
            [this] {
                calls.push_back("terminate");
                // The will-terminate steps run later on the main queue, unless they block.
                if (terminateFinishes) executor.mainQueue().async([this] { termination->applicationWillTerminate(); });
            },
            [this](int status) {
                calls.push_back("hardExit");
                // Only recorded; the process goes on, and the test can check both the status and
                // the moment it was set.
                hardExit = status;
            },
            executor.globalQueue(platform::Priority::standard), rec("switchOffVirtualDisplays")});
    }
};

// stopCrashWatchdog is expected twice: once from quitApp before it asks to terminate, and once at
// the head of the will-terminate steps, which the logged text also ties to logging out and
// shutting down, where the menu's quit is not involved. The list has no hardExit, since the
// ordinary path finishes by itself.
TEST_F(TerminationFixture, QuitStopsTheRelauncherFirstThenRunsTheWillTerminateStepsInOrder) {
    termination->quitApp();
    // Runs the queued will-terminate steps; without it the list would end at "terminate".
    executor.runUntilIdle();
    // The extended display goes off with the hub, before the history write that may take long.
    const std::vector<std::string> expected = {"stopCrashWatchdog",    "terminate", "stopCrashWatchdog",
                                               "announceHostQuitting", "stopHub",   "switchOffVirtualDisplays",
                                               "flushTransferHistory"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(log.count("菜单栏：退出被点中 → NSApp.terminate（收尾 stop 交给 applicationWillTerminate，"
                        "避免它卡住时看起来像没反应）"),
              1u);
    EXPECT_EQ(log.count("正常退出：applicationWillTerminate（⌘Q / 登出 / 关机 / Dock 退出）"), 1u);
    // Asked after the closing steps have already run, and the answer is still yes.
    EXPECT_TRUE(termination->applicationShouldTerminate());
}

TEST_F(TerminationFixture, ABlockedTerminationLeavesWithStatusZeroAtTwoSeconds) {
    // The terminate callback now records its name and queues nothing, which imitates a main thread
    // stuck in its closing steps.
    terminateFinishes = false;
    termination->quitApp();
    // The two advances fix the limit from both sides: at 1.99 s nothing has happened, and the
    // further 0.01 s reaches 2 s exactly, where the forced exit must already have come.
    executor.advance(1.99);
    EXPECT_FALSE(hardExit);
    executor.advance(0.01);
    EXPECT_EQ(hardExit, 0);
    EXPECT_EQ(log.count("菜单栏：terminate 后 2s 进程仍在 —— 主线程可能被收尾卡住，走 exit(0) 硬退出"
                        "（避免用户只能强杀）"),
              1u);
}

}  // namespace
