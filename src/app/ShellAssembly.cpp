#include "app/ShellAssembly.h"

#include <signal.h>
#include <unistd.h>

#include "app/AssemblySupport.h"
#include "core/log/LumaroGestureLog.h"
#include "input/system/SessionScreenLock.h"
#include "input/system/SystemShortcutController.h"
#include "net/MacMultipeerServer.h"
#include "net/MacSecondaryPeer.h"
#include "platform/BootTime.h"
#include "platform/HostInfo.h"
#include "platform/IdleStandIns.h"
#include "platform/PeerSession.h"
#include "trust/DeviceIdentity.h"
#include "trust/TrustStore.h"

namespace assembly {

namespace {

// The system shortcuts in force, with the screen lock through the login manager added.
class ScreenLockingShortcuts final : public SystemShortcutControllerSeam {
public:
    ScreenLockingShortcuts(std::shared_ptr<SystemShortcutControllerSeam> inner, platform::ProcessRunner& processes)
        : inner_(std::move(inner)), lock_(processes) {}
    void endVolumeHold() override { inner_->endVolumeHold(); }
    void perform(SystemAction action) override { inner_->perform(action); }
    void press(uint16_t keyCode, uint64_t flags, std::string_view label) override {
        inner_->press(keyCode, flags, label);
    }
    void setVolumeHold(bool holding) override { inner_->setVolumeHold(holding); }
    void lockScreen(std::string_view reason) override { lock_.lockScreen(reason); }

private:
    std::shared_ptr<SystemShortcutControllerSeam> inner_;
    SessionScreenLock lock_;
};
}  // namespace

std::shared_ptr<CrashWatchdog> makeCrashWatchdog(platform::Runtime& runtime) {
    return std::make_shared<CrashWatchdog>(CrashWatchdog::Environment{
        spawner(), runtime.tools, ::getpid(), platform::host::applicationPath(), LumaroGestureLog::path(),
        LumaroGestureLog::logDirectory() + CrashWatchdog::kHistoryName});
}

ShellArea assembleShell(platform::Runtime& runtime, HubServices& services, bool systemShortcutsLock,
                        ShellNeighbours neighbours) {
    // The screen lock (boot auto-lock) beside whatever system shortcuts are in force.
    // (the controller on the X display locks by itself; without one the lock is added here).
    std::shared_ptr<SystemShortcutControllerSeam> systemShortcuts;
    if (systemShortcutsLock) {
        systemShortcuts = services.systemShortcuts;
    } else {
        systemShortcuts = std::make_shared<ScreenLockingShortcuts>(services.systemShortcuts, runtime.processes);
        services.systemShortcuts = systemShortcuts;
    }
    static auto* bootTime = new platform::ProcStatBootTime();
    auto bootAutoLock = std::make_shared<BootAutoLock>(BootAutoLock::Environment{
        runtime.settings, *bootTime, runtime.clock, [systemShortcuts](std::string_view reason) {
            if (systemShortcuts) systemShortcuts->lockScreen(reason);
        }});
    BootAutoLock::configureShared(bootAutoLock);
    services.bootAutoLock = bootAutoLock;

    // The second tablet's slot, beside the primary; the root connects it to the hub it makes.
    auto slotTrust = std::make_shared<SlotTrustDesk>(runtime.clock, neighbours.trust);
    auto secondSlot = MacSecondaryPeer::make(
        {runtime.clock, runtime.executor, runtime.settings, *slotTrust, std::move(neighbours.identity)});
    services.secondary = secondSlot;

    // The peer-to-peer link: this system has no nearby radio session, so its advertising fails
    // once with its log line and the tablets come over TCP and USB.
    idle_stand_ins::note("MacMultipeerServer.peerNetwork");
    static auto* const peerNetwork = new platform::UnavailablePeerNetwork();
    auto multipeer = MacMultipeerServer::make({*peerNetwork, runtime.executor, std::move(neighbours.hostName)});
    services.multipeer = multipeer;
    return {std::move(bootAutoLock), std::move(slotTrust), std::move(secondSlot), std::move(multipeer)};
}

}  // namespace assembly
