#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AssemblySupport.h"
#include "app/DisplayAssembly.h"
#include "app/IdentityAssembly.h"
#include "app/InputAssembly.h"
#include "app/MenuBarHost.h"
#include "app/OnboardingAssembly.h"
#include "app/ShellAssembly.h"
#include "app/ShortcutsAssembly.h"
#include "platform/ScreenLockState.h"
#include "seams/HubServices.h"
#include "trust/PairingSeams.h"

class AccessibilityPermission;
class LocalNetworkPermission;
class MacInboundDispatcher;
class DeviceIdentity;
class HubPairingLink;
class MacPairingCoordinator;
class MacPairingPromptController;
class PrimaryTablet;
class MacAudioUsbmuxDialer;
class MacUsbmuxDialer;
class PermissionPanes;
class TransferWindowController;
class TrustStore;
struct PanelNeighbours;
class PanelServices;
class AppTermination;
class BootAutoLock;
class CrashWatchdog;
class MacAppLists;
class MacAudioForwarder;
class MacServerManager;
class MacTransferStore;
class MainThreadStallWatchdog;
class MenuBarController;
class QCoreApplication;
namespace platform {
class AppBundle;
class ApplicationLauncher;
class AsioExecutor;
class HttpClient;
struct Runtime;
namespace qt {
class QtMainQueue;
}  // namespace qt
}  // namespace platform
namespace update {
class MacUpdateChecker;
}  // namespace update

// What main() hands the app: the process's own edges, which it keeps.
struct ProcessEdges {
    // The pids of other running copies of the app; empty to go on.
    std::function<std::vector<int>()> otherInstances;
    // Leaves the process now with a status.
    std::function<void(int status)> leave;
    // One line for whoever started the app.
    std::function<void(const std::string& line)> tell;
    // The arguments the application object is opened with; Qt keeps them for its lifetime.
    int argc = 0;
    char** argv = nullptr;
};

// The app's composition root. It makes the services in the order start-up fixes
// (LumaroStartup), holds them for the life of the process and hands each its neighbours; from
// its construction on, a configured service used before the root made it is a fault
// (core/log/SharedInstanceOrder.h). Read from `run()` down: each step below is one step of
// start-up, in order.
class Startup {
public:
    explicit Startup(ProcessEdges edges);
    ~Startup();
    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;

    // Brings the app up; false when another copy runs (the process has then been left).
    bool run();

    // Once up: the hub, the main loop's executor and what the status item is.
    MacServerManager& hub() const { return *hub_; }
    platform::AsioExecutor& executor() const { return *executor_; }
    MenuBarHost::StatusItemKind statusItemKind() const;

private:
    // The steps, in their order.
    void makeApplication();
    void makeTermination();
    void makeMenuBar();
    void makePairingPrompt();
    void makeHubServices();
    void makePairing();
    void startHub();
    void installMenuBar();
    void startUpdateChecker();
    void makePanelServices();
    void startStallWatchdog();
    void submitHelperInstall();

    // Made on its first use, which stays where start-up has always had it.
    AccessibilityPermission& accessibility() const;
    LocalNetworkPermission& localNetwork() const;
    PermissionPanes& panes() const;
    // Made before the hub; the areas made before it reach it only once it is there.
    MacPairingCoordinator& pairing() const;
    // The Mac's identity, made by its first use (the menu bar's, in start-up) on the one name.
    DeviceIdentity& identity() { return identity_->get(); }
    // The same, for the services that ask for it when a greeting needs it.
    std::function<DeviceIdentity&()> identitySource() {
        return [this]() -> DeviceIdentity& { return identity(); };
    }
    // The hub for the areas made before it, which reach it only once it runs.
    MacServerManager& madeHub() const;
    // What the panel reaches.
    PanelNeighbours panelNeighbours();
    // Made with the termination, which may stop it before either watchdog starts.
    CrashWatchdog& crashWatchdog() const { return *crashWatchdog_; }

    ProcessEdges edges_;
    // The onboarding's launch check and window, configured before anything else runs.
    OnboardingCalls onboarding_;

    bool hasDisplay_ = false;
    std::unique_ptr<QCoreApplication> application_;
    std::shared_ptr<platform::qt::QtMainQueue> mainLoop_;
    platform::Runtime* runtime_ = nullptr;
    platform::AsioExecutor* executor_ = nullptr;
    std::shared_ptr<AppTermination> termination_;
    std::shared_ptr<MenuBarHost> menuBarHost_;
    std::shared_ptr<MenuBarController> menuBar_;
    std::shared_ptr<CrashWatchdog> crashWatchdog_;

    // The areas around the hub, made with its services; the hub is reached through `lateHub_`
    // by the ones made before it.
    std::shared_ptr<assembly::LateHub> lateHub_ = std::make_shared<assembly::LateHub>();
    assembly::InputArea input_;
    assembly::ShortcutsArea shortcuts_;
    std::shared_ptr<MacAppLists> appLists_;
    std::shared_ptr<MacTransferStore> transferStore_;
    std::shared_ptr<TransferWindowController> transferWindow_;
    std::shared_ptr<MacUsbmuxDialer> usb_;
    std::shared_ptr<MacAudioUsbmuxDialer> audioDialer_;
    std::shared_ptr<MacAudioForwarder> audioForwarder_;
    assembly::DisplayArea display_;
    // The boot auto-lock, and the second slot and peer-to-peer server the hub is connected to.
    assembly::ShellArea shell_;
    // What the hub is made on, from its services' step to its own.
    HubServices hubServices_;
    std::shared_ptr<MacServerManager> hub_;
    // The hub's dispatcher, which the hub and the pairing side hold only weakly.
    std::shared_ptr<MacInboundDispatcher> dispatcher_;
    // The host's name, asked once; every user of the Mac's name is handed this one.
    assembly::MacName macName_;
    std::unique_ptr<assembly::MacIdentity> identity_;
    // Made with the hub's services, before the second slot that reads it.
    std::unique_ptr<TrustStore> trustStore_;
    // The one prompt window's controller, made with the application on the window maker (none
    // without a display) and the session's lock state it reads.
    std::shared_ptr<const platform::ScreenLockState> screenLock_;
    std::shared_ptr<PairingPromptWindowFactorySeam> promptWindows_;
    std::shared_ptr<MacPairingPromptController> prompt_;
    // The coordinator, made before the hub on the hub's half of the road between them, which is
    // connected once the hub and its dispatcher exist.
    std::shared_ptr<HubPairingLink> hubLink_;
    std::shared_ptr<MacPairingCoordinator> coordinator_;
    // What the primary tablet showed on its links: its session's, read and judged by the coordinator.
    std::shared_ptr<PrimaryTablet> primaryTablet_;
    // The panel's services, made at start with a display and shared by every content; never
    // destroyed, as the panel's contents reach them for the life of the process.
    PanelServices* panelServices_ = nullptr;

    // The services made after the hub, and what the update checker reads and runs.
    std::unique_ptr<platform::AppBundle> bundle_;
    std::unique_ptr<platform::HttpClient> http_;
    std::unique_ptr<platform::ApplicationLauncher> launcher_;
    std::shared_ptr<update::MacUpdateChecker> updateChecker_;
    std::shared_ptr<MainThreadStallWatchdog> stallWatchdog_;
};
