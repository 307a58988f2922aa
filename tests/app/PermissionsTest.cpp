/*
 * Checks the permission helpers, the login item and the single-instance lock against simulated
 * system services. Timed behaviour runs on a test clock and a virtual executor: moving them
 * forward fires polls and time-outs without real waiting, and counters on the fakes show how often
 * the system was asked. Settings panes are judged by the programs a fake runner or launcher was
 * told to start, and by the exact log lines. The login item writes real files in a temporary
 * folder, and the lock test forks a real second process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "app/AccessibilityPermission.h"
#include "app/LaunchAtLogin.h"
#include "app/LocalNetworkPermission.h"
#include "app/PermissionPanes.h"
#include "app/SingleInstanceGuard.h"
#include "platform/Files.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace {

namespace fs = platform::files;

struct AccessibilityFixture : ::testing::Test {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::SimAccessibilityTrust trust{false};
    std::vector<std::string> panes;
    // What the settings answer: nothing, or what to install.
    std::optional<std::string> paneNote;

    // Made on demand, because creation itself asks for trust and may prompt; a test sets trust
    // first to choose the starting state.
    std::unique_ptr<AccessibilityPermission> make() {
        return std::make_unique<AccessibilityPermission>(
            AccessibilityPermission::Environment{trust, clock, executor.mainQueue(), [this](const std::string& anchor) {
                                                     panes.push_back(anchor);
                                                     return paneNote;
                                                 }});
    }
};

TEST_F(AccessibilityFixture, CachedTrustAsksTheSystemAtMostOncePerFourTenths) {
    trust.setTrusted(true);
    auto permission = make();
    EXPECT_EQ(trust.prompts(), 0);  // trusted: no prompt at creation
    // Creation makes queries of its own, so the counts below are taken relative to this point.
    const int base = trust.queries();
    EXPECT_TRUE(permission->isTrustedCached());
    clock.advance(0.3);
    EXPECT_TRUE(permission->isTrustedCached());
    // The first call asks the system and the second, 0.3 s later, is answered from the cache: one
    // query for two calls.
    EXPECT_EQ(trust.queries(), base + 1);
    // A revocation reaches callers once the answer is 0.4 s old.
    trust.setTrusted(false);
    // The cached answer is now 0.3 + 0.15 = 0.45 s old, past the 0.4 s limit, so the next call
    // asks again and sees the revocation.
    clock.advance(0.15);
    EXPECT_FALSE(permission->isTrustedCached());
    EXPECT_EQ(trust.queries(), base + 2);
}

TEST_F(AccessibilityFixture, ConcurrentCallersOfAStaleCacheShareOneQuery) {
    trust.setTrusted(true);
    auto permission = make();
    const int base = trust.queries();
    std::vector<std::thread> threads;
    // Eight threads make 50 calls each, 400 in all, while the test clock stands still. The first
    // answer therefore never ages, and a second query could only come from two callers both
    // finding the cache stale.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 50; ++j) EXPECT_TRUE(permission->isTrustedCached());
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(trust.queries(), base + 1);
}

TEST_F(AccessibilityFixture, UntrustedCreationPromptsOnceAndRequestReusesOnePoll) {
    auto permission = make();
    EXPECT_EQ(trust.prompts(), 1);
    EXPECT_FALSE(permission->isTrusted().get());
    permission->request();
    permission->request();
    // One prompt at creation and one for each of the two requests.
    EXPECT_EQ(trust.prompts(), 3);
    EXPECT_EQ(panes, (std::vector<std::string>{"Privacy_Accessibility", "Privacy_Accessibility"}));
    EXPECT_TRUE(permission->isPollingForGrant());
    // Settings that cannot open: the grant button hands back what to install, and still polls.
    paneNote = "install the settings program";
    EXPECT_EQ(permission->request(), paneNote);
    // Taken after the third request. If each request had started a poll of its own, three seconds
    // would add nine queries instead of three.
    const int before = trust.queries();
    executor.advance(3.0);
    EXPECT_EQ(trust.queries(), before + 3);  // one poll, once a second
    trust.setTrusted(true);
    executor.advance(1.0);
    EXPECT_TRUE(permission->isTrusted().get());
    EXPECT_FALSE(permission->isPollingForGrant());
    executor.advance(5.0);
    // The fourth query was the one that found the grant. The poll ended with it, so five more
    // seconds add none.
    EXPECT_EQ(trust.queries(), before + 4);
}

TEST_F(AccessibilityFixture, MonitoringEndsOnceTrusted) {
    auto permission = make();
    permission->startMonitoring();
    executor.advance(2.0);
    EXPECT_TRUE(permission->isMonitoring());
    // Trust changes without any callback to the permission; the next monitoring check has to find
    // it, publish it and end the monitoring.
    trust.setTrusted(true);
    executor.advance(1.0);
    EXPECT_TRUE(permission->isTrusted().get());
    EXPECT_FALSE(permission->isMonitoring());
}

struct LocalNetworkFixture : ::testing::Test {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    platform::SimBonjourBrowser browser;
    // Declared last because it is built from the browser, clock and executor above, and so it is
    // destroyed before them.
    LocalNetworkPermission permission{{browser, clock, executor.mainQueue()}};

    // Delivers the event to the latest browse, then drains the executor so that anything the
    // handler queued has run before the test looks.
    void answer(platform::BonjourBrowseEvent event) {
        browser.started.back().onEvent(event);
        executor.runUntilIdle();
    }
};

TEST_F(LocalNetworkFixture, EachProbeConcludesOnceByItsFirstEvent) {
    using Kind = platform::BonjourBrowseEvent::Kind;
    using Status = LocalNetworkPermission::Status;
    struct Row {
        std::optional<platform::BonjourBrowseEvent> first;  // nothing: the 5 s time-out
        Status before;
        Status after;
        std::vector<std::string> lines;
    };
    // The status before a row is chosen to show what the event does to it. A failure turns granted
    // into unknown, while a cancellation keeps denied and a time-out keeps granted. A failure also
    // logs its reason ahead of the conclusion.
    const Row rows[] = {
        {platform::BonjourBrowseEvent{Kind::results, 1, ""},
         Status::unknown,
         Status::granted,
         {"权限：本地网络探测 → granted"}},
        {platform::BonjourBrowseEvent{Kind::denied, 0, ""},
         Status::granted,
         Status::denied,
         {"权限：本地网络探测 → denied"}},
        {platform::BonjourBrowseEvent{Kind::failed, 0, "没有 mDNS 守护进程"},
         Status::granted,
         Status::unknown,
         {"权限：本地网络探测失败 没有 mDNS 守护进程", "权限：本地网络探测 → unknown"}},
        {platform::BonjourBrowseEvent{Kind::cancelled, 0, ""},
         Status::denied,
         Status::denied,
         {"权限：本地网络探测 → denied"}},
        {std::nullopt, Status::granted, Status::granted, {"权限：本地网络探测 → granted"}},
    };
    for (const auto& row : rows) {
        permission.status().set(row.before);
        log.clear();
        // Forced, because the rows follow each other within seconds and an unforced refresh would
        // wait out its two minutes.
        permission.refresh(true);
        ASSERT_TRUE(permission.isProbing());
        EXPECT_EQ(browser.started.back().type, "_lumaro._tcp");
        if (row.first) {
            answer(platform::BonjourBrowseEvent{Kind::results, 0, ""});  // an empty set: nothing
            EXPECT_TRUE(permission.isProbing());
            answer(*row.first);
        } else {
            // Checks both sides of the limit: still probing at 4.99 s, concluded at 5.00 s.
            executor.advance(4.99);
            EXPECT_TRUE(permission.isProbing());
            executor.advance(0.01);
        }
        // What follows the conclusion (the browse's own cancellation) changes nothing.
        if (*browser.started.back().live) answer({Kind::cancelled, 0, ""});
        // Longer than the 5 s time-out, so one left armed by an answered probe would fire here and
        // show up as a changed status or an extra log line.
        executor.advance(6.0);
        EXPECT_FALSE(permission.isProbing());
        EXPECT_FALSE(*browser.started.back().live);
        EXPECT_EQ(permission.status().get(), row.after);
        EXPECT_EQ(log.lines(), row.lines);
    }
}

// No discovery daemon to ask: the answer stays unknown with the same line as any failure, and the
// permission says the service is missing until a probe gets an answer of the daemon's (a plain
// failure says nothing of it).
TEST_F(LocalNetworkFixture, WithoutTheDaemonTheServiceIsMissingUntilItAnswers) {
    using Kind = platform::BonjourBrowseEvent::Kind;
    using Status = LocalNetworkPermission::Status;
    struct Row {
        platform::BonjourBrowseEvent answer;
        Status after;
        bool missing;
    };
    // The missing flag alternates true, false, true, false, true, false, so each of the six probes
    // changes it. The answers between the unavailable ones show what clears it: results, a denial
    // and a plain failure.
    const Row rows[] = {
        {{Kind::unavailable, 0, "Daemon not running"}, Status::unknown, true},
        {{Kind::results, 1, ""}, Status::granted, false},
        {{Kind::unavailable, 0, "Daemon not running"}, Status::unknown, true},
        {{Kind::denied, 0, ""}, Status::denied, false},
        {{Kind::unavailable, 0, "Daemon not running"}, Status::unknown, true},
        {{Kind::failed, 0, "Bad state"}, Status::unknown, false},
    };
    int published = 0;
    auto watch = permission.serviceMissing().subscribe([&](const bool&) { ++published; });
    for (const auto& row : rows) {
        log.clear();
        permission.refresh(true);
        answer(row.answer);
        EXPECT_EQ(permission.status().get(), row.after);
        EXPECT_EQ(permission.serviceMissing().get(), row.missing);
        if (row.answer.kind == Kind::unavailable)
            EXPECT_EQ(log.lines(), (std::vector<std::string>{"权限：本地网络探测失败 Daemon not running",
                                                             "权限：本地网络探测 → unknown"}));
    }
    // One publication for each row's change, and none for subscribing.
    EXPECT_EQ(published, 6);
}

TEST_F(LocalNetworkFixture, RefreshWaitsTwoMinutesUnlessForced) {
    permission.probe();
    permission.probe();  // one running: ignored
    EXPECT_EQ(browser.started.size(), 1u);
    // Lets the running probe time out, so that the next refresh is held back by the interval and
    // not by a probe still under way.
    executor.advance(5.0);
    clock.advance(55.0);
    permission.refresh();
    EXPECT_EQ(browser.started.size(), 1u);
    // Forcing skips the two-minute interval, which has not passed yet.
    permission.refresh(true);
    EXPECT_EQ(browser.started.size(), 2u);
    executor.advance(5.0);
    clock.advance(120.0);
    permission.refresh();
    EXPECT_EQ(browser.started.size(), 3u);
}

TEST(LaunchAtLoginTest, WritesAnAutostartEntryThatRunsTheAppWithItsPathQuoted) {
    LogCapture log;
    const std::string folder = log.home() / "config dir/autostart";
    // The space calls for quoting and the percent sign for doubling in the entry written below.
    const std::string app = log.home() / "My Apps/Lumaro 100%";
    fs::createDirectories(fs::parentPath(app));
    // The program has to exist for the item to count as available; removing it further down turns
    // the status to notFound.
    ASSERT_TRUE(fs::atomicWrite(app, "#!/bin/sh\n", 0755));
    int openedLoginItems = 0;
    LaunchAtLogin login({folder, app, [&] { ++openedLoginItems; }});
    EXPECT_EQ(login.status(), LaunchAtLogin::notRegistered);
    EXPECT_EQ(login.statusText(), "已关闭");

    EXPECT_TRUE(login.setEnabled(true));
    const auto entry = fs::readFile(folder + "/com.lumaro.mac.desktop");
    ASSERT_TRUE(entry);
    // In a desktop entry's Exec line a percent sign starts a field code, so a literal one is
    // written twice. TryExec is a plain path and takes neither quotes nor doubling.
    EXPECT_NE(entry->find("Exec=\"" + log.home().path() + "/My Apps/Lumaro 100%%\"\n"), std::string::npos) << *entry;
    // A desktop skips the entry once the program it names is gone.
    EXPECT_NE(entry->find("\nTryExec=" + log.home().path() + "/My Apps/Lumaro 100%\n"), std::string::npos) << *entry;
    EXPECT_EQ(login.statusText(), "已开启");
    EXPECT_EQ(log.count("面板：开机自动启动开启 → 系统状态「已开启」"), 1u);

    // The result is whether the item is on afterwards, not whether the call worked, so switching
    // it off gives false.
    EXPECT_FALSE(login.setEnabled(false));
    EXPECT_FALSE(fs::exists(folder + "/com.lumaro.mac.desktop"));
    // Nothing registered: nothing removed, the status line only.
    EXPECT_FALSE(login.setEnabled(false));
    EXPECT_EQ(log.count("面板：开机自动启动关闭 → 系统状态「已关闭」"), 2u);

    // Without our executable the item is unavailable and enabling it reports the mismatch.
    fs::removeFile(app);
    EXPECT_EQ(login.status(), LaunchAtLogin::notFound);
    EXPECT_FALSE(login.setEnabled(true));
    EXPECT_EQ(log.count("面板：开机自动启动开启 → 系统状态「不可用（App 未就位）」"
                        "（未达到预期 ⇒ 若为 .requiresApproval 需用户去系统设置点一次允许）"),
              1u);
    // Counts calls to the callback that opens the login items; none of the steps above may trigger
    // it.
    EXPECT_EQ(openedLoginItems, 0);

    // The value 7 is outside the known states and must fall back to the text for unknown.
    const std::pair<int, const char*> texts[] = {
        {0, "已关闭"}, {1, "已开启"}, {2, "待系统允许"}, {3, "不可用（App 未就位）"}, {7, "未知"}};
    for (const auto& [status, text] : texts) EXPECT_EQ(LaunchAtLogin::statusText(status), text);
    // A path without special characters stays as it is. One with a space is put in double quotes,
    // and inside them the dollar sign and the quote get a backslash.
    EXPECT_EQ(LaunchAtLogin::execValue("/usr/bin/lumaro"), "/usr/bin/lumaro");
    EXPECT_EQ(LaunchAtLogin::execValue("/a b/$x\"y"), "\"/a b/\\$x\\\"y\"");
}

TEST(PermissionPanesTest, ARefusedAddressFallsBackToTheScript) {
    LogCapture log;
    platform::FakeProcessRunner runner;
    // A non-zero exit counts as a refusal, so the script is tried next. Its error text ends in a
    // newline that must not reach the log line.
    runner.respond("/usr/bin/xdg-open", [](const auto&) { return platform::FakeProcessRunner::exited(4); });
    runner.respond("/usr/bin/osascript", [](const auto&) {
        return platform::FakeProcessRunner::exited(1, "", "execution error: no such pane\n");
    });
    // Made without a launcher or tool paths, so the address opener is the first thing tried.
    PermissionPanes panes(runner);
    panes.open("Privacy_Accessibility");
    const auto requests = runner.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(
        requests[0].arguments,
        (std::vector<std::string>{"/usr/bin/xdg-open",
                                  "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}));
    EXPECT_EQ(requests[1].arguments,
              (std::vector<std::string>{
                  "/usr/bin/osascript", "-e",
                  "tell application \"System Settings\"\n"
                  "    set current pane to pane id \"com.apple.preference.security\"\n"
                  "    reveal anchor \"Privacy_Accessibility\" of pane id \"com.apple.preference.security\"\n"
                  "    activate\n"
                  "end tell"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "面板：Privacy_Accessibility「去授权」被点中 → 跳系统设置那一页",
                               "面板：Privacy_Accessibility跳转兜底也失败了 {exitCode = 1; message = \"execution "
                               "error: no such pane\"}"}));

    // An address the opener takes needs no script.
    platform::FakeProcessRunner opens;
    opens.respondDefault([](const auto&) { return platform::FakeProcessRunner::exited(0); });
    // An empty answer means the pane opened and there is nothing to tell the user.
    EXPECT_EQ(PermissionPanes(opens).open("Privacy_LocalNetwork"), std::nullopt);
    EXPECT_EQ(opens.requests().size(), 1u);
}

// The desktop's settings tool comes first, on the page for the anchor; when nothing opens, the
// answer is the line for the window, naming what to install, in the user's language.
// The settings tool at /opt/settings, an address opener that refuses, and `script` for what the
// script runner answers.
struct SettingsToolPanes {
    explicit SettingsToolPanes(platform::ProcessResult script) {
        // Redirects the usual path of the settings program, so the launches recorded below prove
        // that the lookup goes through the tool paths and not a fixed location.
        tools.override("/usr/bin/gnome-control-center", "/opt/settings");
        runner.respond("/usr/bin/xdg-open", [](const auto&) { return platform::FakeProcessRunner::exited(4); });
        runner.respond("/usr/bin/osascript", [script](const auto&) { return script; });
    }
    LogCapture log;
    platform::ToolPaths tools;
    platform::FakeApplicationLauncher launcher;
    platform::FakeProcessRunner runner;
    // Built from the runner, launcher and tools, so it is declared after them and destroyed first.
    PermissionPanes panes{runner, &launcher, &tools};
};

TEST(PermissionPanesTest, APrivacyPaneOpensInTheSettingsToolOrSaysWhatToInstall) {
    // No such program: the script never started.
    SettingsToolPanes world(platform::ProcessResult{});
    // The names bind to the struct's members in their order of declaration, so adding or moving a
    // member there means changing this line and its twin in the next test.
    auto& [log, tools, launcher, runner, panes] = world;
    const struct {
        const char* anchor;
        const char* page;
    } rows[] = {{"Privacy_LocalNetwork", "network"},
                {"Privacy_Accessibility", "universal-access"},
                {"Privacy_ScreenCapture", "privacy"}};
    for (const auto& row : rows) EXPECT_EQ(panes.open(row.anchor), std::nullopt) << row.anchor;
    EXPECT_EQ(launcher.launches(),
              (std::vector<std::vector<std::string>>{
                  {"/opt/settings", "network"}, {"/opt/settings", "universal-access"}, {"/opt/settings", "privacy"}}));
    // With the tool started, neither the address opener nor the script may run.
    EXPECT_TRUE(runner.requests().empty());

    launcher.failWith("No such file or directory");
    const auto missing = panes.open("Privacy_LocalNetwork");
    // Counted before the display settings are opened, since that call tries the same two programs
    // again and would raise the number.
    EXPECT_EQ(runner.requests().size(), 2u) << "the address and the script were tried";
    EXPECT_EQ(missing, "打不开设置：请安装 gnome-control-center");
    EXPECT_EQ(panes.openDisplaySettings(), missing);
    // Both calls failed, but this wording belongs to the privacy panes; the display settings log
    // their failure in other words, so the count is one.
    EXPECT_EQ(log.countContaining("跳转兜底也失败了 {launched = 0}"), 1u);
}

TEST(PermissionPanesTest, DisplaySettingsTryTheToolThenTheAddressThenTheScript) {
    // Here the script does start and fails, so the log carries its exit code and its message
    // without the trailing newline. The test above has a script that never started, logged as
    // launched = 0.
    SettingsToolPanes world(platform::FakeProcessRunner::exited(1, "", "no pane\n"));
    auto& [log, tools, launcher, runner, panes] = world;

    // The tool starts: nothing else runs.
    panes.openDisplaySettings();
    EXPECT_EQ(launcher.launches(), (std::vector<std::vector<std::string>>{{"/opt/settings", "display"}}));
    EXPECT_TRUE(runner.requests().empty());

    // It cannot start: the address, then the four-line script, then one line.
    launcher.failWith("No such file or directory");
    panes.openDisplaySettings();
    const auto requests = runner.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].arguments,
              (std::vector<std::string>{"/usr/bin/xdg-open",
                                        "x-apple.systempreferences:com.apple.Displays-Settings.extension"}));
    EXPECT_EQ(requests[1].arguments,
              (std::vector<std::string>{"/usr/bin/osascript", "-e",
                                        "tell application \"System Settings\"\n"
                                        "    set current pane to pane id \"com.apple.Displays-Settings.extension\"\n"
                                        "    activate\n"
                                        "end tell"}));
    // One line in total: the display settings log the final failure, but neither the click nor the
    // earlier attempts.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"面板：调整显示兜底也失败了 {exitCode = 1; message = \"no pane\"}"}));
}

TEST(SingleInstanceGuardTest, TheSecondHolderLearnsTheFirstOnesPid) {
    TempHome home;
    const std::string folder = home / ".local/state/lumaro";
    // The first copy is another process, as in real life (a lock is per open file).
    int ready[2];
    // The child reports through this pipe once it has tried for the lock. Without that signal the
    // parent could reach the lock first.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    // The child keeps its guard alive in pause until it is killed. It leaves without returning
    // into the test framework, which would otherwise run on in two processes.
    if (child == 0) {
        SingleInstanceGuard first(folder);
        const bool ok = first.acquire().empty();
        char c = ok ? 'y' : 'n';
        (void)::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    {
        // The scope ends this guard before the third one is made, so the last check depends on the
        // child's lock alone.
        SingleInstanceGuard second(folder);
        EXPECT_EQ(second.acquire(), std::vector<int>{child});
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child was killed and waited for, so the system has closed its files and dropped its
    // lock. A holder that dies without cleaning up must not block the next start.
    SingleInstanceGuard third(folder);
    EXPECT_TRUE(third.acquire().empty());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The test never creates the folder itself, so these are the rights the guard gave it: access
    // for the owner alone. The mask strips the file type bits from the mode.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
