#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RunningApp.h"
#include "app/LumaroStartup.h"
#include "app/SignalExit.h"
#include "platform/ChildProcess.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "support/Eventually.h"
#include "support/OfflineWeather.h"
#include "support/TabletIdentity.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"

namespace {

// The port file's first value within 20 s; empty when none came.
std::string awaitPortFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = platform::files::readFile(path).value_or("");
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

class LumaroProcessTest : public ::testing::TestWithParam<int> {};

TEST_P(LumaroProcessTest, LogsItsStartAndExitsCleanlyOnSignal) {
    TempHome home;
    RunningApp app(LUMARO_BINARY);
    ASSERT_GT(app.pid, 0);
    // The lines it keeps whatever the debug setting go to the log, naming the three signals; one
    // says there is no display, and the app serves on.
    ASSERT_TRUE(app.waitForLog("] 已接管 SIGTERM / SIGINT / SIGHUP：", std::chrono::seconds(20))) << app.logged();
    EXPECT_TRUE(app.waitForLog("] 🖥 没有可用的显示（DISPLAY 未设置）", std::chrono::seconds(10)))
        << app.logged();
    ASSERT_TRUE(app.waitForOutput("；日志：", std::chrono::seconds(20))) << app.seen;
    EXPECT_EQ(app.terminate(GetParam()), 0);
    // The terminal has the start-up line only: the log's lines reach it only while debugging.
    EXPECT_EQ(app.seen.find("[Lumaro][Gesture]"), std::string::npos) << app.seen;
}

TEST(LumaroHubProcessTest, WritesThePortFileAndAnswersAPing) {
    TempHome home;
    RunningApp app(LUMARO_BINARY);
    ASSERT_GT(app.pid, 0);
    // The port actually bound: 57325, or a system-chosen one when that is taken.
    const std::string portFile = home / "Library/Application Support/Corvix/server-port";
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        text = platform::files::readFile(portFile).value_or("");
        if (!text.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(text.empty()) << "no port file";
    ASSERT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
    // One plain line tells whoever started it the port, the status item and the log, in the
    // language the environment picks (no display here, so no window).
    const std::string ready =
        LumaroStartup::readyLine(static_cast<uint16_t>(std::stoi(text)), MenuBarHost::StatusItemKind::none,
                                 home / "Desktop/自制软件/lumaro_gesture.log", true);
    EXPECT_TRUE(app.waitForOutput(ready + "\n", std::chrono::seconds(20))) << ready << "\n" << app.seen;
    auto tablet = TabletTestPeer::connect(static_cast<uint16_t>(std::stoi(text)), 10.0);
    ASSERT_TRUE(tablet);
    const uint8_t ping7[] = {0x00, 0x00, 0x00, 0x05, 0x10, 0x00, 0x00, 0x00, 0x07};
    ASSERT_TRUE(tablet->sendRaw(ping7));
    // The link-up broadcasts (the input source) may come between, so wait for the pong itself.
    EXPECT_EQ(tablet->receiveKind(LumaroMessage::Kind::pong, 10.0), LumaroMessage::pong(7));

    // A second copy says why in one line and leaves with status 0; the first keeps serving.
    RunningApp second(LUMARO_BINARY, true);
    ASSERT_GT(second.pid, 0);
    EXPECT_TRUE(second.waitForOutput("启动被拦下：已经有 1 个 Lumaro 在运行（pid " + std::to_string(app.pid) + "）",
                                     std::chrono::seconds(20)));
    EXPECT_TRUE(second.waitForOutput(LumaroStartup::alreadyRunningLine({app.pid}) + "\n", std::chrono::seconds(20)))
        << second.seen;
    EXPECT_EQ(second.waitForExit(std::chrono::seconds(20)), 0);
    ASSERT_TRUE(tablet->sendRaw(ping7));
    EXPECT_EQ(tablet->receiveKind(LumaroMessage::Kind::pong, 10.0), LumaroMessage::pong(7));
    EXPECT_EQ(app.terminate(SIGTERM), 0);
    // Its diagnostics folder comes with a first file written there, and none was.
    EXPECT_FALSE(platform::files::exists(home / "Library/Logs/Lumaro"));
}

// With the default port held, the hub falls back to a port of the system's choice, and its link
// state changes (the USB probe) before that listener is up: the start-up line still names the
// port actually bound, the one the port file holds.
TEST(LumaroHubProcessTest, TheStartUpLineNamesThePortTakenWhenTheDefaultIsHeld) {
    TempHome home;
    const int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    const int off = 0;
    ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(57325);
    // Taken already (another program's) serves as well: either way the app cannot have it.
    const bool held =
        ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(holder, 1) == 0;
    RunningApp app(LUMARO_BINARY);
    ASSERT_GT(app.pid, 0);
    const std::string text = awaitPortFile(home / "Library/Application Support/Corvix/server-port");
    ASSERT_FALSE(text.empty()) << "no port file";
    if (held) EXPECT_NE(text, "57325");
    const std::string ready =
        LumaroStartup::readyLine(static_cast<uint16_t>(std::stoi(text)), MenuBarHost::StatusItemKind::none,
                                 home / "Desktop/自制软件/lumaro_gesture.log", true);
    EXPECT_TRUE(app.waitForOutput(ready + "\n", std::chrono::seconds(20))) << ready << "\n" << app.seen;
    EXPECT_EQ(app.terminate(SIGTERM), 0);
    ::close(holder);
}

// A file named Desktop where the log folder would be made: the start-up line says no log is
// written and which folder could not be made, and names no log file.
TEST(LumaroHubProcessTest, TheStartUpLineSaysNoLogIsWrittenWhenItsFolderCannotBeMade) {
    TempHome home;
    ASSERT_TRUE(platform::files::atomicWrite(home / "Desktop", "not a folder\n"));
    RunningApp app(LUMARO_BINARY);
    ASSERT_GT(app.pid, 0);
    const std::string text = awaitPortFile(home / "Library/Application Support/Corvix/server-port");
    ASSERT_FALSE(text.empty()) << "no port file";
    const std::string ready =
        LumaroStartup::readyLine(static_cast<uint16_t>(std::stoi(text)), MenuBarHost::StatusItemKind::none,
                                 home / "Desktop/自制软件/lumaro_gesture.log", false);
    EXPECT_NE(ready.find("不写日志：建不了日志文件夹 " + home / "Desktop/自制软件"), std::string::npos) << ready;
    EXPECT_TRUE(app.waitForOutput(ready + "\n", std::chrono::seconds(20))) << ready << "\n" << app.seen;
    EXPECT_EQ(app.seen.find("lumaro_gesture.log"), std::string::npos) << app.seen;
    EXPECT_EQ(app.terminate(SIGTERM), 0);
    EXPECT_EQ(platform::files::readFile(home / "Desktop"), "not a folder\n");
}

std::string readText(const std::string& path) { return platform::files::readFile(path).value_or(""); }

// The first value of a file that shows up within 20 s.
std::string awaitFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while (text.empty() && std::chrono::steady_clock::now() < deadline) {
        text = readText(path);
        if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
}

// The built helper for the home of this test, in a process group of its own, with the
// environment the app gets from the test (so an app it starts finds the same runtime folder).
// It takes its own port (the first free one of its candidates); `helperPort` reads it back.
pid_t startHelper(const TempHome& home) {
    const pid_t helper = ::fork();
    if (helper == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + home.path() + "/no-bus").c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.path() + "/no-bus").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home.path() + "/run").c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(CORVIX_HELPER_EXE, CORVIX_HELPER_EXE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return helper;
}

// The port of the helper's ready line in its log, once it was written within 20 s.
std::optional<uint16_t> helperPort(const TempHome& home) {
    const std::string marker = "助手已就绪：端口 ";
    std::optional<uint16_t> port;
    lumaro::test::eventually(
        [&] {
            const std::string log = readText(home / "Library/Logs/Corvix/helper.log");
            const auto at = log.find(marker);
            if (at == std::string::npos) return false;
            port = static_cast<uint16_t>(std::stoi(log.substr(at + marker.size())));
            return true;
        },
        20);
    return port;
}

// One command to the helper on the loopback address, from `source` (a loopback address such as
// "127.0.0.2"; empty: the system's choice): the reply, or nothing within `seconds`.
std::optional<std::string> askHelper(uint16_t port, const std::string& command, double seconds,
                                     const std::string& source = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!source.empty()) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                ::close(fd);
                return std::nullopt;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // A restart waits for the app to quit and the new one to appear.
        timeval timeout{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (::send(fd, command.data(), command.size(), MSG_NOSIGNAL) < 0) {
            ::close(fd);
            return std::nullopt;
        }
        std::string reply;
        char buf[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
        ::close(fd);
        return reply;
    }
    return std::nullopt;
}

TEST(LumaroSupervisionProcessTest, TheHelperSeesTheHeartbeatAndSigtermEndsTheAppForGood) {
    TempHome home;
    const std::string support = home / "Library/Application Support/Corvix";
    std::filesystem::create_directories(support);
    platform::files::atomicWrite(support + "/helper-settings.json", nlohmann::json{{"appPath", LUMARO_BINARY}}.dump());
    RunningApp app(LUMARO_BINARY, true);
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(app.waitForOutput("崩溃看护已启动（pid ", std::chrono::seconds(20))) << app.seen;

    // The main thread beats about twice a second.
    const std::string heartbeat = support + "/main-heartbeat";
    const std::string first = awaitFile(heartbeat);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first.find('.'), std::string::npos);
    EXPECT_EQ(first.size() - first.find('.'), 4u) << first;
    const auto beats = [&] { return std::stod(readText(heartbeat)); };
    lumaro::test::eventually([&] { return beats() > std::stod(first); }, 10);
    EXPECT_GT(beats(), std::stod(first));

