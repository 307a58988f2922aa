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

json CommandHandler::handle(const json& request) {
    const auto command = HelperRequest::command(request);
    switch (command) {
        case HelperCommand::status:
            return status();
        case HelperCommand::resume:
            return resume();
        case HelperCommand::restart:
            return restart();
        case HelperCommand::unknown:
            break;
    }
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
    if (const auto hung = checks_.hungSeconds(*app)) {
        reply["hung"] = true;
        reply["hungSeconds"] = wholeSeconds(*hung);
    } else {
        reply["hung"] = false;
    }
    return reply;
}

std::optional<json> CommandHandler::refusedWithinInterval(const char* command, const char* runningAction) {
    const double now = checks_.clock().uptime();
    if (!lastActAt_ || now - *lastActAt_ >= actInterval) {
        lastActAt_ = now;
        return std::nullopt;
    }
    checks_.log().log(std::string("收到「") + command + "」：距上次动作才 " + seconds(now - *lastActAt_) +
                      " 秒（每分钟最多一次）⇒ 不受理");
    // The replies the commands already give when they leave the app alone.
    if (const auto app = checks_.runningApp()) return runningReply(runningAction, app->pid);
    auto reply = baseReply(false);
    reply["action"] = "failed";
    reply["app"] = "stopped";
    reply["error"] = "一分钟内只受理一次「恢复连接」或「重启主程序」，请稍后再试";
    return reply;
}

json CommandHandler::resume() {
    auto& log = checks_.log();
    std::optional<double> restartedForHang;
    const auto app = checks_.runningApp();
    // Leaving a healthy app alone is no act; everything else is.
    const auto act = [&]() { return refusedWithinInterval("恢复连接", "already"); };
    if (!app) {
        if (auto refused = act()) return *refused;
    } else {
        if (const auto hung = checks_.hungSeconds(*app)) {
            if (auto refused = act()) return *refused;
            log.log("收到「恢复连接」：主线程已 " + seconds(*hung) + " 秒没有心跳 ⇒ 判定「活着但卡死」，强制重启");
            checks_.forceQuit(*app);
            restartedForHang = hung;
        } else {
            log.log("收到「恢复连接」：主程序在跑（pid=" + std::to_string(app->pid) + "）⇒ 先探测服务端口");
            const auto probe = checks_.probeServerPort();
            bool leaveAlone = true;
            if (!probe) {
                log.log("无法探测（无端口文件）⇒ 按旧判据不重启");
            } else if (*probe) {
                log.log("健康探测通过 ⇒ 不重启");
            } else if (checks_.justLaunched(*app)) {
                log.log("健康探测失败，但主程序刚启动不到 12 秒（端口还在就绪中）⇒ 不重启");
            } else {
                log.log("健康探测失败（端口不接受连接）⇒ 判定主程序僵死，自动重启");
                if (auto refused = act()) return *refused;
                checks_.forceQuit(*app);
                leaveAlone = false;
            }
            if (leaveAlone) return runningReply("already", app->pid);
        }
    }

    auto reply = startApp(restartedForHang ? "restarted" : "launched", "启动");
    if (restartedForHang && reply["ok"] == true) {
        reply["reason"] = "hung";
        reply["hungSeconds"] = wholeSeconds(*restartedForHang);
    }
    return reply;
}

json CommandHandler::startApp(const char* action, const char* verb) {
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

void CommandHandler::quitGracefully(const AppProcess& app) {
    auto& log = checks_.log();
    log.log("收到「重启主程序」：先请它退出（pid=" + std::to_string(app.pid) + "）");
    checks_.apps().requestQuit(app);
    std::optional<AppProcess> left;
    const bool quit = checks_.waitUntil(timing::quitWait, timing::quitPoll, [&] {
        left = checks_.runningApp();
        return !left;
    });
    if (!quit) {
        log.log("体面退出没成 ⇒ 强制结束（pid=" + std::to_string(left->pid) + "）");
        checks_.apps().forceQuit(*left);
        checks_.clock().sleep(timing::quitFallbackPause);
    }
}

json CommandHandler::restart() {
    auto& log = checks_.log();
    const auto app = checks_.runningApp();
    if (app) {
        const auto hung = checks_.hungSeconds(*app);
        if (!hung && checks_.justLaunched(*app)) {
            log.log("收到「重启主程序」：它刚启动不到 12 秒 ⇒ 已在重启中，跳过");
            return runningReply("restarted", app->pid);
        }
    }
    if (auto refused = refusedWithinInterval("重启主程序", "restarted")) return *refused;
    if (app) {
        const auto hung = checks_.hungSeconds(*app);
        if (hung) {
            log.log("收到「重启主程序」：主线程已 " + seconds(*hung) + " 秒没心跳 ⇒ 直接强制结束");
            checks_.forceQuit(*app);
        } else {
            quitGracefully(*app);
        }
    }
    return startApp("restarted", "重启");
}

}  // namespace corvix
