#include "input/system/SessionScreenLock.h"

#include <string>

#include "core/log/LumaroGestureLog.h"

void SessionScreenLock::lockScreen(std::string_view reason) {
    platform::ProcessRequest request;
    request.arguments = {kTool, "lock-session"};
    request.timeoutSeconds = 5.0;
    const auto result = processes_.run(request);
    if (!result.launched) {
        LumaroGestureLog::write("锁屏：loginctl 不可用（原因：" + std::string(reason) + "）");
        return;
    }
    const int status = result.timedOut ? -2 : (result.termSignal != 0 ? -1 : result.exitCode);
    LumaroGestureLog::write("锁屏：loginctl lock-session 返回 " + std::to_string(status) + "（原因：" +
                            std::string(reason) + "）");
}
