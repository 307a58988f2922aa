/*
 * Decides at launch whether the onboarding opens by itself, and restarts the app through a shell
 * child. The decision asks the force switches first, then the stored seen flag, then the live
 * permission checks, and the first one that settles it ends the search. The seen flag lives in the
 * settings, so it is shared by shouldAutoPresent and markSeen and lasts across launches.
 */
#include "ui/onboarding/MacOnboarding.h"

#include <algorithm>
#include <mutex>

#include "core/log/LumaroGestureLog.h"

MacOnboarding::MacOnboarding(Environment environment) : environment_(std::move(environment)) {}

// 100 turns of a 0.1 s sleep make about 10 s, after which exec runs even if the pid is still
// alive.
const char* MacOnboarding::restartScript() {
    // The paths arrive as positional arguments, so no character of them is shell syntax. The
    // single-instance guard would turn away a copy started while the old one still runs.
    return "pid=$1; i=0; "
           "while kill -0 \"$pid\" 2>/dev/null && [ \"$i\" -lt 100 ]; do sleep 0.1; i=$((i+1)); done; "
           "exec \"$2\" -f \"$3\"";
}

bool MacOnboarding::hardRequirementsMet() const {
    // An unset check counts as not granted. Both checks run each time, even when the first says
    // no.
    const bool screen = environment_.screenCaptureGranted && environment_.screenCaptureGranted();
    const bool trusted = environment_.accessibilityTrusted && environment_.accessibilityTrusted();
    return screen && trusted;
}

bool MacOnboarding::forceRequested() const {
    if (environment_.environmentValue) {
        // Only the exact text "1" forces. Any other value, "0" included, falls through to the
        // argument and the stored setting, so it cannot switch those off.
        if (auto value = environment_.environmentValue(kForceEnvironment); value && *value == "1") return true;
    }
    const auto& args = environment_.arguments;
    if (std::find(args.begin(), args.end(), kForceArgument) != args.end()) return true;
    return environment_.settings.boolValue(kForceKey);
}

bool MacOnboarding::shouldAutoPresent() {
    // Comes before the seen flag and leaves it as it is, so a forced launch opens even after the
    // user has finished.
    if (forceRequested()) {
        LumaroGestureLog::write("引导：强制显示开关生效 ⇒ 本次忽略判定，直接弹首次引导");
        return true;
    }
    if (environment_.settings.boolValue(kSeenKey)) return false;
    if (!hardRequirementsMet()) return true;
    // Nothing to lead the user through: remembered quietly, without markSeen's line.
    environment_.settings.setBool(kSeenKey, true);
    return false;
}

void MacOnboarding::markSeen() {
    if (environment_.settings.boolValue(kSeenKey)) return;
    environment_.settings.setBool(kSeenKey, true);
    LumaroGestureLog::write("引导：已记录「看过首次引导」");
}

void MacOnboarding::relaunch() {
    const std::string& app = environment_.applicationPath;
    LumaroGestureLog::write("引导：点中「立即重启」→ 退出后由 shell 拉起 " + app);
    std::string error = "没有可用的进程启动器";
    std::shared_ptr<platform::SpawnedProcess> child;
    if (environment_.spawner) {
        const std::string setsid = environment_.tools ? environment_.tools->resolve(kSetsid) : std::string(kSetsid);
        platform::SpawnRequest request;
        // The "sh" after the script becomes $0, which makes the pid $1, setsid $2 and the app path
        // $3. Without it each would shift by one.
        request.arguments = {kShell, "-c", restartScript(), "sh", std::to_string(environment_.processID), setsid, app};
        child = environment_.spawner->spawn(request, &error);
    }
    // Returning here skips the terminate below, so a failed spawn leaves the app running instead
    // of closing it with no successor.
    if (!child) {
        LumaroGestureLog::write("引导：重启的 shell 起不来 " + error);
        return;
    }
    // Not waited for: it outlives us.
    if (environment_.mainQueue && environment_.terminate) {
        environment_.mainQueue->asyncAfter(kTerminateDelay, environment_.terminate);
    }
}
