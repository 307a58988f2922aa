#pragma once

#include <cstdint>
#include <optional>

#include "platform/PointerEvents.h"

namespace platform {

// One synthesised key transition: a Mac virtual key code, down or up, and the modifier flags
// (`ModifierFlag` bits) it carries, always set explicitly by the poster.
struct KeyStroke {
    uint16_t keyCode = 0;
    bool isDown = true;
    uint64_t flags = 0;
    EventSourceKind source = EventSourceKind::none;

    bool operator==(const KeyStroke&) const = default;
};

// The keyboard's own repeat settings, in sixtieths of a second as the preferences count them.
struct KeyRepeatRate {
    double initialDelayTicks = 0;
    double intervalTicks = 0;
};

// Posts key events into the window system.
class KeyEventSink {
public:
    virtual ~KeyEventSink() = default;
    // At the HID event tap. False when the event could not be made (a key code the system has
    // no key for) or posted.
    virtual bool post(const KeyStroke& stroke) = 0;
    // To one process only.
    virtual bool postToProcess(const KeyStroke& stroke, int pid) = 0;
    // The system's repeat settings, when it has any.
    virtual std::optional<KeyRepeatRate> systemRepeatRate() { return std::nullopt; }
    // The key-ups that follow let go of keys because the link is gone, not because the user
    // lifted them: a modifier held alone does not act as a tap of its own.
    virtual void releasingAll() {}
};

}  // namespace platform
