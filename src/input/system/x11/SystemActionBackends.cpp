#include "input/system/x11/SystemActionBackends.h"

#include "core/log/LumaroGestureLog.h"
#include "input/system/KeyboardController.h"
#include "input/system/SystemShortcutController.h"
#include "input/system/SystemVolume.h"
#include "platform/linux/pulse/PulseOutputVolume.h"
#include "platform/linux/x11/X11KeyEventSink.h"
#include "platform/linux/x11/X11SystemBeep.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/x11/XConnection.h"

namespace system_action_backends {

void install(HubServices& services, platform::Runtime& runtime, std::function<bool()> isTrusted) {
    using platform::x11::XConnection;
    auto volume = std::make_shared<SystemVolumeService>(std::make_shared<platform::pulse::PulseOutputVolume>());
    SystemVolumeService::setShared(volume);
    services.volume = volume;

    std::string reason;
    auto keys = platform::x11::X11KeyEventSink::make(XConnection::open({}, &reason), &reason);
    auto workspaceConnection = XConnection::open();
    auto beepConnection = XConnection::open();
    if (!keys || !workspaceConnection || !beepConnection) {
        LumaroGestureLog::write("⌨️ 键盘：X 显示器不可用（" + reason + "），系统快捷键与提示音停用");
        return;
    }
    // Each backend keeps its connection and lives as long as the process.
    auto* sink = keys.release();
    auto* workspace = new platform::x11::X11Workspace(std::move(workspaceConnection));
    auto beep = std::make_shared<platform::x11::X11SystemBeep>(std::move(beepConnection));
    auto shortcuts = SystemShortcutController::make(
        {runtime.clock, runtime.executor, *sink, *workspace, volume, runtime.processes, std::move(isTrusted), [] {
             if (auto keyboard = KeyboardController::shared()) keyboard->sweepModifiersAfterShortcut();
         }});
    SystemShortcutController::setShared(shortcuts);
    services.systemShortcuts = shortcuts;
    services.haptics = std::make_shared<HapticPlayer>([beep] { beep->beep(); });
}

}  // namespace system_action_backends
