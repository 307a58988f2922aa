#include "input/system/SessionScreenLock.h"

#include <string>

#include "core/log/LumaroGestureLog.h"

void SessionScreenLock::lockScreen(std::string_view reason) {
    const std::string why(reason);
    platform::ProcessRequest request;
    request.arguments = {kTool, "lock-session"};
    request.timeoutSeconds = 5.0;
    const auto result = processes_.run(request);
    if (!result.launched) {
        LumaroGestureLog::write("锁屏：loginctl lock-session 不可用（原因：" + why + "）");
        return;
    }
    // The tool's exit status is the result; a time-out is -1 and signal n is 128 + n, as a shell says.
    const int status = result.timedOut ? -1 : (result.termSignal != 0 ? 128 + result.termSignal : result.exitCode);
    LumaroGestureLog::write("锁屏：loginctl lock-session 返回 " + std::to_string(status) + "（原因：" + why + "）");
}
