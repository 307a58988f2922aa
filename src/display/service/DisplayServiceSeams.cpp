/*
 * Supplies do-nothing neighbours, so that the display service can call through its pointers
 * without null checks. Commands have no effect and queries answer zero, false or nothing; the
 * MacDisplayService constructor picks one for each such neighbour its environment leaves null. The
 * objects hold no state, and each factory call makes a new one.
 */
#include "display/service/DisplayServiceSeams.h"

namespace {

class NoVirtualDisplay final : public MacVirtualDisplaySeam {
public:
    uint32_t displayID() const override { return 0; }
    uint32_t serialNumberForLog() const override { return 0; }
    // False means that the display did not change, so a size change restarts no running stream.
    bool applyDisplaySize(DisplaySize) override { return false; }
};

class NoMenuBar final : public MenuBarDisplaySeam {
public:
    void enterRemoteDisplayMode() override {}
};

class NoWake final : public RemoteInputWakeSeam {
public:
    void noteRemoteInput() override {}
    void wakeForDisplaySession(std::string_view, bool) override {}
};

class NoHub final : public DisplayHubSeam {
public:
    void sendToPrimaryOnly(const LumaroMessage&) override {}
    void sendToSecondary(const LumaroMessage&) override {}
    bool hasAnyControlChannel() const override { return false; }
    // Without a trusted address acceptFromListener refuses each connection, so a service without a
    // hub admits nothing from its listeners.
    std::optional<std::string> trustedPrimaryAddress() const override { return std::nullopt; }
    std::optional<std::string> trustedSecondaryAddress() const override { return std::nullopt; }
    bool primaryTabletIsTrusted() const override { return false; }
};

class NoUsbDialer final : public DisplayUsbDialerSeam {
public:
    void start() override {}
    void stop(bool) override {}
    void sessionEnded() override {}
    void setKeepAlive(bool) override {}
    bool isUSBPresent() const override { return false; }
    void startPresenceMonitor() override {}
    // The handler is dropped, so no tunnel ever reaches the service through this dialer.
    void setOnVideo(ConnectionHandler) override {}
    void setOnCursor(ConnectionHandler) override {}
    void setOnPresenceChanged(PresenceHandler) override {}
};

}  // namespace

std::shared_ptr<MacVirtualDisplaySeam> IdleDisplayNeighbours::virtualDisplay() {
    return std::make_shared<NoVirtualDisplay>();
}
std::shared_ptr<MenuBarDisplaySeam> IdleDisplayNeighbours::menuBar() { return std::make_shared<NoMenuBar>(); }
std::shared_ptr<RemoteInputWakeSeam> IdleDisplayNeighbours::wake() { return std::make_shared<NoWake>(); }
std::shared_ptr<DisplayHubSeam> IdleDisplayNeighbours::hub() { return std::make_shared<NoHub>(); }
std::shared_ptr<DisplayUsbDialerSeam> IdleDisplayNeighbours::usbDialer() { return std::make_shared<NoUsbDialer>(); }
