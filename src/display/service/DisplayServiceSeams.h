#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/LumaroMessage.h"
#include "display/settings/DisplaySize.h"
#include "platform/StreamConnection.h"

// What the display service needs of its neighbours, each with an idle stand-in for a service
// built without it (the app wires the real ones).

// The slot's virtual display, as far as the service uses it.
class MacVirtualDisplaySeam {
public:
    virtual ~MacVirtualDisplaySeam() = default;
    // 0 while there is none.
    virtual uint32_t displayID() const = 0;
    virtual uint32_t serialNumberForLog() const = 0;
    // Stores the size for the display; true when the display changed.
    virtual bool applyDisplaySize(DisplaySize size) = 0;
};

// The status item: a remote display closes the menu and the panel.
class MenuBarDisplaySeam {
public:
    virtual ~MenuBarDisplaySeam() = default;
    // Any thread.
    virtual void enterRemoteDisplayMode() = 0;
};

// Wakes the Mac's display for remote input. Both return at once.
class RemoteInputWakeSeam {
public:
    virtual ~RemoteInputWakeSeam() = default;
    virtual void noteRemoteInput() = 0;
    virtual void wakeForDisplaySession(std::string_view reason, bool includeLocked) = 0;
};

// The hub, as the two display services use it.
class DisplayHubSeam {
public:
    virtual ~DisplayHubSeam() = default;
    // The primary tablet's control links (TCP, and the USB tunnel while fresh).
    virtual void sendToPrimaryOnly(const LumaroMessage& message) = 0;
    // The second slot's tablet, once it proved itself.
    virtual void sendToSecondary(const LumaroMessage& message) = 0;
    virtual bool hasAnyControlChannel() const = 0;
    // The address that the slot's trusted tablet connects from: the primary tablet's TCP
    // control link while the gate lets it through, the second slot's tablet while it is
    // verified and trusted. Nothing otherwise.
    virtual std::optional<std::string> trustedPrimaryAddress() const = 0;
    virtual std::optional<std::string> trustedSecondaryAddress() const = 0;
    // The Mac's own address on that same link (its local end); nothing when it is unknown.
    virtual std::optional<std::string> trustedPrimaryLocalAddress() const { return std::nullopt; }
    virtual std::optional<std::string> trustedSecondaryLocalAddress() const { return std::nullopt; }
    // Some link of the primary tablet passes the gate (what the cable dialer opens is taken
    // on that ground).
    virtual bool primaryTabletIsTrusted() const = 0;
};

// The USB display dialer of the primary service.
class DisplayUsbDialerSeam {
public:
    using ConnectionHandler = std::function<void(platform::StreamConnectionPtr)>;
    using PresenceHandler = std::function<void(bool)>;
    virtual ~DisplayUsbDialerSeam() = default;
    virtual void start() = 0;
    virtual void stop(bool force) = 0;
    virtual void sessionEnded() = 0;
    virtual void setKeepAlive(bool on) = 0;
    virtual bool isUSBPresent() const = 0;
    virtual void startPresenceMonitor() = 0;
    virtual void setOnVideo(ConnectionHandler handler) = 0;
    virtual void setOnCursor(ConnectionHandler handler) = 0;
    virtual void setOnPresenceChanged(PresenceHandler handler) = 0;
};

// Stand-ins: no virtual display, no status item, nothing woken, no hub, no cable.
struct IdleDisplayNeighbours {
    static std::shared_ptr<MacVirtualDisplaySeam> virtualDisplay();
    static std::shared_ptr<MenuBarDisplaySeam> menuBar();
    static std::shared_ptr<RemoteInputWakeSeam> wake();
    static std::shared_ptr<DisplayHubSeam> hub();
    static std::shared_ptr<DisplayUsbDialerSeam> usbDialer();
};
