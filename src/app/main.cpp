#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audio/MacAudioForwarderProcess.h"
#include "core/log/LumaroGestureLog.h"
#include "input/pointer/X11PointerDriver.h"
#include "input/system/x11/KeyboardBackends.h"
#include "net/MacServerManager.h"
#include "app/FrontmostAppBackend.h"
#include "net/MacStateBroadcasts.h"
#include "net/ShortcutsWorkQueue.h"
#include "net/PairingHubBridge.h"
#include "net/usb/MacControlUsbmuxDialer.h"
#include "platform/Runtime.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/x11/X11Keyboard.h"
#include "transfer/store/MacTransferStore.h"

int main() {
    // Block the exit signals before any thread exists so that only the waiter below sees them.
    sigset_t exitSignals;
    sigemptyset(&exitSignals);
    sigaddset(&exitSignals, SIGINT);
    sigaddset(&exitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &exitSignals, nullptr);

    auto& executor = platform::AsioExecutor::shared();
    platform::Runtime::shared();
    LumaroGestureLog::write("🚀 Lumaro 启动", true);

    // The hub hands greetings to the pairing side and asks it for the gate, and takes its USB
    // control tunnel from the control dialer; the other neighbours are idle until their own
    // parts are plugged in.
    HubServices hubServices = HubServices::idle();
    hubServices.controlDialer = MacControlUsbmuxDialer::sharedInstance();
    // The pointer driver posts on the X display through XTest; until the app shell's cached
    // accessibility check is wired here, trust is XTest being there on the driver's display.
    std::shared_ptr<PointerController> pointerDriver;
    {
        auto pointer = makeX11PointerDriver(executor, platform::RealClock::shared(), {});
        PointerController::setShared(pointer);
        pointerDriver = pointer;
        hubServices.pointer = std::move(pointer);
    }

    // Keyboard, input sources and display wake on the X display. Its key sink exists only with
    // XTest on the display, which is all that trust means here until the app's cached
    // accessibility check is wired in.
    keyboard_backends::install(hubServices, platform::Runtime::shared(), [] { return true; },
                               [] { return MacServerManager::shared().takePingRTTMillis(); });

    // Transfers: the store takes what the tablets send and sends through the hub, which it
    // holds weakly; leftovers of an interrupted receive are cleared at start.
    auto transferStore = MacTransferStore::sharedPointer();
    hubServices.transferStore = transferStore;

    // Audio forwarding: the channel, PulseAudio capture and the microphone path; the
    // remembered switch is restored once the hub runs.
    auto audioForwarder = makeProcessAudioForwarder(hubServices.volume);
    hubServices.audioForwarder = audioForwarder;

    // State broadcasts (cursor, input source, volume, held modifiers) and the shortcuts work
    // queue, both sending through the hub. The modifiers are polled on a connection of their
    // own; without a display nothing is held.
    {
        std::shared_ptr<platform::ModifierState> modifiers = std::make_shared<platform::NoModifierState>();
        if (auto connection = platform::x11::XConnection::open()) {
            modifiers = std::make_shared<platform::x11::X11ModifierState>(std::move(connection));
        }
        auto send = [](const LumaroMessage& message) { MacServerManager::shared().sendToPeer(message); };
        hubServices.broadcasts = MacStateBroadcasts::make(
            {platform::RealClock::shared(), executor,
             [] {
                 return MacServerManager::shared().state().get().kind() == ConnectionState::Case::connected;
             },
             send,
             [pointerDriver]() -> std::optional<std::pair<float, float>> {
                 if (!pointerDriver) return std::nullopt;
                 return pointerDriver->normalizedCursorPosition();
             },
             hubServices.volume, hubServices.inputSources, modifiers, nullptr});
        hubServices.shortcutsWork = ShortcutsWorkQueue::make(
            {platform::RealClock::shared(), executor, hubServices.shortcutsCenter, send});
    }

    // The app in front, from the window manager; WPS document kinds through the stand-in probe.
    if (auto monitor = makeX11FrontmostAppMonitor(
            executor, [] { return MacServerManager::shared().isPeerReachable(); },
            [](const LumaroMessage& message) { MacServerManager::shared().sendToPeer(message); })) {
        hubServices.frontmostApp = std::move(monitor);
    }

    PairingHubBridge::connectShared(std::move(hubServices));
    transferStore->setLinks(
        std::make_shared<HubTransferLinks>(MacServerManager::shared().weak_from_this()));
    transferStore->start();
    executor.mainQueue().async([audioForwarder] {
        MacServerManager::shared().start();
        audioForwarder->restoreRememberedState();
    });

    std::thread([&executor, exitSignals] {
        int signal = 0;
        sigwait(&exitSignals, &signal);
        executor.mainQueue().async([&executor] { executor.stopMain(); });
    }).detach();

    executor.runMain();
    // Leave at once: the hub's socket and queue threads are still running, and the static
    // destructors of a normal exit would pull the libraries' state away from under them.
    std::fflush(nullptr);
    std::_Exit(0);
}
