/*
 * Installs system actions in three stages: volume without X, then shortcuts and the beep, then
 * window dragging, tiling and exposé. A stage that cannot open its required connections logs and
 * returns the parts made so far, leaving the earlier ones in place. X backends passed by reference
 * must outlive the services built on them, so they are left undeleted or held by a static pointer.
 */
#include "input/system/x11/SystemActionBackends.h"

#include "core/log/LumaroGestureLog.h"
#include "input/gestures/GestureChords.h"
#include "input/gestures/x11/GestureBackends.h"
#include "input/pointer/PointerController.h"
#include "input/system/KeyboardController.h"
#include "input/system/SystemShortcutController.h"
#include "input/system/SystemVolume.h"
#include "input/system/WindowDragController.h"
#include "input/system/WindowTiler.h"
#include "input/system/x11/ChordWindowActions.h"
#include "platform/Clock.h"
#include "platform/linux/pulse/PulseOutputVolume.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11KeyEventSink.h"
#include "platform/linux/x11/X11SystemBeep.h"
#include "platform/linux/x11/X11WindowAccessibility.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/x11/XConnection.h"

namespace system_action_backends {

Parts install(HubServices& services, platform::Runtime& runtime, std::function<bool()> isTrustedCached,
              std::function<bool()> isProcessTrusted, const Neighbours& neighbours) {
    using platform::x11::XConnection;
    Parts parts;
    // Set up before any X connection is tried, so volume reaches both the result and services even
    // without a display.
    auto volume = std::make_shared<SystemVolumeService>(std::make_shared<platform::pulse::PulseOutputVolume>());
    parts.volume = volume;
    services.volume = volume;

    std::string reason;
    auto keys = platform::x11::X11KeyEventSink::make(XConnection::open({}, &reason), &reason);
    auto workspaceConnection = XConnection::open();
    auto beepConnection = XConnection::open();
    if (!keys || !workspaceConnection || !beepConnection) {
        LumaroGestureLog::write("⌨️ 键盘：X 显示器不可用（" + reason + "），系统快捷键与提示音停用");
        return parts;
    }
    // Each backend keeps its connection and lives as long as the process.
    // The shortcuts, the tiler's fallback keys and the exposé keys are Mac chords: they post
    // through the one chord translation, which takes desktop steps on a connection of its own.
    auto* raw = keys.release();
    auto desktopConnection = XConnection::open();
    // A failed connection here costs the desktop switcher, not the stage: the chord sink is built
    // with null in its place.
    DesktopSwitcher* desktops =
        desktopConnection ? new gesture_backends::X11DesktopSwitcher(std::move(desktopConnection)) : nullptr;
    auto* sink = new LinuxChordKeySink(*raw, desktops, neighbours.windowActions);
    auto* workspace = new platform::x11::X11Workspace(std::move(workspaceConnection));
    auto beep = std::make_shared<platform::x11::X11SystemBeep>(std::move(beepConnection));
    auto shortcuts =
        SystemShortcutController::make({runtime.clock, runtime.executor, *sink, *workspace, volume, runtime.processes,
                                        std::move(isTrustedCached), [keyboard = neighbours.keyboard] {
                                            // The keyboard is held weakly, so a shortcut after it
                                            // is gone skips the sweep instead of keeping the
                                            // controller alive.
                                            if (auto made = keyboard.lock()) made->sweepModifiersAfterShortcut();
                                        }});
    parts.shortcuts = shortcuts;
    services.systemShortcuts = shortcuts;
    // The callback shares ownership of the beep, which keeps it alive after this function returns.
    services.haptics = std::make_shared<HapticPlayer>([beep] { beep->beep(); });

    // The window layer on connections of its own.
    auto displays = platform::x11::X11Displays::open(runtime.clock, {}, &reason);
    auto ax = displays ? platform::x11::X11WindowAccessibility::open(displays, {}, &reason) : nullptr;
    auto windowConnection = XConnection::open();
    // The shortcuts, volume and haptics are already in services at this point and stay there.
    if (!ax || !windowConnection) {
        LumaroGestureLog::write("⌨️ 键盘：X 显示器不可用（" + reason + "），窗口拖动与摆放停用");
        return parts;
    }
    static std::shared_ptr<platform::x11::X11WindowAccessibility> keptAccessibility;  // for the process's life
    keptAccessibility = ax;
    auto* windows = new platform::x11::X11Workspace(std::move(windowConnection));
    // One workspace object fills both the workspace and the window-list slot. The trust check is
    // copied, as the tiler below needs it too.
    auto drag = std::make_shared<WindowDragController>(WindowDragController::Environment{
        *ax, *windows, *windows, isProcessTrusted,
        [pointerDriver = neighbours.pointer] {
            // Read without the pointer's lock, as the drag always has.
            auto pointer = pointerDriver.lock();
            // Without a pointer driver the defaults apply, acceleration on and sensitivity 1, so
            // the motion is scaled by the curve alone.
            if (!pointer) return WindowDragController::PointerTuning{};
            return WindowDragController::PointerTuning{pointer->accelerationEnabled, pointer->sensitivity};
        },
        &PointerController::applyAcceleration});
    services.windowDrag = drag;
    // The tiler gets the translating sink, so its fallback ⌘W and ⌘M take the same path as the
    // shortcuts.
    parts.tiler = std::make_shared<WindowTiler>(
        WindowTiler::Environment{*ax, *windows, *windows, *sink, isProcessTrusted, platform::realSleep});
    // Attached as a weak pointer: minimising by chord works for as long as an owner of parts.tiler
    // keeps it.
    if (neighbours.windowActions) neighbours.windowActions->attachTiler(parts.tiler);
    parts.expose = std::make_shared<WindowExposeService>(WindowExposeService::Environment{*sink, *windows, *windows});
    return parts;
}

}  // namespace system_action_backends
