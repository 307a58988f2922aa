#pragma once

#include <memory>

#include "display/service/DisplayServiceSeams.h"

class MacServerManager;
class MacUsbmuxDialer;

// The display services' hub seam answered by the connection hub and its pairing gate. Holds
// the hub weakly: the hub holds the services.
class HubDisplayRoutes final : public DisplayHubSeam {
public:
    explicit HubDisplayRoutes(std::weak_ptr<MacServerManager> hub) : hub_(std::move(hub)) {}
    void sendToPrimaryOnly(const LumaroMessage& message) override;
    void sendToSecondary(const LumaroMessage& message) override;
    void noteHandshakeReply() override;
    bool hasAnyControlChannel() const override;
    std::optional<std::string> trustedPrimaryAddress() const override;
    std::optional<std::string> trustedSecondaryAddress() const override;
    bool primaryTabletIsTrusted() const override;

private:
    std::weak_ptr<MacServerManager> hub_;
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
