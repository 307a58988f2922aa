/*
 * Wires the shortcut features to the X display and hands them out as interfaces. The hotkeys are
 * made first and do not depend on the rest, while the built-in actions need accessibility, a
 * window connection, a tiler and a workspace together. Objects created later are reached through
 * the shared Links or weak pointers, looked up at the moment of each call, so install can run
 * before they exist. The document probe is built separately and opens its own accessibility
 * connection.
 */
#include "shortcuts/x11/ShortcutsBackends.h"

#include <unistd.h>

#include "core/log/LumaroGestureLog.h"
#include "input/system/SessionScreenLock.h"
#include "input/system/SystemShortcutController.h"
#include "input/system/SystemVolume.h"
#include "input/system/WindowTiler.h"
#include "platform/Clock.h"
#include "platform/linux/LinuxVolumes.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11GlobalHotkeys.h"
#include "platform/linux/x11/X11WindowAccessibility.h"
#include "platform/linux/x11/X11Workspace.h"
#include "shortcuts/DesktopActions.h"
#include "shortcuts/DesktopAppOpener.h"
#include "shortcuts/HotkeyCenter.h"
#include "shortcuts/WPSDocumentProbe.h"

namespace shortcuts_backends {

namespace {

// Displays are opened first because accessibility is built on them; a null result means either
// step failed, and both are given the same reason string to fill.
std::shared_ptr<platform::x11::X11WindowAccessibility> openAccessibility(platform::Clock& clock, std::string* reason) {
    auto displays = platform::x11::X11Displays::open(clock, {}, reason);
    return displays ? platform::x11::X11WindowAccessibility::open(displays, {}, reason) : nullptr;
}

}  // namespace

// The hotkeys are stored in the result before the check that may return early, so the caller gets
// them even when the actions are replaced by the unknown ones. A callback built here refers to
// runtime.processes, so the runtime must outlive the returned parts.
Parts install(platform::Runtime& runtime, std::shared_ptr<platform::Workspace> workspace,
              std::function<bool()> isTrustedCached, std::shared_ptr<platform::LocalKeyMonitor> local,
              std::shared_ptr<Links> links, const InputNeighbours& input) {
    Parts parts;
    std::string reason;
    auto global = platform::x11::X11GlobalHotkeys::open(runtime.executor, {}, &reason);
    if (!global) LumaroGestureLog::write("快捷指令中心：没有 X 显示（" + reason + "），热键只在自己的窗口里有效");
    parts.hotkeys = HotkeyCenter::make(
        {runtime.clock, runtime.executor, global, std::move(local), [links](const ShortcutsCenterItem& item) {
             // Locked anew on each run, so a runner put into Links after install is found and the
             // hotkeys do not keep it alive. Without one the result is an empty string.
             auto runner = links->runner.lock();
             return runner ? runner->runItem(item) : std::string();
         }});

    auto ax = openAccessibility(runtime.clock, &reason);
    auto windowConnection = platform::x11::XConnection::open({}, &reason);
    const auto& tiler = input.tiler;
    // All four are needed at once; there is no partial set of desktop actions.
    if (!ax || !windowConnection || !tiler || !workspace) {
        LumaroGestureLog::write("快捷指令中心：没有 X 显示（" + reason + "），桌面类内置指令停用");
        parts.builtins = std::make_shared<UnknownBuiltinActions>();
        return parts;
    }
    auto windows = std::make_shared<platform::x11::X11Workspace>(std::move(windowConnection));
    // Both open callbacks below share this opener and keep it alive. It asks for the installed
    // apps through Links at call time, with an empty list until that function is set.
    auto opener = std::make_shared<DesktopAppOpener>(
        [links] { return links->installedApps ? links->installedApps() : std::vector<InstalledApp>{}; },
        std::make_shared<platform::PosixApplicationLauncher>());
    // A reference, captured as such by the screen lock callback, which builds its lock object
    // afresh for each call.
    auto& processes = runtime.processes;
    // Designated initialisers must follow the order in which the fields are declared, so a new
    // entry has to be placed accordingly.
    parts.builtins = DesktopActions::make({
        .clock = runtime.clock,
        .executor = runtime.executor,
        .ax = ax,
        .workspace = workspace,
        .windows = windows,
        .tiler = tiler,
        .volumes = std::make_shared<platform::LinuxVolumes>(processes),
        .press =
            [systemShortcuts = input.systemShortcuts](uint16_t keyCode, uint64_t flags, const std::string& label) {
                // The weak pointer lets the controller go away first; a press after that is
                // dropped.
                if (auto shortcuts = systemShortcuts.lock()) shortcuts->press(keyCode, flags, label);
            },
        .isTrusted = std::move(isTrustedCached),
        .toggleMute = [systemVolume = input.volume]() -> std::optional<bool> {
            auto volume = systemVolume.lock();
            // Empty stands for a service that is gone, apart from both mute states.
            return volume ? volume->toggleMute() : std::nullopt;
        },
        .lockScreen = [&processes](const std::string& why) { SessionScreenLock(processes).lockScreen(why); },
        .launchAndReport =
            [links](const std::string& path, const std::vector<std::string>& args, const std::string& label) {
                auto runner = links->runner.lock();
                return runner ? runner->launchAndReport(path, args, label) : std::string("已启动「" + label + "」");
            },
        .runProcess =
            [links](const std::string& path, const std::vector<std::string>& args, double timeout) {
                auto runner = links->runner.lock();
                // Without a runner the caller gets exit code -1 and a failure text, in the same
                // pair a real run gives.
                return runner ? runner->runProcess(path, args, timeout)
                              : std::pair<int, std::string>{-1, "启动失败：" + path};
            },
        .openByName = [opener](const std::string& name) { return opener->openByName(name); },
        .openByID = [opener](const std::string& id) { return opener->openByID(id); },
        .installedApps =
            [links] {
                std::vector<std::pair<std::string, std::string>> out;
                // Calling an unset std::function throws, so a missing source yields an empty list.
                if (links->installedApps) {
                    // ID first, name second: both are strings, so a swap would compile unnoticed.
                    for (const auto& app : links->installedApps()) out.emplace_back(app.bundleID, app.name);
                }
                return out;
            },
        .appList = [links](const std::string& tag) -> std::optional<std::vector<std::string>> {
            auto center = links->center.lock();
            return center ? center->appList(tag) : std::nullopt;
        },
        .sleep = platform::realSleep,
        .ownPID = static_cast<int>(::getpid()),
    });
    return parts;
}

// A failed connection is passed on as a null pointer and not reported here. The probe checks for
// it on each call and then answers with its sticky kind or writer.
std::shared_ptr<WPSDocumentProbeSeam> makeDocumentProbe(platform::Clock& clock,
                                                        std::shared_ptr<platform::Workspace> workspace) {
    std::string reason;
    std::shared_ptr<platform::WindowAccessibility> ax = openAccessibility(clock, &reason);
    // The fields are filled by position. The last two replace the default role attributes, so the
    // probe's third signal reads the WM_CLASS instance and class joined by "/".
    return std::make_shared<WPSDocumentProbe>(
        WPSDocumentProbe::Environment{std::move(ax), std::move(workspace),
                                      std::string(platform::x11::X11WindowAccessibility::kClassInstanceAttribute),
                                      std::string(platform::x11::X11WindowAccessibility::kClassNameAttribute)});
}

}  // namespace shortcuts_backends
