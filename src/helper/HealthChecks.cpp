/*
 * Judges whether the main app is alive, hung or reachable, and kills or starts it, by combining
 * the process list with two small files, a heartbeat and a port number. The judging methods return
 * an optional, so that "cannot tell" stays apart from a plain no. Ages are taken on the wall clock
 * because launch dates and beats are wall times, while waitUntil measures its limit on the
 * monotonic clock. forceQuit and launchApp both block the caller in waitUntil until the process
 * list shows the change or the limit runs out.
 */
#include "helper/HealthChecks.h"

#include <algorithm>
#include <charconv>

#include "helper/AppLauncher.h"
#include "helper/CommandAllowance.h"
#include "helper/HelperClock.h"
#include "helper/HelperConstants.h"
#include "helper/HelperFiles.h"
#include "helper/HelperLog.h"
#include "helper/PortProber.h"

namespace corvix {

namespace {

// The number that the whole text is, apart from white space and line ends at either end.
template <typename Number>
std::optional<Number> trimmedNumber(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    // Empty or blank text holds no number; returning here also keeps npos out of the substr below.
    if (first == std::string_view::npos) return std::nullopt;
    const auto value = text.substr(first, text.find_last_not_of(space) - first + 1);
    Number number{};
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The parse must end exactly at the end of the trimmed text: " 42\n" gives 42, while "42x"
    // stops early and gives nothing. A value too large for Number comes back as an error, not
    // wrapped.
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return number;
}

std::string pidText(const AppProcess& app) { return std::to_string(app.pid); }

}  // namespace

HealthChecks::HealthChecks(Collaborators collaborators) : c_(std::move(collaborators)) {}

std::optional<std::string> HealthChecks::read(const std::string& path) const {
    return c_.readFile ? c_.readFile(path) : readWholeFile(path);
}

std::optional<double> HealthChecks::parseHeartbeat(const std::string& text) {
    const auto beat = trimmedNumber<double>(text);
    // Written as a negated comparison so that NaN, which from_chars accepts as "nan", is refused
    // along with zero and negatives.
    if (!beat || !(*beat > 0)) return std::nullopt;
    return beat;
}

std::optional<uint16_t> HealthChecks::parsePort(const std::string& text) {
    // Parsing straight into 16 bits does the range check: "65535" passes, "65536" and "-1" fail.
    const auto port = trimmedNumber<uint16_t>(text);
    if (!port || *port == 0) return std::nullopt;
    return port;
}

CommandAllowance::Linked HealthChecks::linkedTablets() {
    const auto text = read(c_.paths.linkedTabletFilePath);
    return text ? CommandAllowance::readLinked(*text) : CommandAllowance::Linked{};
}

std::optional<AppProcess> HealthChecks::runningApp() {
    auto apps = c_.apps.runningApps();
    if (apps.empty()) return std::nullopt;
    return apps.front();
}

bool HealthChecks::waitUntil(double limit, double poll, const std::function<bool()>& done) {
    const double start = c_.clock.uptime();
    while (!done()) {
        // The limit is looked at only after done() has failed, so a condition that comes true
        // during the last sleep still counts.
        if (c_.clock.uptime() - start >= limit - 1e-6) return false;
        c_.clock.sleep(poll);
    }
    return true;
}

std::optional<double> HealthChecks::age(const AppProcess& app) const {
    if (!app.launchDate) return std::nullopt;
    return c_.clock.wallTime() - *app.launchDate;
}

std::optional<double> HealthChecks::mainThreadIdle() {
    const auto text = read(c_.paths.heartbeatFilePath);
    if (!text) return std::nullopt;
    const auto beat = parseHeartbeat(*text);
    if (!beat) return std::nullopt;
    // A beat can lie ahead of the wall clock when the clock was set back; that counts as no idle
    // time.
    return std::max(0.0, c_.clock.wallTime() - *beat);
}

std::optional<double> HealthChecks::hungSeconds(const AppProcess& app) {
    // Early in a launch the file may still hold the beat of an earlier process, so it is not
    // consulted yet. Without a launch date there is no grace and the beat alone decides.
    if (const auto launched = age(app); launched && *launched < launchGrace) return std::nullopt;
    const auto idle = mainThreadIdle();
    if (!idle || !(*idle > hangThreshold)) return std::nullopt;
    return idle;
}

bool HealthChecks::justLaunched(const AppProcess& app) {
    const auto launched = age(app);
    // A launch date ahead of the wall clock gives a negative age, which also counts as just
    // launched.
    return launched && *launched < justLaunchedWindow;
}

std::optional<bool> HealthChecks::probeServerPort() {
    const auto text = read(c_.paths.serverPortFilePath);
    const auto port = text ? parsePort(*text) : std::nullopt;
    if (!port) {
        c_.log.log("健康探测：端口文件读不到（" + c_.paths.serverPortFilePath + "）⇒ 跳过探测");
        return std::nullopt;
    }
    return c_.prober.connects(*port, timing::probeTimeout);
}

void HealthChecks::forceQuit(const AppProcess& app) {
    c_.log.log("强制结束主程序（pid=" + pidText(app) + "，SIGKILL）");
    c_.apps.forceQuit(app);
    if (!waitUntil(timing::killWait, timing::killPoll, [&] { return !c_.apps.exists(app); })) {
        // There is no stronger way on this system than the kill itself: send it once more.
        c_.log.log("SIGKILL 后进程仍在 ⇒ 退回 AppKit 的 forceTerminate 再试一次");
        c_.apps.forceQuit(app);
        c_.clock.sleep(timing::killFallbackPause);
    }
}

bool HealthChecks::launchApp() {
    const auto& appPath = c_.settings.appPath;
    c_.log.log("主程序不在 ⇒ 启动 " + appPath);
    // Pids seen before the launch are remembered so that a process that was already there is not
    // taken for the new one.
    std::vector<int> oldPids;
    for (const auto& app : c_.apps.runningApps()) oldPids.push_back(app.pid);

    const auto plan = c_.settings.launchPlan();
    const auto outcome = c_.launcher.run(plan.argv, plan.detached);
    if (!outcome.started) {
        c_.log.log("启动失败：" + outcome.error);
        return false;
    }
    // A bad exit status is only logged; whether a new process shows up below decides the result.
    if (outcome.exitStatus != 0) {
        c_.log.log("open 退出码 " + std::to_string(outcome.exitStatus) + "（App 可能不在 " + appPath + "）");
    }
    std::optional<AppProcess> fresh;
    const bool appeared = waitUntil(timing::launchWait, timing::launchPoll, [&] {
        fresh = runningApp();
        return fresh && std::find(oldPids.begin(), oldPids.end(), fresh->pid) == oldPids.end();
    });
    if (!appeared) {
        c_.log.log("等了 20 秒仍没看到**新的**主程序进程");
        return false;
    }
    c_.log.log("主程序已启动（pid=" + pidText(*fresh) + "）");
    return true;
}

}  // namespace corvix