    // The helper of the same home finds the app running and not hung.
    const pid_t helper = startHelper(home);
    const auto port = helperPort(home);
    ASSERT_TRUE(port) << "the helper did not say its port";
    const auto reply = askHelper(*port, R"({"cmd":"status"})", 20);
    ::kill(-helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
    ASSERT_TRUE(reply) << "the helper did not answer";
    const auto status = nlohmann::json::parse(*reply, nullptr, false);
    EXPECT_EQ(status.value("app", ""), "running") << *reply;
    EXPECT_EQ(status.value("hung", true), false) << *reply;

    // SIGTERM: one line, status 0, and the relauncher gone with the app.
    EXPECT_EQ(app.terminate(SIGTERM), 0);
    const std::string logFolder = home / "Desktop/自制软件";
    const std::string exits = readText(logFolder + "/signal_exit.log");
    EXPECT_EQ(std::count(exits.begin(), exits.end(), '\n'), 1) << exits;
    EXPECT_NE(exits.find("] " + std::string(signal_exit::kSigtermLine) + "\n"), std::string::npos) << exits;
    // Once the relauncher is gone it can write nothing more.
    app.waitForRelauncherGone(std::chrono::seconds(20));
    EXPECT_FALSE(platform::files::exists(logFolder + "/watchdog_history"));
    EXPECT_EQ(readText(logFolder + "/lumaro_gesture.log").find("崩溃看护：Corvix 非正常退出"), std::string::npos);
}

// Live Lumaro processes of this home (the ones the helper starts run outside the test's groups),
// the app's and its relauncher's.
std::vector<pid_t> appsOfHome(const TempHome& home) {
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path() / "exe", ignored) != LUMARO_BINARY) continue;
        const std::string environment = readText(entry.path() / "environ");
        if (environment.find(std::string("HOME=") + home.path() + '\0') == std::string::npos) continue;
        const std::string stat = readText(entry.path() / "stat");
        const auto state = stat.rfind(") ");
        if (state != std::string::npos && stat.size() > state + 2 && stat[state + 2] == 'Z') continue;
        pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return pids;
}

