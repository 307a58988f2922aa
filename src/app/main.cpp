#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audio/MacAudioForwarderProcess.h"
#include "core/log/LumaroGestureLog.h"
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
    // Audio forwarding: the channel, PulseAudio capture and the microphone path; the
    // remembered switch is restored once the hub runs.
    auto audioForwarder = makeProcessAudioForwarder(hubServices.volume);
    hubServices.audioForwarder = audioForwarder;
    PairingHubBridge::connectShared(std::move(hubServices));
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
