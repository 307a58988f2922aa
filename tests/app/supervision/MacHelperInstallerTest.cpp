/*
 * Checks the texts the installer generates for launchd, for systemd and for the desktop autostart
 * folder, then which tool calls it makes in which state. The text tests call static functions and
 * need no fixture. The others write the files an earlier run would have left, script the tool's
 * answers in a fake runner, call ensureInstalled or uninstall, and compare the recorded calls, the
 * files and the log lines. The last test uses the real process runner with a shell script in place
 * of launchctl, to measure the time limit.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "app/LaunchAtLogin.h"
#include "app/MacHelperInstaller.h"
#include "platform/Files.h"
#include "platform/PropertyList.h"
#include "support/LogCapture.h"

namespace files = platform::files;
using Manager = MacHelperInstaller::Manager;
using Calls = std::vector<std::vector<std::string>>;

namespace {

TEST(HelperDefinitionTest, TheLaunchAgentIsTheFixedText) {
    // The whole text is pinned because the installer goes by the file's contents: a plist that
    // differs from this text is rewritten and a running helper restarted, as the "the app moved"
    // row below shows. A change in this text would thus restart the helper of existing installs
    // once.
    EXPECT_EQ(
        MacHelperInstaller::plistContents("/Applications/Lumaro.app/Contents/MacOS/CorvixHelper", "/Users/ada"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "    <key>Label</key>\n"
        "    <string>com.lumaro.helper</string>\n"
        "    <key>ProgramArguments</key>\n"
        "    <array>\n"
        "        <string>/Applications/Lumaro.app/Contents/MacOS/CorvixHelper</string>\n"
        "    </array>\n"
        "    <key>RunAtLoad</key>\n"
        "    <true/>\n"
        "    <key>KeepAlive</key>\n"
        "    <true/>\n"
        "    <key>ThrottleInterval</key>\n"
        "    <integer>5</integer>\n"
        "    <key>ProcessType</key>\n"
        "    <string>Background</string>\n"
        "    <key>StandardOutPath</key>\n"
        "    <string>/Users/ada/Library/Logs/Corvix/helper-stdout.log</string>\n"
        "    <key>StandardErrorPath</key>\n"
        "    <string>/Users/ada/Library/Logs/Corvix/helper-stderr.log</string>\n"
        "</dict>\n"
        "</plist>");
}

// Parses the text back instead of comparing it, so that how the characters are escaped stays open
// and only the values count. The paths hold the characters XML reserves, and "]]>", which may not
// stand bare in XML text.
TEST(HelperDefinitionTest, ReservedCharactersStillGiveAValidPropertyList) {
    const std::string home = "/Users/a&b <c> ]]>d";
    const std::string helper = home + "/Apps/L&<umaro/CorvixHelper";
    const std::string text = MacHelperInstaller::plistContents(helper, home);
    const auto read = platform::plist::read({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    ASSERT_TRUE(read) << text;
    EXPECT_EQ((*read)["ProgramArguments"], nlohmann::json::array({helper}));
    EXPECT_EQ((*read)["StandardOutPath"], home + "/Library/Logs/Corvix/helper-stdout.log");
    EXPECT_EQ((*read)["StandardErrorPath"], home + "/Library/Logs/Corvix/helper-stderr.log");
    EXPECT_EQ((*read)["Label"], "com.lumaro.helper");
    EXPECT_EQ((*read)["KeepAlive"], true);
    EXPECT_EQ((*read)["ThrottleInterval"], 5);
}

TEST(HelperDefinitionTest, TheUserUnitQuotesWhatSystemdWouldExpand) {
    // The home path ends in a slash here, yet the log paths below have a single one: "/home/ada/"
    // gives "/home/ada/Library/...".
    EXPECT_EQ(MacHelperInstaller::unitContents("/opt/lumaro/CorvixHelper", "/home/ada/"),
              "[Unit]\n"
              "Description=CorvixHelper, the watchdog helper of Lumaro\n"
              "\n"
              "[Service]\n"
              "ExecStart=\"/opt/lumaro/CorvixHelper\"\n"
              "Restart=always\n"
              "RestartSec=5\n"
              "StandardOutput=append:/home/ada/Library/Logs/Corvix/helper-stdout.log\n"
              "StandardError=append:/home/ada/Library/Logs/Corvix/helper-stderr.log\n"
              "\n"
              "[Install]\n"
              "WantedBy=default.target\n");
    const std::string odd =
        MacHelperInstaller::unitContents("/opt/my \"lu\\maro\" 100%/$HOME/CorvixHelper", "/home/a b%h");
    // Inside the quoted ExecStart value, quotes and back slashes get a back slash, while "%" and
    // "$" are doubled because systemd would otherwise expand them: "100%" becomes "100%%" and
    // "$HOME" becomes "$$HOME".
    EXPECT_NE(odd.find("ExecStart=\"/opt/my \\\"lu\\\\maro\\\" 100%%/$$HOME/CorvixHelper\"\n"), std::string::npos)
        << odd;
    // The output paths stand without quotes, so the blank stays as it is and only "%" is doubled:
    // "/home/a b%h" becomes "/home/a b%%h". Left single, "%h" would turn into the user's home
    // folder.
    EXPECT_NE(odd.find("StandardOutput=append:/home/a b%%h/Library/Logs/Corvix/helper-stdout.log\n"), std::string::npos)
        << odd;
}

// The installer against a scripted launchctl or systemctl.
class InstallerTest : public ::testing::Test {
protected:
    // The helper must exist on disk before an install, since ensureInstalled stops early when it
    // is missing. The content is never run; only the path goes into the definitions.
    InstallerTest() {
        helper_ = log_.home() / "app/CorvixHelper";
        files::createDirectories(files::parentPath(helper_));
        files::atomicWrite(helper_, "#!/bin/sh\n", 0755);
    }

    // Builds a new installer on each call, bound to the runner_ of that moment. A test that
    // replaces runner_ must therefore call this again instead of keeping an installer. The user id
    // 501 is what shows up as "gui/501" in the launchctl calls.
    MacHelperInstaller installer(Manager manager, std::string helper = {}) {
        return MacHelperInstaller(
            {*runner_, log_.home().path(), helper.empty() ? helper_ : helper, 501, manager, autostartFolder()});
    }
    // Besides collecting the argument lists, this checks on each request that error output is
    // merged and the limit is 5 s, so the tests that compare calls cover those two settings as
    // well.
    Calls calls() const {
        Calls out;
        for (const auto& request : runner_->requests()) {
            out.push_back(request.arguments);
            EXPECT_TRUE(request.mergeOutput);
            EXPECT_EQ(request.timeoutSeconds, 5.0);
        }
        return out;
    }
    std::string plistPath() const { return log_.home() / "Library/LaunchAgents/com.lumaro.helper.plist"; }
    std::string unitPath() const { return log_.home() / ".config/systemd/user/com.lumaro.helper.service"; }
    std::string autostartFolder() const { return log_.home() / "config/autostart"; }
    std::string autostartPath() const { return autostartFolder() + "/com.lumaro.helper.desktop"; }

    // launchctl answers each verb from a table; `print` may be asked twice.
    void launchctl(int print, std::string printOutput, int bootstrap = 0, int kickstart = 0, int secondPrint = -100) {
        // The lambda keeps its own copies of the statuses, as the arguments are gone when it runs.
        // The print counter sits behind a shared_ptr so that it can be changed in a const lambda
        // and copies of the lambda count together.
        runner_->respond("/bin/launchctl", [=, prints = std::make_shared<int>(0)](const platform::ProcessRequest& r) {
            const std::string verb = r.arguments.at(1);
            if (verb == "print") {
                // The first print gets `print`, later ones secondPrint, unless that is -100, which
                // means the same answer again. With launchctl(0, "state = waiting\n", 0, 37, 113)
                // the first print returns 0 and the second 113.
                const int status = (*prints)++ > 0 && secondPrint != -100 ? secondPrint : print;
                return platform::FakeProcessRunner::exited(status, printOutput);
            }
            // The failure text is sent with status 0 too. The fresh-account test still expects the
            // registered line, so it is the status that decides and not the output.
            if (verb == "bootstrap") return platform::FakeProcessRunner::exited(bootstrap, "Bootstrap failed: 5\n");
            if (verb == "kickstart") return platform::FakeProcessRunner::exited(kickstart, "kick out\n");
            return platform::FakeProcessRunner::exited(0);
        });
    }

    LogCapture log_;
    std::unique_ptr<platform::FakeProcessRunner> runner_ = std::make_unique<platform::FakeProcessRunner>();
    std::string helper_;
};

// Must stay above kPrint and kKickstart, which copy it while they are initialised; within one
// source file that happens in the order of definition.
const std::string kTarget = "gui/501/com.lumaro.helper";
const std::vector<std::string> kPrint = {"/bin/launchctl", "print", kTarget};
const std::vector<std::string> kKickstart = {"/bin/launchctl", "kickstart", "-k", kTarget};

// A print status other than 0 stands for "not registered", which leads to bootstrap with the
// written plist and then kickstart. The plist has to be on disk before bootstrap, which is given
// its path.
TEST_F(InstallerTest, AFreshAccountGetsTheAgentWrittenRegisteredAndStarted) {
    launchctl(113, "Could not find service");
    installer(Manager::launchd).ensureInstalled();
    EXPECT_EQ(calls(), (Calls{kPrint, {"/bin/launchctl", "bootstrap", "gui/501", plistPath()}, kKickstart}));
    EXPECT_EQ(files::readFile(plistPath()), MacHelperInstaller::plistContents(helper_, log_.home().path()));
    EXPECT_EQ(log_.count("🧯 小助手：已写入 LaunchAgent（" + plistPath() + "）"), 1u) << log_.dump();
    EXPECT_EQ(log_.count("🧯 小助手：已注册为 LaunchAgent（开机自启、崩溃自愈）"), 1u)
        << log_.dump();
}

// Three things decide the calls: whether the plist already has the right text, whether print
// succeeds, and whether its output says running. Only when all three hold does the helper stay
// untouched. A changed file costs a kickstart even while the helper runs, and a missing
// registration adds bootstrap before it.
TEST_F(InstallerTest, TheStateTableDecidesWhatRuns) {
    const struct {
        const char* name;
        bool sameFile;
        int print;
        std::string printOutput;
        Calls expected;
        const char* line;
    } rows[] = {
        {"registered and running",
         true,
         0,
         "state = running\n",
         {kPrint},
         "🧯 小助手：已在运行且配置未变 ⇒ 保持在线，不中断恢复连接"},
        {"registered, not running", true, 0, "state = waiting\n", {kPrint, kKickstart}, nullptr},
        {"not registered",
         true,
         113,
         "",
         {kPrint, {"/bin/launchctl", "bootstrap", "gui/501", ""}, kKickstart},
         "🧯 小助手：bootstrap 失败（Bootstrap failed: 5）"},
        {"the app moved",
         false,
         0,
         "state = running\n",
         {kPrint, kKickstart},
         "🧯 小助手：已写入 LaunchAgent（"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new runner starts with no recorded requests, so calls() below sees this row alone.
        runner_ = std::make_unique<platform::FakeProcessRunner>();
        log_.clear();
        files::createDirectories(files::parentPath(plistPath()));
        files::atomicWrite(plistPath(), row.sameFile ? MacHelperInstaller::plistContents(helper_, log_.home().path())
                                                     : std::string("an older agent"));
        // Bootstrap fails with 5 in each row, but only "not registered" gets that far. Its
        // expected calls show that kickstart is still tried after the failure.
        launchctl(row.print, row.printOutput, 5);
        installer(Manager::launchd).ensureInstalled();
        Calls expected = row.expected;
        for (auto& call : expected) {
            // Puts the real plist path into the expected bootstrap call, which the table leaves
            // open. The verb is checked as well because a kickstart call also has four arguments.
            if (call.size() == 4 && call[1] == "bootstrap") call[3] = plistPath();
        }
        EXPECT_EQ(calls(), expected);
        // Compared as a prefix because the line of the last row goes on with the plist path. The
        // row without a line expects none in particular.
        if (row.line) EXPECT_EQ(log_.countStartingWith(row.line), 1u) << log_.dump();
        EXPECT_EQ(files::readFile(plistPath()), MacHelperInstaller::plistContents(helper_, log_.home().path()));
    }
}

// A failing kickstart is not taken at its word: the installer asks print again, and the second
// answer decides between "already running" and "could not start". The plist is written beforehand
// so that no write or bootstrap gets in between.
TEST_F(InstallerTest, AFailedKickstartSaysWhetherTheServiceIsThere) {
    files::createDirectories(files::parentPath(plistPath()));
    files::atomicWrite(plistPath(), MacHelperInstaller::plistContents(helper_, log_.home().path()));
    // First print 0 but not running, bootstrap 0 (not reached), kickstart 37, second print 0: the
    // service is there, so the failure counts as harmless.
    launchctl(0, "state = waiting\n", 0, 37, 0);
    installer(Manager::launchd).ensureInstalled();
    EXPECT_EQ(calls(), (Calls{kPrint, kKickstart, kPrint}));
    EXPECT_EQ(log_.count("🧯 小助手：已在运行（kickstart 返回 37，但服务在位）"), 1u)
        << log_.dump();

    runner_ = std::make_unique<platform::FakeProcessRunner>();
    log_.clear();
    // Same start, but the second print returns 113, so the log carries kickstart's own output,
    // without its line end.
    launchctl(0, "state = waiting\n", 0, 37, 113);
    installer(Manager::launchd).ensureInstalled();
    EXPECT_EQ(log_.count("🧯 小助手：未能启动（kick out）"), 1u) << log_.dump();
}

// The check for the helper comes before any tool call and any write, under both managers;
// otherwise a definition would be left that points at nothing. The message is expected twice, once
// per manager.
TEST_F(InstallerTest, WithoutTheHelperNothingRuns) {
    for (const auto manager : {Manager::launchd, Manager::systemd}) {
        installer(manager, log_.home() / "app/missing").ensureInstalled();
    }
    EXPECT_TRUE(runner_->requests().empty());
    EXPECT_FALSE(files::exists(plistPath()));
    EXPECT_FALSE(files::exists(unitPath()));
    EXPECT_EQ(
        log_.count(
            "🧯 小助手：bundle 里没有 CorvixHelper ⇒ 跳过安装（构建脚本应把它编进 Contents/MacOS/）"),
        2u);
}

// Uninstall sends bootout without asking print first and removes the plist whatever it holds; "x"
// is no valid agent.
TEST_F(InstallerTest, UninstallBootsOutAndRemovesTheAgent) {
    files::createDirectories(files::parentPath(plistPath()));
    files::atomicWrite(plistPath(), "x");
    installer(Manager::launchd).uninstall();
    EXPECT_EQ(calls(), (Calls{{"/bin/launchctl", "bootout", kTarget}}));
    EXPECT_FALSE(files::exists(plistPath()));
    EXPECT_EQ(log_.count("🧯 小助手：已卸载（LaunchAgent 已移除）"), 1u);
}

// systemctl --user: show-environment, daemon-reload after a write, show for the state, enable
// --now for registering and restart for starting.
const std::vector<std::string> kEnvironment = {"/usr/bin/systemctl", "--user", "show-environment"};
const std::vector<std::string> kReload = {"/usr/bin/systemctl", "--user", "daemon-reload"};
// The order of the properties is that of the request only. The "enabled and active" row answers in
// another order, so the reply has to be read by key and not by position.
const std::vector<std::string> kShow = {
    "/usr/bin/systemctl",       "--user", "show", "-p", "LoadState", "-p", "ActiveState", "-p", "UnitFileState",
    "com.lumaro.helper.service"};
const std::vector<std::string> kEnable = {"/usr/bin/systemctl", "--user", "enable", "--now",
                                          "com.lumaro.helper.service"};
const std::vector<std::string> kRestart = {"/usr/bin/systemctl", "--user", "restart", "com.lumaro.helper.service"};

// A written unit needs daemon-reload before show, or systemd would report on the definition it had
// loaded earlier. After that, a unit that is not enabled gets enable, and restart follows unless
// the file was unchanged and the unit both enabled and active. "Loaded but not enabled" is active
// and still gets both calls.
TEST_F(InstallerTest, TheUserUnitFollowsTheSameTable) {
    const struct {
        const char* name;
        bool sameFile;
        std::string show;
        Calls expected;
    } rows[] = {
        {"fresh",
         false,
         "LoadState=loaded\nActiveState=inactive\nUnitFileState=disabled\n",
         {kEnvironment, kReload, kShow, kEnable, kRestart}},
        {"enabled and active",
         true,
         "UnitFileState=enabled\nLoadState=loaded\nActiveState=active\n",
         {kEnvironment, kShow}},
        {"enabled, not active",
         true,
         "LoadState=loaded\nActiveState=failed\nUnitFileState=enabled\n",
         {kEnvironment, kShow, kRestart}},
        {"loaded but not enabled",
         true,
         "LoadState=loaded\nActiveState=active\nUnitFileState=disabled\n",
         {kEnvironment, kShow, kEnable, kRestart}},
        {"moved app",
         false,
         "LoadState=loaded\nActiveState=active\nUnitFileState=enabled\n",
         {kEnvironment, kReload, kShow, kRestart}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        runner_ = std::make_unique<platform::FakeProcessRunner>();
        // Removes the unit left by the previous row. "Fresh" and "moved app" both start without a
        // file, and only the scripted show answer tells them apart.
        files::removeFile(unitPath());
        if (row.sameFile) {
            files::createDirectories(files::parentPath(unitPath()));
            files::atomicWrite(unitPath(), MacHelperInstaller::unitContents(helper_, log_.home().path()));
        }
        // The verb is at index 2, after the tool and "--user". Every call succeeds here, so the
        // probe finds a manager and the rows differ only in the state they report.
        runner_->respond("/usr/bin/systemctl", [show = row.show](const platform::ProcessRequest& r) {
            return platform::FakeProcessRunner::exited(0, r.arguments.at(2) == "show" ? show : "");
        });
        installer(Manager::systemd).ensureInstalled();
        EXPECT_EQ(calls(), row.expected);
        EXPECT_EQ(files::readFile(unitPath()), MacHelperInstaller::unitContents(helper_, log_.home().path()));
    }
    // The unit appends the helper's output to files in this folder, so it has to be there by the
    // end of an install.
    EXPECT_TRUE(files::isDirectory(log_.home() / "Library/Logs/Corvix"));
}

TEST(HelperDefinitionTest, TheAutostartEntryRunsTheHelperQuotedAsTheEntryFormatWants) {
    EXPECT_EQ(MacHelperInstaller::autostartContents("/usr/bin/CorvixHelper"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=CorvixHelper\n"
              "Comment=The watchdog helper of Lumaro\n"
              "TryExec=/usr/bin/CorvixHelper\n"
              "Exec=/usr/bin/CorvixHelper\n"
              "NoDisplay=true\n"
              "X-GNOME-Autostart-enabled=true\n");
    const std::string odd = MacHelperInstaller::autostartContents("/home/a b/100%/$x/CorvixHelper");
    // The blank makes the Exec value quoted, where the plain path above is not. "%" is doubled
    // because it starts a field code in Exec, so "100%" becomes "100%%"; the TryExec line below
    // keeps it single.
    EXPECT_NE(odd.find("Exec=\"/home/a b/100%%/\\$x/CorvixHelper\"\n"), std::string::npos) << odd;
    // TryExec is a plain string: the path as it is, a back slash doubled.
    EXPECT_NE(odd.find("\nTryExec=/home/a b/100%/$x/CorvixHelper\n"), std::string::npos) << odd;
    EXPECT_EQ(LaunchAtLogin::tryExecValue("/opt/a\\b\tc/Lumaro"), "/opt/a\\\\b\\tc/Lumaro");
}

// Without a user manager the helper gets an autostart entry beside the app's login entry, and
// nothing runs systemctl beyond the probe; once a manager runs, its unit takes over and the
// entry goes, so one login never starts two helpers.
TEST_F(InstallerTest, WithoutAUserManagerTheHelperStartsFromAnAutostartEntry) {
    // Every systemctl call fails with status 1, so the list of calls further down shows that the
    // installer gives up on systemd after the first one.
    runner_->respond("/usr/bin/systemctl", [](const platform::ProcessRequest&) {
        return platform::FakeProcessRunner::exited(1, "Failed to connect to bus: No medium found\n");
    });
    installer(Manager::systemd).ensureInstalled();
    EXPECT_EQ(calls(), (Calls{kEnvironment}));
    EXPECT_FALSE(files::exists(unitPath()));
    EXPECT_EQ(files::readFile(autostartPath()), MacHelperInstaller::autostartContents(helper_));
    EXPECT_EQ(
        log_.count(
            "🧯 小助手：没有可用的 systemd 用户管理器（systemctl --user show-environment 返回 1）⇒ 改用登录自启项"),
        1u)
        << log_.dump();
    EXPECT_EQ(log_.count("🧯 小助手：已写入登录自启项（" + autostartPath() + "），下次登录时启动"), 1u)
        << log_.dump();

    // The same entry again is left alone.
    installer(Manager::systemd).ensureInstalled();
    // The log was not cleared after the first install, so a count that is still 1 means that the
    // second run wrote no entry.
    EXPECT_EQ(log_.count("🧯 小助手：已写入登录自启项（" + autostartPath() + "），下次登录时启动"), 1u)
        << log_.dump();

    // From here on systemctl succeeds, as if a user manager had come up since the last launch. The
    // autostart entry from above is still on disk, which is what this half needs.
    runner_ = std::make_unique<platform::FakeProcessRunner>();
    runner_->respond("/usr/bin/systemctl", [](const platform::ProcessRequest& r) {
        return platform::FakeProcessRunner::exited(
            0, r.arguments.at(2) == "show" ? "LoadState=loaded\nActiveState=inactive\nUnitFileState=disabled\n" : "");
    });
    installer(Manager::systemd).ensureInstalled();
    EXPECT_EQ(calls(), (Calls{kEnvironment, kReload, kShow, kEnable, kRestart}));
    // Left in place, the entry would start a helper at login beside the one the unit starts.
    EXPECT_FALSE(files::exists(autostartPath()));
    EXPECT_EQ(log_.count("🧯 小助手：已由 systemd 用户单元接管 ⇒ 删掉登录自启项"), 1u)
        << log_.dump();
}

TEST_F(InstallerTest, APathThatWouldBreakTheDefinitionIsRefused) {
    // The line break would end the ExecStart line, and the rest of the path would be read as a
    // directive of its own, "ExecStartPre=/bin/false". The file is really created under this name
    // and made executable, so the refusal cannot come from the check for a missing helper.
    const std::string odd = log_.home() / "app\nExecStartPre=/bin/false";
    files::createDirectories(files::parentPath(odd));
    files::atomicWrite(odd, "#!/bin/sh\n", 0755);
    installer(Manager::systemd, odd).ensureInstalled();
    EXPECT_TRUE(runner_->requests().empty());
    EXPECT_FALSE(files::exists(unitPath()));
    EXPECT_EQ(log_.count("🧯 小助手：路径里有控制字符，写不出有效的服务定义 ⇒ 跳过安装"),
              1u);
}

// A real launchctl stand-in: `print` leaves a child holding the pipe, the way a tool hangs
// without ever closing its output; the others answer at once, bootstrap on standard error.
TEST_F(InstallerTest, AHangingToolIsKilledAfterFiveSeconds) {
    const std::string tool = log_.home() / "launchctl";
    files::atomicWrite(tool,
                       "#!/bin/sh\n"
                       "case \"$1\" in\n"
                       "print) sleep 30 & echo half; exit 0 ;;\n"
                       "bootstrap) echo 'Bootstrap failed: 5: Input/output error' >&2; exit 5 ;;\n"
                       "esac\n"
                       "exit 0\n",
                       0755);
    platform::ToolPaths tools;
    // Only the program that gets run is replaced. The request still names /bin/launchctl, which is
    // why the log line below shows that path and not the script's.
    tools.override(MacHelperInstaller::kLaunchctl, tool);
    platform::PosixProcessRunner runner(tools);
    MacHelperInstaller real({runner, log_.home().path(), helper_, 501, Manager::launchd, autostartFolder()});
    const auto started = std::chrono::steady_clock::now();
    real.ensureInstalled();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Only print runs into the 5 s limit, since the other verbs return at once. The lower bound
    // leaves 0.1 s for timer slack; the upper one allows for a slow machine but stays well under
    // the 30 s for which the background sleep holds the pipe.
    EXPECT_GE(took, 4.9);
    EXPECT_LT(took, 15.0);
    EXPECT_EQ(
        log_.count(
            "🧯 小助手：`/bin/launchctl print gui/501/com.lumaro.helper` 超过 5s 未返回 ⇒ 已强制结束（管道没等到 EOF 的那类卡死）"),
        1u)
        << log_.dump();
    // -2 counts as not registered; the error output came through the one pipe.
    EXPECT_EQ(log_.count("🧯 小助手：bootstrap 失败（Bootstrap failed: 5: Input/output error）"), 1u)
        << log_.dump();
}

}  // namespace
