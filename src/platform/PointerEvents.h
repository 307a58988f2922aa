#pragma once

#include <cstdint>
#include <optional>

#include "platform/Geometry.h"

namespace platform {

// Mouse event types by the numbers the input code reasons in.
enum class MouseEventType : int {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
};

// Where an event says it comes from: no source, or one of the HID system's state.
enum class EventSourceKind { none, hidSystemState };

// One synthesised mouse event. Location in global display points (origin at the top left of
// the main display, y downward). Integer fields are set only when the poster sets them.
struct MouseEvent {
    MouseEventType type = MouseEventType::mouseMoved;
    Point location;
    int button = 0;                                // 0 left, 1 right, 2 other
    std::optional<int64_t> eventNumber;            // field 0
    std::optional<int64_t> clickState;             // field 1
    std::optional<int64_t> deltaY;                 // field 5
    std::optional<int64_t> windowUnderPointer;     // field 91
    std::optional<int64_t> windowThatCanHandleIt;  // field 92
    std::optional<uint64_t> flags;
    EventSourceKind source = EventSourceKind::none;

    bool operator==(const MouseEvent&) const = default;
};

// One pixel scroll-wheel event with two wheels, as a trackpad makes it. The wheel values are
// the creation arguments; the rest are the event's fields by number, set only when the poster
// sets them. A scroll event carries either the scroll phase and count (a finger gesture) or the
// momentum phase; an ending event carries one phase set to 8 and no deltas.
struct ScrollEvent {
    int32_t wheel1 = 0;                          // vertical whole pixels
    int32_t wheel2 = 0;                          // horizontal whole pixels
    int64_t continuous = 1;                      // field 88
    std::optional<double> fixedPointDeltaAxis1;  // field 93, exact vertical pixels
    std::optional<double> fixedPointDeltaAxis2;  // field 94, exact horizontal pixels
    std::optional<int64_t> pointDeltaAxis1;      // field 96
    std::optional<int64_t> pointDeltaAxis2;      // field 97
    std::optional<int64_t> scrollPhase;          // field 99: 1 began, 4 changed, 8 ended
    std::optional<int64_t> scrollCount;          // field 100
    std::optional<int64_t> momentumPhase;        // field 123: 1, 4, 8
    uint64_t flags = 0;
    EventSourceKind source = EventSourceKind::none;

    bool operator==(const ScrollEvent&) const = default;
};

// Modifier flag bits as key events and the flag reads carry them.
namespace ModifierFlag {
inline constexpr uint64_t capsLock = 0x10000;
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;
inline constexpr uint64_t command = 0x100000;
inline constexpr uint64_t function = 0x800000;
}  // namespace ModifierFlag

// Posts mouse events into the window system and reads the live pointer.
class PointerEventSink {
public:
    virtual ~PointerEventSink() = default;
    // At the HID event tap. False when the event could not be made or posted.
    virtual bool post(const MouseEvent& event) = 0;
    // To one process only (the lock screen's).
    virtual bool postToProcess(const MouseEvent& event, int pid) = 0;
    // A scroll event at the HID event tap, for the window under the pointer. False when it
    // could not be made or posted.
    virtual bool postScroll(const ScrollEvent& event) {
        (void)event;
        return false;
    }
    // The real cursor, in global display points; empty when it cannot be read.
    virtual std::optional<Point> cursorLocation() = 0;
    // The modifier flags held on the keyboard now (`ModifierFlag` bits).
    virtual uint64_t modifierFlags() = 0;
    // Moves the cursor to a global point without posting an event; false when it cannot.
    virtual bool warpCursor(Point global) {
        (void)global;
        return false;
    }
};

// Where no window system is there to post into: every post fails, there is no cursor.
class NoPointerEventSink final : public PointerEventSink {
public:
    bool post(const MouseEvent&) override { return false; }
    bool postToProcess(const MouseEvent&, int) override { return false; }
    std::optional<Point> cursorLocation() override { return std::nullopt; }
    uint64_t modifierFlags() override { return 0; }
};

}  // namespace platform
