#include <signal.h>

#include <algorithm>

#include "HelperWorld.h"
#include "helper/CommandAllowance.h"
#include "helper/CommandHandler.h"
#include "helper/HelperConstants.h"
#include "helper/HelperRequest.h"

// The rows name only the fields that matter to them; GCC 12 warns about the rest even though
// they have defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace corvix::test {
namespace {

using nlohmann::json;

// Stand-ins for process identifiers in the expected replies, replaced once the row has run.
constexpr int kOldPid = -1;  // the process that ran before the command
constexpr int kNewPid = -2;  // the one the command started

struct Row {
    const char* name;
    const char* command;
    // The app before the command; nothing: not running.
    std::optional<double> launchedAgo;
    std::optional<double> heartbeatAgo;
    std::optional<std::string> portFile;
    bool probeAnswer = true;
    SimAppTable::Reactions reactions;
    SimAppTable::LaunchBehaviour launch;
    json reply;
    // The reply as it goes on the wire, typed by hand ("{old}" and "{new}" are pids).
    const char* wire = nullptr;
    std::vector<int> signals;  // sent to the old process, in order
    bool launched = false;
    std::vector<std::string> logs;  // every line, in order ("{old}" and "{new}" are pids)
    double slept = 0;               // how long the command kept the caller, in seconds
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

SimAppTable::LaunchBehaviour neverAppears() {
    SimAppTable::LaunchBehaviour launch;
    launch.appearsAfter = std::nullopt;
    return launch;
}

SimAppTable::LaunchBehaviour cannotRun() {
    SimAppTable::LaunchBehaviour launch;
    launch.cannotRun = true;
    return launch;
}

const std::string kStart = "主程序不在 ⇒ 启动 /Applications/Lumaro.app";
const std::string kStarted = "主程序已启动（pid={new}）";
const std::string kKill = "强制结束主程序（pid={old}，SIGKILL）";

// One row per case reads better than the formatter's layout.
// clang-format off
std::vector<Row> rows() {
    return {
        // status
        {.name = "status, not running",
         .command = "status",
         .reply = {{"ok", true}, {"app", "stopped"}, {"pid", 0}, {"helper", "1.2"}},
         .wire = R"({"app":"stopped","helper":"1.2","ok":true,"pid":0})"},
        {.name = "status, heartbeat 5 s old",
         .command = "status",
         .launchedAgo = 60,
         .heartbeatAgo = 5,
         .reply = {{"ok", true}, {"app", "running"}, {"pid", kOldPid}, {"helper", "1.2"},
                   {"hung", false}},
         .wire = R"({"app":"running","helper":"1.2","hung":false,"ok":true,"pid":{old}})"},
        {.name = "status, heartbeat 6.7 s old",
         .command = "status",
         .launchedAgo = 60,
         .heartbeatAgo = 6.7,
         .reply = {{"ok", true}, {"app", "running"}, {"pid", kOldPid}, {"helper", "1.2"},
                   {"hung", true}, {"hungSeconds", 6}},
         .wire = R"({"app":"running","helper":"1.2","hung":true,"hungSeconds":6,"ok":true,"pid":{old}})"},
        {.name = "status, launched 7 s ago with an old heartbeat",
         .command = "status",
         .launchedAgo = 7,
         .heartbeatAgo = 100,
         .reply = {{"ok", true}, {"app", "running"}, {"pid", kOldPid}, {"helper", "1.2"},
                   {"hung", false}}},
        {.name = "status, no heartbeat file",
         .command = "status",
         .launchedAgo = 60,
         .reply = {{"ok", true}, {"app", "running"}, {"pid", kOldPid}, {"helper", "1.2"},
                   {"hung", false}}},

        // resume
        {.name = "resume, not running: started",
         .command = "resume",
         .reply = {{"ok", true}, {"action", "launched"}, {"app", "running"}, {"pid", kNewPid},
                   {"helper", "1.2"}, {"waited", true}},
         .wire = R"({"action":"launched","app":"running","helper":"1.2","ok":true,"pid":{new},"waited":true})",
         .launched = true,
         .logs = {kStart, kStarted},
         .slept = 1.5},
        {.name = "resume, hung: killed and started again",
         .command = "resume",
         .launchedAgo = 60,
         .heartbeatAgo = 9.9,
         .reply = {{"ok", true}, {"action", "restarted"}, {"app", "running"}, {"pid", kNewPid},
                   {"helper", "1.2"}, {"waited", true}, {"reason", "hung"}, {"hungSeconds", 9}},
         .wire = R"({"action":"restarted","app":"running","helper":"1.2","hungSeconds":9,"ok":true,"pid":{new},"reason":"hung","waited":true})",
         .signals = {SIGKILL},
         .launched = true,
         .logs = {"收到「恢复连接」：主线程已 9 秒没有心跳 ⇒ 判定「活着但卡死」，强制重启", kKill,
                  kStart, kStarted},
         .slept = 1.5},
        {.name = "resume, no port file",
         .command = "resume",
         .launchedAgo = 60,
         .heartbeatAgo = 0.4,
         .reply = {{"ok", true}, {"action", "already"}, {"app", "running"}, {"pid", kOldPid},
                   {"helper", "1.2"}},
         .wire = R"({"action":"already","app":"running","helper":"1.2","ok":true,"pid":{old}})",
         .logs = {"收到「恢复连接」：主程序在跑（pid={old}）⇒ 先探测服务端口",
                  "健康探测：端口文件读不到（/home/tester/Library/Application "
                  "Support/Corvix/server-port）⇒ 跳过探测",
                  "无法探测（无端口文件）⇒ 按旧判据不重启"}},
        {.name = "resume, port file says 0",
         .command = "resume",
         .launchedAgo = 60,
         .heartbeatAgo = 0.4,
         .portFile = "0",
         .reply = {{"ok", true}, {"action", "already"}, {"app", "running"}, {"pid", kOldPid},
                   {"helper", "1.2"}}},
        {.name = "resume, probe passes",
         .command = "resume",
         .launchedAgo = 60,
         .heartbeatAgo = 0.4,
         .portFile = "57325",
         .reply = {{"ok", true}, {"action", "already"}, {"app", "running"}, {"pid", kOldPid},
                   {"helper", "1.2"}},
         .logs = {"收到「恢复连接」：主程序在跑（pid={old}）⇒ 先探测服务端口",
                  "健康探测通过 ⇒ 不重启"}},
        {.name = "resume, probe fails 10 s after the launch",
         .command = "resume",
         .launchedAgo = 10,
         .heartbeatAgo = 0.4,
         .portFile = "57325",
         .probeAnswer = false,
         .reply = {{"ok", true}, {"action", "already"}, {"app", "running"}, {"pid", kOldPid},
                   {"helper", "1.2"}},
         .logs = {"收到「恢复连接」：主程序在跑（pid={old}）⇒ 先探测服务端口",
                  "健康探测失败，但主程序刚启动不到 12 秒（端口还在就绪中）⇒ 不重启"}},
        {.name = "resume, probe fails long after the launch",
         .command = "resume",
         .launchedAgo = 60,
         .heartbeatAgo = 0.4,
         .portFile = "57325",
         .probeAnswer = false,
         .reply = {{"ok", true}, {"action", "launched"}, {"app", "running"}, {"pid", kNewPid},
                   {"helper", "1.2"}, {"waited", true}},
         .signals = {SIGKILL},
         .launched = true,
         .logs = {"收到「恢复连接」：主程序在跑（pid={old}）⇒ 先探测服务端口",
                  "健康探测失败（端口不接受连接）⇒ 判定主程序僵死，自动重启", kKill, kStart,
                  kStarted},
         .slept = 1.5},
        {.name = "resume, app missing",
         .command = "resume",
         .launch = [] {
             auto launch = neverAppears();
             launch.exitStatus = 1;
             return launch;
         }(),
         .reply = {{"ok", false}, {"action", "failed"}, {"app", "stopped"},
                   {"error", "主程序没能启动（检查 /Applications/Lumaro.app 是否还在）"},
                   {"helper", "1.2"}},
         .wire = R"({"action":"failed","app":"stopped","error":"主程序没能启动（检查 /Applications/Lumaro.app 是否还在）","helper":"1.2","ok":false})",
         .launched = true,
         .logs = {kStart, "open 退出码 1（App 可能不在 /Applications/Lumaro.app）",
                  "等了 20 秒仍没看到**新的**主程序进程"},
         .slept = 20},
        {.name = "resume, launch command cannot run",
         .command = "resume",
         .launch = cannotRun(),
         .reply = {{"ok", false}, {"action", "failed"}, {"app", "stopped"},
                   {"error", "主程序没能启动（检查 /Applications/Lumaro.app 是否还在）"},
                   {"helper", "1.2"}},
         .launched = true,
         .logs = {kStart, "启动失败：No such file or directory"}},
        {.name = "resume, hung and the kill does not take",
         .command = "resume",
         .launchedAgo = 60,
         .heartbeatAgo = 30,
         .reactions = {.quitsAfterTerm = std::nullopt, .vanishesAfterKill = std::nullopt},
         .launch = neverAppears(),
         .reply = {{"ok", true}, {"action", "restarted"}, {"app", "running"}, {"pid", kOldPid},
                   {"helper", "1.2"}, {"waited", false}, {"reason", "hung"},
                   {"hungSeconds", 30}},
         .wire = R"({"action":"restarted","app":"running","helper":"1.2","hungSeconds":30,"ok":true,"pid":{old},"reason":"hung","waited":false})",
         .signals = {SIGKILL, SIGKILL},
         .launched = true,
         .slept = 4.6 + 20},

        // restart
        {.name = "restart, not running",
         .command = "restart",
         .reply = {{"ok", true}, {"action", "restarted"}, {"app", "running"}, {"pid", kNewPid},
                   {"helper", "1.2"}, {"waited", true}},
         .launched = true,
         .logs = {kStart, kStarted},
         .slept = 1.5},
        {.name = "restart 10 s after the launch, heartbeat current: skipped",
         .command = "restart",
         .launchedAgo = 10,
         .heartbeatAgo = 0.3,
         .reply = {{"ok", true}, {"action", "restarted"}, {"app", "running"}, {"pid", kOldPid},
                   {"helper", "1.2"}},
         .wire = R"({"action":"restarted","app":"running","helper":"1.2","ok":true,"pid":{old}})",
         .logs = {"收到「重启主程序」：它刚启动不到 12 秒 ⇒ 已在重启中，跳过"}},
        {.name = "restart 10 s after the launch, heartbeat 7 s old: hung",
         .command = "restart",
         .launchedAgo = 10,
         .heartbeatAgo = 7,
         .reply = {{"ok", true}, {"action", "restarted"}, {"app", "running"}, {"pid", kNewPid},
                   {"helper", "1.2"}, {"waited", true}},
         .signals = {SIGKILL},
         .launched = true,
         .logs = {"收到「重启主程序」：主线程已 7 秒没心跳 ⇒ 直接强制结束", kKill, kStart, kStarted},
         .slept = 1.5},
        {.name = "restart, quits when asked",
         .command = "restart",
         .launchedAgo = 60,
         .heartbeatAgo = 0.3,
         .reactions = {.quitsAfterTerm = 2.0},
         .reply = {{"ok", true}, {"action", "restarted"}, {"app", "running"}, {"pid", kNewPid},
                   {"helper", "1.2"}, {"waited", true}},
         .signals = {SIGTERM},
         .launched = true,
         .logs = {"收到「重启主程序」：先请它退出（pid={old}）", kStart, kStarted},
         .slept = 2.0 + 1.5},
        {.name = "restart, ignores the quit request",
         .command = "restart",
         .launchedAgo = 60,
         .heartbeatAgo = 0.3,
         .reactions = {.quitsAfterTerm = std::nullopt},
         .reply = {{"ok", true}, {"action", "restarted"}, {"app", "running"}, {"pid", kNewPid},
                   {"helper", "1.2"}, {"waited", true}},
         .signals = {SIGTERM, SIGKILL},
         .launched = true,
         .logs = {"收到「重启主程序」：先请它退出（pid={old}）", "体面退出没成 ⇒ 强制结束（pid={old}）",
                  kStart, kStarted},
         .slept = 10 + 0.5 + 1.5},
        {.name = "restart, new app does not start",
         .command = "restart",
         .launchedAgo = 60,
         .heartbeatAgo = 0.3,
         .launch = cannotRun(),
         .reply = {{"ok", false}, {"action", "failed"}, {"app", "stopped"},
                   {"error", "主程序没能重启（检查 /Applications/Lumaro.app 是否还在）"},
                   {"helper", "1.2"}},
         .wire = R"({"action":"failed","app":"stopped","error":"主程序没能重启（检查 /Applications/Lumaro.app 是否还在）","helper":"1.2","ok":false})",
         .signals = {SIGTERM},
         .launched = true,
         .slept = 1.0},
        {.name = "restart without a launch date is never skipped",
         .command = "restart",
         .heartbeatAgo = 0.3,
         .reply = {{"ok", true}, {"action", "restarted"}, {"app", "running"}, {"pid", kNewPid},
                   {"helper", "1.2"}, {"waited", true}},
         .signals = {SIGTERM},
         .launched = true,
         .slept = 1.0 + 1.5},
    };
}
// clang-format on

class CommandHandlerTable : public HelperWorld, public ::testing::WithParamInterface<Row> {};

std::string withPids(std::string text, int oldPid, int newPid) {
    for (const auto& [token, pid] :
         {std::pair{std::string("{old}"), oldPid}, std::pair{std::string("{new}"), newPid}}) {
        for (auto at = text.find(token); at != std::string::npos; at = text.find(token)) {
            text.replace(at, token.size(), std::to_string(pid));
        }
    }
    return text;
}

TEST_P(CommandHandlerTable, Decides) {
    const Row& row = GetParam();
    int oldPid = 0;
    if (row.launchedAgo) {
        oldPid = apps.addRunning(*row.launchedAgo, row.reactions);
    } else if (std::string_view(row.name).find("without a launch date") != std::string::npos) {
        oldPid = apps.addRunningWithoutLaunchDate(row.reactions);
    }
    if (row.heartbeatAgo) heartbeatAgo(*row.heartbeatAgo);
    if (row.portFile) portFile(*row.portFile);
    prober.answer = row.probeAnswer;
    apps.launchBehaviour = row.launch;

    const json reply = send(row.command);

    const auto running = apps.runningApps();
    int newPid = 0;
    for (const auto& app : running) {
        if (app.pid != oldPid) newPid = app.pid;
    }
    json expected = row.reply;
    if (expected.contains("pid") && expected["pid"] == kOldPid) expected["pid"] = oldPid;
    if (expected.contains("pid") && expected["pid"] == kNewPid) expected["pid"] = newPid;
    EXPECT_EQ(reply, expected) << reply.dump();
    if (row.wire) EXPECT_EQ(HelperRequest::encodeReply(reply), withPids(row.wire, oldPid, newPid));

    std::vector<int> sent;
    for (const auto& signal : apps.signals()) {
        EXPECT_EQ(signal.pid, oldPid);
        sent.push_back(signal.number);
    }
    EXPECT_EQ(sent, row.signals);
    EXPECT_EQ(apps.launches().size(), row.launched ? 1u : 0u);
    if (!row.logs.empty() || std::string_view(row.command) == "status") {
        std::vector<std::string> expectedLogs;
        for (const auto& line : row.logs) expectedLogs.push_back(withPids(line, oldPid, newPid));
        EXPECT_EQ(log.lines(), expectedLogs);
    }
    EXPECT_NEAR(clock.slept(), row.slept, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandHandlerTable, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

using CommandHandlerTest = HelperWorld;

TEST_F(CommandHandlerTest, UnknownCommandsGetTheBareErrorReply) {
    const json unknownReply = {{"ok", false}, {"error", "unknown cmd"}};
    const struct {
        json request;
        std::string logged;
    } rows[] = {
        {json::object(), "收到不认识的命令："},
        {{{"cmd", "Status"}}, "收到不认识的命令：Status"},
        {{{"cmd", 5}}, "收到不认识的命令："},
        {{{"cmd", nullptr}}, "收到不认识的命令："},
        {{{"command", "status"}}, "收到不认识的命令："},
        // Network text cannot break the line or flood the log.
        {{{"cmd", "x\n[01-01 00:00:00] 助手启动"}}, "收到不认识的命令：x\\n[01-01 00:00:00] 助手启动"},
        {{{"cmd", std::string(500, 'a')}}, "收到不认识的命令：" + std::string(64, 'a') + "…"},
    };
    apps.addRunning(60);
    for (const auto& row : rows) {
        log.clear();
        const json reply = handler.handle(row.request);
        EXPECT_EQ(reply, unknownReply) << row.request.dump();
        EXPECT_EQ(HelperRequest::encodeReply(reply), R"({"error":"unknown cmd","ok":false})");
        EXPECT_EQ(log.lines(), std::vector<std::string>{row.logged});
    }
    EXPECT_TRUE(apps.signals().empty());
    EXPECT_TRUE(apps.launches().empty());
}

// Anyone on the network may send "resume" and "restart". A restart of a live app that answers
// is taken only from the tablet linked to it, or from anyone while none is linked; every kill
// counts against its caller's address once a minute; starting an app that is not running is
// always done. A refused command is one line and the reply of a restart that finds the app just
// launched (for "resume": the already-running reply).
TEST_F(CommandHandlerTest, WhoMayKillOrStartTheApp) {
    struct Step {
        double at;  // seconds on the clock after the first command began
        const char* caller;
        const char* command;
        const char* linked;      // the app's linked-tablet file; null: none
        bool stuck = false;      // the app's port stops answering before the step
        bool quitFirst = false;  // the user quit the app before the step
        bool acts = true;
        const char* refusedAction = nullptr;  // the reply's "action" when refused
        const char* refusalLine = nullptr;    // what the one refusal line says
    };
    const Step steps[] = {
        // The linked tablet's own restart acts; another address's is refused, however often.
        {0, "192.168.1.10", "restart", "192.168.1.10\n"},
        {15, "192.168.1.66", "restart", "192.168.1.10\n", false, false, false, "restarted",
         "收到「重启主程序」：来自 192.168.1.66，但主程序正连着另一台 iPad ⇒ 不受理（只听已连接的那台）"},
        // The mapped form of the same address is the same tablet; its minute is not over.
        {30, "::ffff:192.168.1.10", "restart", "192.168.1.10\n", false, false, false, "restarted",
         "收到「重启主程序」：192.168.1.10 距上次动作才 30 秒（每个地址每分钟最多一次）⇒ 不受理"},
        // The user quit meanwhile: a resume starts it at once, whoever asks and however soon.
        {31, "192.168.1.10", "resume", "192.168.1.10\n", false, true},
        {45, "192.168.1.66", "restart", nullptr, false, true},
        // A port that does not answer is no session to protect: anyone, but once a minute.
        {50, "192.168.1.66", "resume", "192.168.1.10\n", true},
        {60, "192.168.1.66", "resume", "192.168.1.10\n", true, false, false, "already",
         "收到「恢复连接」：192.168.1.66 距上次动作才 10 秒（每个地址每分钟最多一次）⇒ 不受理"},
        // Another address of the same device is no new allowance: the callers that are not the
        // linked tablet act once a minute all together.
        {61, "192.168.1.77", "resume", "192.168.1.10\n", true, false, false, "already",
         "收到「恢复连接」：192.168.1.77 不是已连接的 iPad，而这类地址 11 秒前刚动作过（已连接的 iPad 以外的地址合计每分钟最多一次）⇒ 不受理"},
        // No tablet linked: anyone's restart, once a minute per address.
        {70, "192.168.1.66", "restart", nullptr, false, false, false, "restarted",
         "收到「重启主程序」：192.168.1.66 距上次动作才 20 秒（每个地址每分钟最多一次）⇒ 不受理"},
        {111, "192.168.1.66", "restart", ""},
        // Their minute is not the linked tablet's.
        {125, "192.168.1.10", "restart", "192.168.1.10\n"},
        // A tablet linked over USB or the peer-to-peer link has no address to name; it is linked
        // all the same, and so is one of a kind this helper does not know.
        {140, "192.168.1.77", "restart", "usb\n", false, false, false, "restarted",
         "收到「重启主程序」：来自 192.168.1.77，但主程序正连着另一台 iPad ⇒ 不受理（只听已连接的那台）"},
        {141, "192.168.1.77", "restart", "peer-to-peer\n", false, false, false, "restarted",
         "收到「重启主程序」：来自 192.168.1.77，但主程序正连着另一台 iPad ⇒ 不受理（只听已连接的那台）"},
        {142, "192.168.1.77", "restart", "not an address\n", false, false, false, "restarted",
         "收到「重启主程序」：来自 192.168.1.77，但主程序正连着另一台 iPad ⇒ 不受理（只听已连接的那台）"},
        {180, "192.168.1.77", "restart", "\n \n"},
        // An unknown caller is never the linked tablet.
        {200, "", "restart", "192.168.1.10\n", false, false, false, "restarted",
         "收到「重启主程序」：来自 未知地址，但主程序正连着另一台 iPad ⇒ 不受理（只听已连接的那台）"},
    };
    apps.addRunning(600);
    // The apps the table starts never count as just launched.
    apps.launchBehaviour.withLaunchDate = false;
    portFile("57325");
    const double start = clock.uptime();
    for (const auto& step : steps) {
        ASSERT_LE(clock.uptime(), start + step.at) << "the command before took longer than the table allows";
        clock.advance(start + step.at - clock.uptime());
        const std::string what =
            std::string(step.command) + " from " + step.caller + " at " + std::to_string(step.at) + " s";
        if (step.quitFirst) {
            for (auto& app : apps.runningApps()) apps.forceQuit(app);
        }
        if (step.linked) {
            files[paths.linkedTabletFilePath] = step.linked;
        } else {
            files.erase(paths.linkedTabletFilePath);
        }
        prober.answer = !step.stuck;
        log.clear();
        const size_t launches = apps.launches().size();
        const size_t signals = apps.signals().size();
        const auto running = apps.runningApps();

        const json reply = handler.handle(json{{"cmd", step.command}}, step.caller);
        if (step.acts) {
            EXPECT_EQ(apps.launches().size(), launches + 1) << what;
            if (!step.quitFirst) EXPECT_GT(apps.signals().size(), signals) << what;
            EXPECT_EQ(reply.value("app", ""), "running") << what << ": " << reply.dump();
            continue;
        }
        ASSERT_EQ(running.size(), 1u) << what;
        EXPECT_EQ(apps.launches().size(), launches) << what;
        EXPECT_EQ(apps.signals().size(), signals) << what;
        const json expected = {{"ok", true},
                               {"action", step.refusedAction},
                               {"app", "running"},
                               {"pid", running[0].pid},
                               {"helper", std::string(helperVersion)}};
        EXPECT_EQ(reply, expected) << what << ": " << reply.dump();
        const auto lines = log.lines();
        ASSERT_FALSE(lines.empty()) << what;
        EXPECT_EQ(lines.back(), step.refusalLine) << what;
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("不受理") != std::string::npos; }),
                  1)
            << what;
    }
}

// The restart waits for the process it asked to quit, and kills only that one: a process of the
// app that came up meanwhile is the restart, and is left alone.
TEST_F(CommandHandlerTest, RestartKillsOnlyTheProcessItAskedToQuit) {
    const struct {
        const char* what;
        std::optional<double> quitsAfterTerm;
        std::vector<int> signals;  // to the old process
    } rows[] = {
        {"quits when asked", 1.0, {SIGTERM}},
        {"ignores the request", std::nullopt, {SIGTERM, SIGKILL}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SimAppTable::Reactions reactions;
        reactions.quitsAfterTerm = row.quitsAfterTerm;
        const int old = apps.addRunning(600, reactions);
        // Comes up the moment the old one would have gone, as a relauncher brings it.
        const int other = apps.addRunning(-1.0);
        const size_t signalsBefore = apps.signals().size();
        const json reply = handler.handle(json{{"cmd", "restart"}}, "192.168.1.10");
        std::vector<int> sentToOld;
        for (size_t i = signalsBefore; i < apps.signals().size(); ++i) {
            EXPECT_EQ(apps.signals()[i].pid, old);
            sentToOld.push_back(apps.signals()[i].number);
        }
        EXPECT_EQ(sentToOld, row.signals);
        EXPECT_TRUE(apps.isAlive(other));
        EXPECT_TRUE(apps.launches().empty());
        EXPECT_EQ(reply.value("action", ""), "restarted") << reply.dump();
        EXPECT_EQ(reply.value("pid", 0), other) << reply.dump();
        for (auto& app : apps.runningApps()) apps.forceQuit(app);
        clock.advance(120);
    }
}

TEST(CommandAllowanceTest, RestartOfALiveAppAndTheMinutePerAddress) {
    struct Row {
        double at;
        const char* caller;
        const char* linked;  // the file's text
        bool live;           // a restart of a live app; otherwise any other kill
        CommandAllowance::Verdict verdict;
    };
    using V = CommandAllowance::Verdict;
    const Row rows[] = {
        {0, "10.0.0.5", "10.0.0.5\n", true, V::acts},
        {1, "10.0.0.6", "10.0.0.5\n", true, V::notTheLinkedTablet},
        {2, "10.0.0.6", "10.0.0.5\n", false, V::acts},
        {3, "10.0.0.6", "", true, V::tooSoon},
        // Other addresses share one minute, however many there are.
        {4, "10.0.0.9", "10.0.0.5\n", false, V::othersTooSoon},
        {5, "10.0.0.10", "", true, V::othersTooSoon},
        {59.9, "10.0.0.5", "10.0.0.5\n", true, V::tooSoon},
        {60, "10.0.0.5", "10.0.0.5\n", true, V::acts},
        {61, "10.0.0.7", "10.0.0.5\n10.0.0.7\n", true, V::acts},
        {62, "fe80::1", "fe80::1\n", true, V::acts},
        {62, "not an address", "10.0.0.5\n", true, V::notTheLinkedTablet},
        {62, "10.0.0.8", "usb\n", true, V::notTheLinkedTablet},
        {62, "10.0.0.8", "usb\n", false, V::acts},
        {63, "10.0.0.5", "10.0.0.5\nusb\n", false, V::tooSoon},
        {63, "10.0.0.11", "", true, V::othersTooSoon},
        {122, "10.0.0.11", "", true, V::acts},
    };
    CommandAllowance allowance;
    for (const auto& row : rows) {
        const auto linked = CommandAllowance::readLinked(row.linked);
        const auto verdict = row.live ? allowance.mayRestartLive(row.caller, linked, row.at)
                                      : allowance.mayAct(row.caller, linked, row.at);
        EXPECT_EQ(verdict, row.verdict) << row.caller << " at " << row.at;
    }
}

TEST(CommandAllowanceTest, AddressesAreReadInOneForm) {
    EXPECT_EQ(CommandAllowance::normalised("::ffff:192.168.1.10"), "192.168.1.10");
    EXPECT_EQ(CommandAllowance::normalised(" 192.168.1.10\r"), "192.168.1.10");
    EXPECT_EQ(CommandAllowance::normalised("fe80::1%2"), "fe80::1");
    EXPECT_EQ(CommandAllowance::normalised("FE80::1"), "fe80::1");
    EXPECT_EQ(CommandAllowance::normalised("host.local"), std::nullopt);
    EXPECT_EQ(CommandAllowance::normalised(""), std::nullopt);
    EXPECT_EQ(CommandAllowance::parseLinked("192.168.1.10\n\nnonsense\n::ffff:10.0.0.2"),
              (std::vector<std::string>{"192.168.1.10", "10.0.0.2"}));
    const struct {
        const char* text;
        std::vector<std::string> addresses;
        bool any;
    } files[] = {
        {"", {}, false},
        {"\n \r\n", {}, false},
        {"192.168.1.10\n", {"192.168.1.10"}, true},
        {"usb\n", {}, true},
        {"192.168.1.10\npeer-to-peer\n", {"192.168.1.10"}, true},
    };
    for (const auto& file : files) {
        const auto linked = CommandAllowance::readLinked(file.text);
        EXPECT_EQ(linked.addresses, file.addresses) << file.text;
        EXPECT_EQ(linked.any, file.any) << file.text;
    }
}

// The addresses of a flood are forgotten a minute after, and never more than a bound at once.
TEST(CommandAllowanceTest, RemembersABoundedNumberOfAddresses) {
    CommandAllowance allowance;
    for (size_t i = 0; i < 3 * CommandAllowance::maxRemembered; ++i) {
        // Each a linked tablet, so that the minute the others share does not refuse them first.
        const std::string address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        EXPECT_EQ(allowance.mayAct(address, CommandAllowance::readLinked(address), 0.001 * i),
                  CommandAllowance::Verdict::acts);
    }
    // The newest are still within their minute.
    const size_t last = 3 * CommandAllowance::maxRemembered - 1;
    EXPECT_TRUE(allowance.sinceLastAct("10.0." + std::to_string(last / 250) + "." + std::to_string(last % 250), 1));
    EXPECT_FALSE(allowance.sinceLastAct("10.0.0.0", 1));
}
}  // namespace
}  // namespace corvix::test
