#pragma once

#include <functional>
#include <memory>

#include "trust/MacPairingPromptModel.h"
#include "trust/PairingSeams.h"

class QWidget;

namespace lumaro::qt {

// Makes the pairing prompt as a Qt window over `MacPairingPromptModel`, rebuilt once a second
// while it is up. It comes up on top without taking focus, and none of its buttons is default
// or focusable, so only a click allows; Escape refuses once the user has clicked into it.
class QtPairingPromptWindowFactory final : public PairingPromptWindowFactorySeam {
public:
    struct Actions {
        std::function<MacPairingPromptModel()> model;
        std::function<void(const MacPairingPromptModel& shown)> allow;
        std::function<void(const MacPairingPromptModel& shown)> refuse;  // also Escape
        std::function<void()> closed;                                    // the close button: hidden, no ticket touched
    };

    explicit QtPairingPromptWindowFactory(Actions actions) : actions_(std::move(actions)) {}
    std::unique_ptr<PairingPromptWindowSeam> makeWindow(const std::string& title) override;

    // The last window made, for tests.
    QWidget* lastWindow() const { return last_; }

private:
    Actions actions_;
    QWidget* last_ = nullptr;
};

}  // namespace lumaro::qt
