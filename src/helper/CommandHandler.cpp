/*
 * Answers the tablet's commands by looking at the app's state, killing it where that is called
 * for, and starting it again. handle() brings the caller's address to one form and picks the
 * command; resume() and restart() ask the allowance before a kill, and refused() turns a verdict
 * into a log line and a reply. Both end in startApp() unless an earlier reply settles the matter.
 * The process is looked up afresh after waits and starts, since it may have changed meanwhile.
 */
#include "helper/CommandHandler.h"

#include "helper/HealthChecks.h"
#include "helper/HelperClock.h"
#include "helper/HelperConstants.h"
#include "helper/HelperLog.h"
#include "helper/HelperRequest.h"

namespace corvix {

namespace {

using nlohmann::json;

// Whole seconds, the fraction cut off.
long long wholeSeconds(double seconds) { return static_cast<long long>(seconds); }

std::string seconds(double value) { return std::to_string(wholeSeconds(value)); }

json baseReply(bool ok) { return json{{"ok", ok}, {"helper", std::string(helperVersion)}}; }

json runningReply(const char* action, int pid) {
    auto reply = baseReply(true);
    reply["action"] = action;
    reply["app"] = "running";
    reply["pid"] = pid;
    return reply;
}

}  // namespace

json CommandHandler::handle(const json& request, const std::string& caller) {
    const auto command = HelperRequest::command(request);
    // The allowance keys its times by this text, so one device must not appear in two spellings.
    // Text that is no address becomes empty, and such callers share one entry.
    const std::string from = CommandAllowance::normalised(caller).value_or("");
    switch (command) {
        case HelperCommand::status:
            return status();
        case HelperCommand::resume:
            return resume(from);
        case HelperCommand::restart:
            return restart(from);
        case HelperCommand::unknown:
            break;
    }
    // The text comes from the network, so it is escaped before it enters the log. This reply
    // carries no helper version, unlike those built on baseReply().
    checks_.log().log("收到不认识的命令：" + escapedForLog(HelperRequest::commandText(request).value_or("")));
    return json{{"ok", false}, {"error", "unknown cmd"}};
}

json CommandHandler::status() {
    const auto app = checks_.runningApp();
    auto reply = baseReply(true);
    if (!app) {
        reply["app"] = "stopped";
        reply["pid"] = 0;
        return reply;
    }
    reply["app"] = "running";
    reply["pid"] = app->pid;
    // hungSeconds() gives a value only for a hung app, so the field hungSeconds is present just
    // when hung is true.
    if (const auto hung = checks_.hungSeconds(*app)) {
        reply["hung"] = true;
        reply["hungSeconds"] = wholeSeconds(*hung);
    } else {
        reply["hung"] = false;
    }
    return reply;
}

// Judges nothing itself: the verdict was reached, and an allowed act already recorded, before this
// is called.
std::optional<json> CommandHandler::refused(CommandAllowance::Verdict verdict, const char* command,
                                            const char* runningAction, const std::string& caller) {
    const auto app = checks_.runningApp();
    const std::string who = caller.empty() ? std::string("未知地址") : caller;
    switch (verdict) {
        case CommandAllowance::Verdict::acts:
            return std::nullopt;
        case CommandAllowance::Verdict::tooSoon: {
            // The clock is read again here, so the minute may have run out since the verdict; 0 is
            // logged then.
            const double since = allowance_.sinceLastAct(caller, checks_.clock().uptime()).value_or(0);
            checks_.log().log(std::string("收到「") + command + "」：" + who + " 距上次动作才 " + seconds(since) +
                              " 秒（每个地址每分钟最多一次）⇒ 不受理");
            break;
        }
        case CommandAllowance::Verdict::othersTooSoon: {
            const double since = allowance_.sinceOthersActed(checks_.clock().uptime()).value_or(0);
            checks_.log().log(std::string("收到「") + command + "」：" + who + " 不是已连接的 iPad，而这类地址 " +
                              seconds(since) + " 秒前刚动作过（已连接的 iPad 以外的地址合计每分钟最多一次）⇒ 不受理");
            break;
        }
        case CommandAllowance::Verdict::notTheLinkedTablet:
            checks_.log().log(std::string("收到「") + command + "」：来自 " + who +
                              "，但主程序正连着另一台 iPad ⇒ 不受理（只听已连接的那台）");
            break;
    }
    // The reply of a restart that finds the app just launched: nothing is killed or started.
    if (app) return runningReply(runningAction, app->pid);
    return std::nullopt;
}

// Kills only on evidence: a main thread without heartbeat, or a port that refuses connections on
// an app past its launch time. The heartbeat is looked at first, and the port is probed only when
// the app does not count as hung.
json CommandHandler::resume(const std::string& caller) {
    auto& log = checks_.log();
    std::optional<double> restartedForHang;
    const auto app = checks_.runningApp();
    // Starting an app that is not running harms nothing and needs no allowance; killing one
    // does.
    const auto act = [&]() {
        return refused(allowance_.mayAct(caller, checks_.linkedTablets(), checks_.clock().uptime()), "恢复连接",
                       "already", caller);
    };
    if (app) {
        if (const auto hung = checks_.hungSeconds(*app)) {
            if (auto refusal = act()) return *refusal;
            log.log("收到「恢复连接」：主线程已 " + seconds(*hung) + " 秒没有心跳 ⇒ 判定「活着但卡死」，强制重启");
            checks_.forceQuit(*app);
            restartedForHang = hung;
        } else {
            log.log("收到「恢复连接」：主程序在跑（pid=" + std::to_string(app->pid) + "）⇒ 先探测服务端口");
            // Three outcomes: nothing when there is no port to probe, true when it accepts, false
            // when it does not. Only false can lead to a kill.
            const auto probe = checks_.probeServerPort();
            // Stays true in each branch but the last, so doubt leaves the app running.
            bool leaveAlone = true;
            if (!probe) {
                log.log("无法探测（无端口文件）⇒ 按旧判据不重启");
            } else if (*probe) {
                log.log("健康探测通过 ⇒ 不重启");
            } else if (checks_.justLaunched(*app)) {
                log.log("健康探测失败，但主程序刚启动不到 12 秒（端口还在就绪中）⇒ 不重启");
            } else {
                log.log("健康探测失败（端口不接受连接）⇒ 判定主程序僵死，自动重启");
                if (auto refusal = act()) return *refusal;
                checks_.forceQuit(*app);
                leaveAlone = false;
            }
            if (leaveAlone) return runningReply("already", app->pid);
        }
    }

    // restartedForHang is set only by the heartbeat branch. A kill for a dead port therefore
    // replies "launched", the same as a plain start, and gives no reason.
    auto reply = startApp(restartedForHang ? "restarted" : "launched", "启动");
    if (restartedForHang && reply["ok"] == true) {
        reply["reason"] = "hung";
        reply["hungSeconds"] = wholeSeconds(*restartedForHang);
    }
    return reply;
}

json CommandHandler::startApp(const char* action, const char* verb) {
    // Success is judged by the process found afterwards, not by this result, which only goes into
    // the reply as "waited".
    const bool waited = checks_.launchApp();
    const auto now = checks_.runningApp();
    if (!now) {
        auto reply = baseReply(false);
        reply["action"] = "failed";
        reply["app"] = "stopped";
        reply["error"] = std::string("主程序没能") + verb + "（检查 " + checks_.settings().appPath + " 是否还在）";
        return reply;
    }
    auto reply = runningReply(action, now->pid);
    reply["waited"] = waited;
    return reply;
}

// Returns once the process is gone or the forced kill has been sent; restart() then looks at what
// is running.
void CommandHandler::quitGracefully(const AppProcess& app) {
    auto& log = checks_.log();
    log.log("收到「重启主程序」：先请它退出（pid=" + std::to_string(app.pid) + "）");
    // The result is not needed: if the request could not be sent, the wait below runs out and the
    // kill follows.
    checks_.apps().requestQuit(app);
    // This very process: one that came up meanwhile (its relauncher, the user) was not asked to
    // quit and is not killed.
    const bool quit =
        checks_.waitUntil(timing::quitWait, timing::quitPoll, [&] { return !checks_.apps().exists(app); });
    if (!quit) {
        log.log("体面退出没成 ⇒ 强制结束（pid=" + std::to_string(app.pid) + "）");
        checks_.apps().forceQuit(app);
        // The kill is sent but its effect not awaited, so the pause gives the process time to go
        // before restart() looks again.
        checks_.clock().sleep(timing::quitFallbackPause);
    }
}

// The order matters: a just launched app is left alone before the allowance is asked, so repeated
// commands during a start cost the caller nothing. Only then is the verdict taken, the app ended
// and a new one started.
json CommandHandler::restart(const std::string& caller) {
    auto& log = checks_.log();
    const auto app = checks_.runningApp();
    if (app) {
        const auto hung = checks_.hungSeconds(*app);
        // A hung app is not spared here, however young it is.
        if (!hung && checks_.justLaunched(*app)) {
            log.log("收到「重启主程序」：它刚启动不到 12 秒 ⇒ 已在重启中，跳过");
            return runningReply("restarted", app->pid);
        }
        const double now = checks_.clock().uptime();
        // A live app that answers serves its tablet: only that tablet may end the session.
        const auto linked = checks_.linkedTablets();
        const auto verdict =
            hung ? allowance_.mayAct(caller, linked, now) : allowance_.mayRestartLive(caller, linked, now);
        if (auto refusal = refused(verdict, "重启主程序", "restarted", caller)) return *refusal;
        if (hung) {
            log.log("收到「重启主程序」：主线程已 " + seconds(*hung) + " 秒没心跳 ⇒ 直接强制结束");
            checks_.forceQuit(*app);
        } else {
            quitGracefully(*app);
        }
        // Another process of the app came up while this one ended: that is the restart.
        if (const auto other = checks_.runningApp();
            other && (other->pid != app->pid || other->startTicks != app->startTicks)) {
            return runningReply("restarted", other->pid);
        }
    }
    return startApp("restarted", "重启");
}

}  // namespace corvix
