#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "display/service/DisplayServiceSeams.h"
#include "display/service/MacDisplaySessionSeam.h"
#include "platform/Runtime.h"
#include "platform/ScreenCapturePermission.h"
#include "seams/HubServices.h"

class MacServerManager;
class MacUsbmuxDialer;

// The display services' hub seam answered by the connection hub and its pairing gate. The hub
// is asked for on each call (the shared one comes into being after its services) and held only
// for the call: the hub holds the services.
class HubDisplayRoutes final : public DisplayHubSeam {
public:
    using HubProvider = std::function<std::shared_ptr<MacServerManager>()>;
    explicit HubDisplayRoutes(HubProvider hub) : provider_(std::move(hub)) {}
    explicit HubDisplayRoutes(std::weak_ptr<MacServerManager> hub)
        : provider_([hub = std::move(hub)] { return hub.lock(); }) {}
    void sendToPrimaryOnly(const LumaroMessage& message) override;
    void sendToSecondary(const LumaroMessage& message) override;
    bool hasAnyControlChannel() const override;
    std::optional<std::string> trustedPrimaryAddress() const override;
    std::optional<std::string> trustedSecondaryAddress() const override;
    std::optional<std::string> trustedPrimaryLocalAddress() const override;
    std::optional<std::string> trustedSecondaryLocalAddress() const override;
    bool primaryTabletIsTrusted() const override;

private:
    std::shared_ptr<MacServerManager> hub() const { return provider_ ? provider_() : nullptr; }
    HubProvider provider_;
};

// The USB display dialer behind its seam.
class UsbmuxDisplayDialer final : public DisplayUsbDialerSeam {
public:
    explicit UsbmuxDisplayDialer(std::shared_ptr<MacUsbmuxDialer> dialer) : dialer_(std::move(dialer)) {}
    void start() override;
    void stop(bool force) override;
    void sessionEnded() override;
    void setKeepAlive(bool on) override;
    bool isUSBPresent() const override;
    void startPresenceMonitor() override;
    void setOnVideo(ConnectionHandler handler) override;
    void setOnCursor(ConnectionHandler handler) override;
    void setOnPresenceChanged(PresenceHandler handler) override;

private:
    std::shared_ptr<MacUsbmuxDialer> dialer_;
};

class MacDisplayService;

// The process's two display services on the real backends (the Asio network, the interface
// list, netlink for the Wi-Fi names), routed through `hub` and the cable dialer `usb`, each
// making its sessions with `makeSession`. Also sets them as the shared ones. Each
// slot gets its virtual display from `virtualDisplays` (primary, second), or none. A handshake
// is answered only while `screenCapture` grants (the capture's own check).
std::pair<std::shared_ptr<MacDisplayService>, std::shared_ptr<MacDisplayService>> makeProcessDisplayServices(
    platform::Runtime& runtime, std::shared_ptr<DisplayHubSeam> hub, MacUsbmuxDialer& usb,
    MacDisplaySessionFactory makeSession, std::shared_ptr<AccessibilityPermissionSeam> accessibility,
    std::shared_ptr<platform::ScreenCapturePermission> screenCapture,
    std::pair<std::shared_ptr<MacVirtualDisplaySeam>, std::shared_ptr<MacVirtualDisplaySeam>> virtualDisplays = {},
    std::shared_ptr<MenuBarDisplaySeam> menuBar = nullptr, std::shared_ptr<RemoteInputWakeSeam> wake = nullptr);
