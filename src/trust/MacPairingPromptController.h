#pragma once

#include <memory>

#include "platform/Clock.h"
#include "platform/ScreenLockState.h"
#include "trust/MacPairingPromptModel.h"
#include "trust/PairingSeams.h"

class MacPairingCoordinator;

// Owns the one floating window that asks the user to allow or refuse a pairing request, and
// what it shows. The coordinator decides when it comes forward and when it goes; the user's
// buttons go back to the coordinator. Main queue only.
class MacPairingPromptController {
public:
    // Keys the window reacts to while it is key.
    enum class Key { returnKey, escape };

    MacPairingPromptController(std::shared_ptr<PairingPromptWindowFactorySeam> windows, const platform::Clock& clock,
                               const platform::ScreenLockState& lock);

    // A prompt that shows no window and reads no lock: where nobody could compare the
    // fingerprints, a request waits unanswered until it expires.
    static std::shared_ptr<MacPairingPromptController> windowless(const platform::Clock& clock);

    // Makes the window on the first call, then brings it forward, centred, each time.
    void show(const MacPairingCoordinator& coordinator);
    void hide();
    // The waiting requests changed: a window on screen shows them now.
    void refresh();
    void hideIfIdle(const MacPairingCoordinator& coordinator);
    // The user closed the window: it hides; no ticket is touched.
    void windowClosed() { visible_ = false; }

    bool hasWindow() const { return window_ != nullptr; }
    bool isVisible() const { return visible_; }

    // What the window shows now: the waiting requests whose minute is not over.
    MacPairingPromptModel model(const MacPairingCoordinator& coordinator) const;

    // The buttons of the request that `shown` displays.
    void allow(MacPairingCoordinator& coordinator, const MacPairingPromptModel& shown);
    void refuse(MacPairingCoordinator& coordinator, const MacPairingPromptModel& shown);
    // Escape refuses; Return does nothing, since allowing must be a deliberate click.
    void keyPressed(Key key, MacPairingCoordinator& coordinator, const MacPairingPromptModel& shown);

private:
    std::shared_ptr<PairingPromptWindowFactorySeam> windows_;
    const platform::Clock& clock_;
    const platform::ScreenLockState& lock_;
    std::unique_ptr<PairingPromptWindowSeam> window_;
    bool visible_ = false;
};
