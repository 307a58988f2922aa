#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/log/LumaroGestureLog.h"
#include "display/service/DisplayServiceAdapters.h"
#include "display/service/MacDisplayService.h"
#include "display/service/StandInDisplaySession.h"
#include "input/pointer/X11PointerDriver.h"
#include "net/MacServerManager.h"
#include "net/PairingHubBridge.h"
#include "net/usb/MacControlUsbmuxDialer.h"
#include "platform/Runtime.h"
#include "platform/linux/AsioExecutor.h"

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
    {
        auto pointer = makeX11PointerDriver(executor, platform::RealClock::shared(), {});
        PointerController::setShared(pointer);
        hubServices.pointer = std::move(pointer);
    }
    // The display services of both slots answer display requests and admit the slot's tablet;
    // until streaming lands their sessions are the stand-in, which only keeps the connections.
    {
        auto& runtime = platform::Runtime::shared();
        auto [display, secondDisplay] = makeProcessDisplayServices(
            StandInDisplaySession::factory(runtime.executor, runtime.clock, runtime.settings),
            hubServices.completed().accessibility);
        hubServices.display = std::move(display);
        hubServices.secondDisplay = std::move(secondDisplay);
    }
    PairingHubBridge::connectShared(std::move(hubServices));
    executor.mainQueue().async([] {
        MacServerManager::shared().start();
        MacDisplayService::shared()->startUSBKeepAlive();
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
