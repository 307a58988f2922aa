#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/KeyEvents.h"
#include "platform/linux/x11/XConnection.h"

namespace platform::x11 {

// Posts key events through XTest on a connection of its own. Mac key codes go through one
// table to keysyms and the server's keycodes; a code without a key on this keymap is not
// created. Before a non-modifier key the server's Shift, Control, Alt and Super are set to the
// event's flags and put back as they were once the key is posted (a chord leaves no modifier
// held, and the user's own held keys stay held), and a held key has the server's own auto-repeat switched off until its
// key-up, so only the caller's repeats reach the clients.
class X11KeyEventSink final : public KeyEventSink {
public:
    // Null without XTest on `connection`; `reason` then says why.
    static std::unique_ptr<X11KeyEventSink> make(std::unique_ptr<XConnection> connection,
                                                 std::string* reason = nullptr);
    ~X11KeyEventSink() override;

    bool post(const KeyStroke& stroke) override;
    bool postToProcess(const KeyStroke& stroke, int pid) override;
    std::optional<KeyRepeatRate> systemRepeatRate() override;

    // The keycode a Mac key code types on this keymap; 0 when none.
    unsigned keycodeFor(uint16_t macKeyCode);

private:
    explicit X11KeyEventSink(std::unique_ptr<XConnection> connection) : connection_(std::move(connection)) {}
    bool postLocked(const KeyStroke& stroke);
    // The modifier keycodes one event pressed and let go of to carry its flags.
    struct ModifierChange {
        std::vector<unsigned> pressed;
        std::vector<unsigned> released;
    };
    ModifierChange syncModifiers(uint64_t flags);
    void restoreModifiers(const ModifierChange& change);
    void holdAutoRepeat(unsigned keycode, bool down);

    std::mutex mutex_;
    std::unique_ptr<XConnection> connection_;
    std::map<uint16_t, unsigned> keycodes_;
    std::map<unsigned, bool> savedAutoRepeat_;  // keycodes we turned off, with their old mode
};

// The keysym of a Mac key code, or 0.
unsigned long keysymForMacKeyCode(uint16_t macKeyCode);

}  // namespace platform::x11
