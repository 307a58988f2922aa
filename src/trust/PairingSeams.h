#pragma once

#include <memory>
#include <string>

#include "core/protocol/LumaroMessage.h"
#include "trust/PairingValues.h"

// What the pairing side needs of the services around it. The coordinator reaches the hub, the
// second-tablet slot, the menu bar and the system sound only through these; until their owners
// plug in, the idle stand-ins of `PairingServices` do nothing.

// The connection hub, seen from the pairing side.
class PairingHubSeam {
public:
    virtual ~PairingHubSeam() = default;
    // Writes one message on every live link to the tablet; dropped without a link.
    virtual void sendToPeer(const LumaroMessage& message) = 0;
    // Tells the tablet why its session ends, then closes the primary links shortly after.
    virtual void terminateSession(SessionTerminationReason reason, const std::string& message) = 0;
    virtual void closePeerConnections() = 0;
    // Replays a display request that was held back while the gate was shut.
    virtual void flushDeferredHandshake() = 0;
    // Writes one message on the primary tablet's link `via` alone.
    virtual void sendOn(PrimaryLink via, const LumaroMessage& message) = 0;
    // Closes the primary tablet's link `via` alone.
    virtual void closeLink(PrimaryLink via) = 0;
    // A newcomer beside the tablet proved a paired key on the tablet's link `via`: it goes to the
    // place the door's rules give it, told where it stands; the tablet's session goes on.
    virtual void newcomerProvedPaired(PrimaryLink via) = 0;
};

// The second-tablet slot: the pairing side answers its tablet's requests through it.
class SecondaryPairingSeam {
public:
    virtual ~SecondaryPairingSeam() = default;
    // Dropped when the slot has no proven tablet.
    virtual void send(const LumaroMessage& message) = 0;
    // Looks the slot's tablet up in the trust store again after the user allowed it.
    virtual void refreshTrust() = 0;
    // The slot's tablet proved the key of `fingerprint` under `deviceID` on its live connection.
    virtual bool holdsProvenKey(const std::string& deviceID, const std::string& fingerprint) const = 0;
};

// The menu-bar controller's panel.
class MenuBarPanelSeam {
public:
    virtual ~MenuBarPanelSeam() = default;
    virtual void showPanelIfNeeded() = 0;
};

// The system's alert sound.
class SystemBeepSeam {
public:
    virtual ~SystemBeepSeam() = default;
    virtual void beep() = 0;
};

// The pairing prompt's window; the view inside it renders `MacPairingPromptModel`.
class PairingPromptWindowSeam {
public:
    virtual ~PairingPromptWindowSeam() = default;
    // Centres the window, activates the app and brings the window to the front as key window.
    virtual void present() = 0;
    virtual void orderOut() = 0;
    // Shows what the model says now, where it stands, without bringing it forward.
    virtual void refresh() = 0;
};

// Makes the one prompt window on the first request; `title` is fixed from then on.
class PairingPromptWindowFactorySeam {
public:
    virtual ~PairingPromptWindowFactorySeam() = default;
    virtual std::unique_ptr<PairingPromptWindowSeam> makeWindow(const std::string& title) = 0;
};

struct PairingServices {
    std::shared_ptr<PairingHubSeam> hub;
    std::shared_ptr<SecondaryPairingSeam> secondary;
    std::shared_ptr<MenuBarPanelSeam> menuBar;
    std::shared_ptr<SystemBeepSeam> beep;

    // Fills whatever is still null with a stand-in that does nothing.
    PairingServices completed() const;
};