// Seconds since a process started, from its start time after boot.
double processAge(pid_t pid) {
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const auto end = stat.rfind(") ");
    if (end == std::string::npos) return 0;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) {
            timespec boot{};
            ::clock_gettime(CLOCK_BOOTTIME, &boot);
            return boot.tv_sec + boot.tv_nsec / 1e9 - std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
        }
    }
    return 0;
}

// The helper with a paired tablet linked to the app: another address cannot end that session
// with "restart", the tablet itself can, and when the user quits the app the tablet's "resume"
// starts it at once, however soon after its restart.
TEST(LumaroSupervisionProcessTest, OnlyTheLinkedTabletRestartsALiveAppAndItsResumeAlwaysStartsIt) {
    TempHome home;
    // The helper's stand-ins run without a parent once it goes; this test reaps them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const std::string support = home / "Library/Application Support/Corvix";
    std::filesystem::create_directories(support);
    std::filesystem::create_directories(home / "Library/Preferences");
    platform::files::atomicWrite(support + "/helper-settings.json", nlohmann::json{{"appPath", LUMARO_BINARY}}.dump());
    TabletIdentity tablet;
    {
        platform::FileSettings settings(home / "Library/Preferences/com.lumaro.mac.json");
        const std::string peers = nlohmann::json::array({{{"deviceID", tablet.deviceID()},
                                                          {"displayName", tablet.displayName()},
                                                          {"fingerprint", tablet.fingerprint()},
                                                          {"role", 2},
                                                          {"pairedAt", 1'800'000'000.0}}})
                                      .dump();
        settings.setData("lm.trust.peers", platform::Bytes(peers.begin(), peers.end()));
    }
    struct Cleanup {
        const TempHome& home;
        pid_t helper = -1;
        ~Cleanup() {
            if (helper > 0) ::kill(-helper, SIGKILL);
            for (const pid_t pid : appsOfHome(home)) {
                const pid_t group = ::getpgid(pid);
                if (group > 0) ::kill(-group, SIGKILL);
                ::kill(pid, SIGKILL);
            }
            lumaro::test::eventually([&] { return appsOfHome(home).empty(); }, 10);
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
        }
    } cleanup{home};

    auto app = std::make_unique<RunningApp>(LUMARO_BINARY);
    ASSERT_GT(app->pid, 0);
    const std::string portText = awaitPortFile(support + "/server-port");
    ASSERT_FALSE(portText.empty()) << "no port file";
    cleanup.helper = startHelper(home);
    const auto port = helperPort(home);
    ASSERT_TRUE(port) << "the helper did not say its port";

    // The paired tablet links from 127.0.0.2 and proves itself; the app names it for the helper.
    using M = LumaroMessage;
    auto link = TabletTestPeer::connect(static_cast<uint16_t>(std::stoi(portText)), 10.0, "127.0.0.2");
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->send(M::identityHello(tablet.hello())));
    const auto hello = link->receiveKind(LumaroMessage::Kind::identityHello, 10.0);
    ASSERT_TRUE(hello);
    ASSERT_TRUE(hello->as<IdentityHello>()->trustsRecipient);
    ASSERT_TRUE(link->send(M::identityProof(tablet.proofOver(hello->as<IdentityHello>()->nonce))));
    const std::string linkedFile = support + "/linked-tablet";
    ASSERT_TRUE(lumaro::test::eventually(
        [&] {
            app->drain();
            return readText(linkedFile).find("127.0.0.2") != std::string::npos;
        },
        20))
        << readText(linkedFile);
    // Past the helper's "just launched" window, in which no restart acts anyway.
    ASSERT_TRUE(lumaro::test::eventually(
        [&] {
            app->drain();
            return processAge(app->pid) > 13;
        },
        30));

    const auto ask = [&](const std::string& command, const std::string& from) {
        const auto reply = askHelper(*port, R"({"cmd":")" + command + R"("})", 90, from);
        return reply ? nlohmann::json::parse(*reply, nullptr, false) : nlohmann::json();
    };
    const auto pinged = [&](uint32_t sequence) {
        return link->send(M::ping(sequence)) &&
               link->receiveMatching([&](const M& m) { return m == M::pong(sequence); }, 10.0).has_value();
    };

    // Another address: refused with the just-launched reply; the same app, the same session.
    const auto refused = ask("restart", "127.0.0.3");
    EXPECT_EQ(refused.value("action", ""), "restarted") << refused.dump();
    EXPECT_EQ(refused.value("pid", 0), app->pid) << refused.dump();
    EXPECT_FALSE(refused.contains("waited")) << refused.dump();
    EXPECT_EQ(::kill(app->pid, 0), 0);
    EXPECT_TRUE(pinged(41)) << "the session did not survive";
    EXPECT_FALSE(link->peerClosed());

    // The tablet's own restart: the app quits and a new one comes.
    const auto restarted = ask("restart", "127.0.0.2");
    EXPECT_EQ(restarted.value("action", ""), "restarted") << restarted.dump();
    EXPECT_EQ(restarted.value("waited", false), true) << restarted.dump();
    const int newPid = restarted.value("pid", 0);
    EXPECT_NE(newPid, app->pid);
    EXPECT_GE(app->waitForExit(std::chrono::seconds(20)), 0) << "the first app did not quit";
    ASSERT_GT(newPid, 0);
    EXPECT_EQ(::kill(newPid, 0), 0);

    // The user quits the new app; the tablet's resume starts it again at once.
    link.reset();
    ASSERT_EQ(::kill(newPid, SIGTERM), 0);
    ASSERT_TRUE(lumaro::test::eventually([&] { return ::kill(newPid, 0) != 0 || appsOfHome(home).empty(); }, 20));
    ASSERT_TRUE(lumaro::test::eventually(
        [&] {
            const auto apps = appsOfHome(home);
            return std::find(apps.begin(), apps.end(), newPid) == apps.end();
        },
        20));
    const auto resumed = ask("resume", "127.0.0.2");
    EXPECT_EQ(resumed.value("action", ""), "launched") << resumed.dump() << "\n"
                                                       << readText(home / "Library/Logs/Corvix/helper.log") << "\n"
                                                       << readText(home / "Desktop/自制软件/lumaro_gesture.log");
    EXPECT_EQ(resumed.value("app", ""), "running") << resumed.dump();
    EXPECT_NE(resumed.value("pid", 0), newPid) << resumed.dump();
    const std::string helperLog = readText(home / "Library/Logs/Corvix/helper.log");
    EXPECT_NE(helperLog.find("收到「重启主程序」：来自 127.0.0.3，但主程序正连着另一台 iPad ⇒ 不受理"),
              std::string::npos)
        << helperLog;
}

// A crash (SIGKILL to the app alone) is seen by the relauncher, which records one relaunch and
// hands the app to the launcher: here a recorder named in the app's tool table.
TEST(LumaroSupervisionProcessTest, ACrashIsFollowedByOneRelaunch) {
    TempHome home;
    const std::string record = home / "relaunched";
    const std::string launcher = home / "launcher";
    ASSERT_TRUE(platform::files::atomicWrite(launcher,
                                             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                                                 ".t'\nmv '" + record + ".t' '" + record + "'\n",
                                             0755));
    // Without the recorder in place the real launcher would reopen the app out of the group.
    std::filesystem::create_directories(home / "Library/Preferences");
    ASSERT_TRUE(platform::files::atomicWrite(
        home / "Library/Preferences/com.lumaro.mac.json",
        nlohmann::json{{"lm.platform.toolPaths", {{"/usr/bin/setsid", launcher}}}}.dump()));
    RunningApp app(LUMARO_BINARY, true);
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(app.waitForOutput("崩溃看护已启动（pid ", std::chrono::seconds(20))) << app.seen;
    ::kill(app.pid, SIGKILL);
    ::waitpid(app.pid, nullptr, 0);
    const std::string launched = awaitFile(record);
    EXPECT_EQ(launched, std::string("-f\n--\n") + LUMARO_BINARY + "\n");
    const std::string logFolder = home / "Desktop/自制软件";
    const std::string history = readText(logFolder + "/watchdog_history");
    EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 1) << history;
    EXPECT_NE(readText(logFolder + "/lumaro_gesture.log")
                  .find("崩溃看护：Corvix 非正常退出（pid " + std::to_string(app.pid) +
                        " 已消失，未走正常退出流程）→ 自动重新启动"),
              std::string::npos);
    // The group goes with the test's end: the relauncher, had it not finished, with it.
}

// One run of a program to its end, in `home`, in English.
platform::ProcessResult runToEnd(const std::string& program, const std::string& argument, const std::string& home) {
    static platform::ToolPaths tools;
    platform::PosixProcessRunner runner(tools);
    platform::ProcessRequest request;
    request.arguments = {program, argument};
    request.environment = {{"HOME", home}, {"LANGUAGE", "en"}, {"LUMARO_DEBUG", "1"}};
    request.timeoutSeconds = 20;
    return runner.run(request);
}

// The usage, the version, a refused argument and a missing value answer and leave, starting
// nothing: no log, no port, no "already running" while a copy runs, and that copy serves on.
TEST(LumaroOptionsProcessTest, HelpVersionAndARefusalAnswerWithoutStartingAnything) {
    TempHome home;
    const auto check = [&](const std::string& when) {
        for (const auto& [program, name] : {std::pair<std::string, std::string>{LUMARO_BINARY, "Lumaro"},
                                            std::pair<std::string, std::string>{CORVIX_HELPER_EXE, "CorvixHelper"}}) {
            const auto help = runToEnd(program, "--help", home.path());
            EXPECT_EQ(help.exitCode, 0) << name << when;
            EXPECT_EQ(help.standardOutput.rfind("Usage: " + name + " [option]\n", 0), 0u) << help.standardOutput;
            EXPECT_EQ(help.standardError, "") << name << when;
            for (const char* option : {"--help", "--version"}) {
                const auto version = runToEnd(program, option == std::string("--help") ? "-v" : option, home.path());
                EXPECT_EQ(version.exitCode, 0) << name << when;
                EXPECT_TRUE(std::regex_match(
                    version.standardOutput,
                    std::regex(name + " [0-9]+\\.[0-9]+\\.[0-9]+(\\+git[0-9]{8}\\.[0-9]{6}\\.[0-9a-f]{7,}"
                                      "(\\.changed[0-9]{8}\\.[0-9]{6})?)?\n")))
                    << version.standardOutput;
            }
            const auto bogus = runToEnd(program, "--bogus", home.path());
            EXPECT_EQ(bogus.exitCode, 2) << name << when;
            EXPECT_EQ(bogus.standardOutput, "") << name << when;
            EXPECT_EQ(bogus.standardError,
                      name + ": unknown argument \"--bogus\" (" + name + " --help lists the options)\n");
        }
        // One of Qt's options without its value is named as such, not as unknown.
        const auto bare = runToEnd(LUMARO_BINARY, "-platform", home.path());
        EXPECT_EQ(bare.exitCode, 2) << when;
        EXPECT_EQ(bare.standardOutput, "") << when;
        EXPECT_EQ(bare.standardError,
                  "Lumaro: the option \"-platform\" needs a value (Lumaro --help lists the options)\n");
    };
    check(" with no copy running");
    // Nothing was started: no log folder, no port file, no helper log.
    EXPECT_FALSE(platform::files::exists(home / "Desktop/自制软件"));
    EXPECT_FALSE(platform::files::exists(home / "Library/Application Support/Corvix/server-port"));
    EXPECT_FALSE(platform::files::exists(home / "Library/Logs/Corvix/helper.log"));

    RunningApp app(LUMARO_BINARY);
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(app.waitForOutput("；日志：", std::chrono::seconds(30))) << app.seen;
    check(" while a copy runs");
    EXPECT_EQ(::kill(app.pid, 0), 0) << "the running copy went";
    EXPECT_EQ(app.terminate(SIGTERM), 0);
}

// Whatever the bytes hold of Chinese (CJK ideographs and punctuation, full-width forms).
bool holdsChinese(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        uint32_t code = byte & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if ((code >= 0x2E80 && code <= 0x9FFF) || (code >= 0xFF00 && code <= 0xFFEF)) return true;
        i += length;
    }
    return false;
}

// The app in English, with its terminal debugging or not, once it has said it runs: its start-up
// line (empty when it never came) and the log's path.
struct EnglishStart {
    std::string ready;
    std::string logPath;
};
EnglishStart startInEnglish(const TempHome& home, RunningApp& app) {
    if (app.pid <= 0) return {};
    const std::string port = awaitPortFile(home / "Library/Application Support/Corvix/server-port");
    if (port.empty()) return {};
    EnglishStart start;
    start.logPath = home / "Desktop/自制软件/lumaro_gesture.log";
    const std::string ready =
        "Lumaro is running: waiting for the iPad on port " + port + ", no display, so no window; log: " + start.logPath;
    if (app.waitForOutput(ready + "\n", std::chrono::seconds(20))) start.ready = ready;
    return start;
}

// An English user's terminal: the start-up line in English and nothing else of the log, at start
// and at quit (Ctrl+C); the start-up line is in the log too, for whoever started it from the menu.
TEST(LumaroHubProcessTest, AnEnglishTerminalGetsEnglishOnlyAndTheLogKeepsTheStartUpLine) {
    TempHome home;
    RunningApp app(LUMARO_BINARY, false, {}, {}, {{"LANGUAGE", "en"}});
    const auto [ready, logPath] = startInEnglish(home, app);
    ASSERT_FALSE(ready.empty()) << app.seen;
    EXPECT_TRUE(app.waitForLog("] " + ready + "\n", std::chrono::seconds(10))) << app.logged();
    EXPECT_EQ(app.terminate(SIGINT), 0);
    std::string shown = app.seen;
    // The log's path is a path, whatever its folder is called.
    for (size_t at = shown.find(logPath); at != std::string::npos; at = shown.find(logPath))
        shown.erase(at, logPath.size());
    EXPECT_FALSE(holdsChinese(shown)) << app.seen;
    EXPECT_EQ(app.seen.find("[Lumaro][Gesture]"), std::string::npos) << app.seen;
    // The log keeps its own lines all the same.
    EXPECT_NE(app.logged().find("已接管 SIGTERM / SIGINT / SIGHUP"), std::string::npos) << app.logged();
}

// While debugging, the terminal gets the log's lines too, yet the start-up line only once: the
// log keeps its copy in the file.
TEST(LumaroHubProcessTest, WhileDebuggingTheStartUpLineShowsOnce) {
    TempHome home;
    RunningApp app(LUMARO_BINARY, true, {}, {}, {{"LANGUAGE", "en"}});
    const auto [ready, logPath] = startInEnglish(home, app);
    ASSERT_FALSE(ready.empty()) << app.seen;
    EXPECT_TRUE(app.waitForLog("] " + ready + "\n", std::chrono::seconds(10))) << app.logged();
    EXPECT_NE(app.seen.find("[Lumaro][Gesture]"), std::string::npos) << "debugging shows the log" << app.seen;
    EXPECT_EQ(app.terminate(SIGTERM), 0);
    size_t shown = 0;
    for (size_t at = app.seen.find("Lumaro is running:"); at != std::string::npos;
         at = app.seen.find("Lumaro is running:", at + 1))
        ++shown;
    EXPECT_EQ(shown, 1u) << app.seen;
}

INSTANTIATE_TEST_SUITE_P(Signals, LumaroProcessTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

}  // namespace
