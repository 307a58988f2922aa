/*
 * Assembles the keyboard's X11 parts in dependency order: key sink, other connections, lock state,
 * router, wake, then switcher and controller. A missing sink or required connection ends the setup
 * before services is touched. The controller reaches its neighbours through callbacks: Escape goes
 * to the full-screen guard, input activity to the wake, and toggling to the switcher.
 */
#include "input/system/x11/KeyboardBackends.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "core/log/LumaroGestureLog.h"
#include "input/gestures/GestureChords.h"
#include "input/gestures/x11/GestureBackends.h"
#include "input/system/InputSourceSwitcher.h"
#include "input/system/KeyboardController.h"
#include "input/system/LockScreenInputRouter.h"
#include "input/system/MacFullScreenGuard.h"
#include "input/system/RemoteInputWake.h"
#include "input/system/x11/ChordWindowActions.h"
#include "platform/Clock.h"
#include "platform/linux/LogindScreenLockState.h"
#include "platform/linux/x11/X11KeyEventSink.h"
#include "platform/linux/x11/X11Keyboard.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/x11/XConnection.h"

namespace keyboard_backends {

namespace {
// Atomic so the pointer can be read from another thread while install stores it; null until then.
std::atomic<RemoteInputWake*> gWake{nullptr};
}  // namespace

RemoteInputWake* processWake() { return gWake.load(); }

std::shared_ptr<KeyboardController> install(HubServices& services, platform::Runtime& runtime,
                                            std::function<bool()> isTrusted,
                                            std::function<std::vector<double>()> takePingRTTMillis,
                                            const Neighbours& neighbours,
                                            std::shared_ptr<const platform::ScreenLockState> lockState) {
    using platform::x11::XConnection;
    std::string reason;
    auto keys = platform::x11::X11KeyEventSink::make(XConnection::open({}, &reason), &reason);
    if (!keys) {
        LumaroGestureLog::write("⌨️ 键盘：X 显示器不可用（" + reason + "），键盘注入停用");
        return nullptr;
    }
    auto modifierConnection = XConnection::open();
    auto sourceConnection = XConnection::open();
    auto powerConnection = XConnection::open();
    auto workspaceConnection = XConnection::open();
    // All four are checked before any is handed to a raw pointer, so an early return still lets go
    // of those that opened.
    if (!modifierConnection || !sourceConnection || !powerConnection || !workspaceConnection) {
        LumaroGestureLog::write("⌨️ 键盘：X 显示器连接中途断开，键盘注入停用");
        return nullptr;
    }
    // Every backend keeps a connection of its own and lives as long as the process.
    auto* sink = keys.release();
    auto* modifiers = new platform::x11::X11ModifierState(std::move(modifierConnection));
    auto* sources = new platform::x11::XkbInputSources(std::move(sourceConnection));
    auto* power = new platform::x11::X11DisplayPower(std::move(powerConnection));
    auto* workspace = new platform::x11::X11Workspace(std::move(workspaceConnection));
    if (!lockState) lockState = std::make_shared<platform::LogindScreenLockState>(runtime.processes);
    static std::shared_ptr<const platform::ScreenLockState> keptLockState;  // for the process's life
    // The router and the wake get a plain reference, so this static owner must hold the object
    // beyond the return.
    keptLockState = lockState;
    auto* router = new LockScreenInputRouter(
        {*workspace, *workspace, *keptLockState, nullptr, *sink, runtime.executor, static_cast<int>(::getpid())});
    // The router comes first because the wake's callback pokes it through a captured raw pointer.
    auto* wake = new RemoteInputWake(
        {runtime.clock, runtime.executor, *power, *keptLockState, [router] { router->pokeHIDForWake(); }});
    // Published once fully built, so processWake yields either null or a finished object.
    gWake.store(wake);

    auto switcher = std::make_shared<InputSourceSwitcher>(
        InputSourceSwitcher::Environment{*sources, *sink, isTrusted, platform::realSleep});
    // Presence alone counts: LUMARO_DEBUG set to 0 or to nothing still turns the debug flag on.
    const char* debug = std::getenv("LUMARO_DEBUG");
    // Typed keys follow the same desktop translation as posted chords: ⌘C typed is Ctrl+C, not
    // Super then C. The switcher and the lock-screen router keep the raw sink.
    auto desktopConnection = XConnection::open();
    // Unlike the earlier connections this one is optional; without it the key sink gets a null
    // desktop switcher and the keyboard still installs.
    DesktopSwitcher* desktops =
        desktopConnection ? new gesture_backends::X11DesktopSwitcher(std::move(desktopConnection)) : nullptr;
    auto* typing = new LinuxChordKeySink(*sink, desktops, neighbours.windowActions, true);
    auto keyboard =
        KeyboardController::make({runtime.clock, runtime.executor, *typing, *modifiers, runtime.settings, isTrusted,
                                  [fullScreenGuard = neighbours.guard] {
                                      // The guard is held weakly and may be absent or gone; the
                                      // callback then returns false, the same as when the guard
                                      // does not handle Escape.
                                      auto guard = fullScreenGuard.lock();
                                      return guard && guard->handleEscape();
                                  },
                                  [wake] { wake->noteRemoteInput(); }, [switcher] { (void)switcher->toggle(); },
                                  std::move(takePingRTTMillis), debug != nullptr, LumaroGestureLog::keyTraceEnabled()});
    // The toggle callback holds its own share of the switcher, so it does not depend on the
    // services entry staying in place.
    services.keyboard = keyboard;
    services.inputSources = switcher;
    return keyboard;
}

}  // namespace keyboard_backends
