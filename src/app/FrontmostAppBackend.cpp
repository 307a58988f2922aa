#include "app/FrontmostAppBackend.h"

#include "core/log/LumaroGestureLog.h"
#include "net/MacFrontmostAppMonitor.h"
#include "platform/linux/x11/X11Workspace.h"

std::shared_ptr<FrontmostAppMonitorSeam> makeX11FrontmostAppMonitor(
    platform::Executor& executor, std::function<bool()> isPeerReachable,
    std::function<void(const LumaroMessage&)> sendToPeer) {
    auto connection = platform::x11::XConnection::open();
    if (!connection) {
        LumaroGestureLog::write("前台监听：没有 X 显示器，前台 App 不上报");
        return nullptr;
    }
    return MacFrontmostAppMonitor::make(
        {executor, std::make_shared<platform::x11::X11Workspace>(std::move(connection)),
         std::make_shared<WPSDocumentProbeStandIn>(), std::move(isPeerReachable), std::move(sendToPeer)});
}
