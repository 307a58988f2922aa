#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>

#include "display/wire/DisplayWire.h"

// The tablet's control messages, carried in `control` frames on either display connection: an
// op byte, then fixed big-endian fields (floats as their 32-bit patterns, flags as 1 or 0 and
// read as true for any non-zero byte). Both directions exist; the tablet's half serves tests.
enum class DisplayControlOp : uint8_t {
    start = 1,
    stop,
    pointerMove,
    button,
    scroll,
    pointerGain,
    renderStats,
    hello,
    pinch,
    grabStart,
    grabEnd,
    mediaVolume,
    mediaSeek,
    spaceSwitch,
    missionControl,
    touchDrag,
    doubleClick,
    touchHold,
    touchDown,
    touchUp,
    touchLock,
    hotZoneConfig,
    appExpose,
    tripleClick,
    pencilTap,
    wifiKeepAwake,
};

class DisplayControl {
public:
    using Op = DisplayControlOp;

    // Cases that carry nothing after the op byte.
    template <Op>
    struct Bare {
        bool operator==(const Bare&) const = default;
    };
    // Cases that carry one normalised point of the streamed picture (0 to 1 from the top left).
    template <Op>
    struct AtPoint {
        float nx = 0;
        float ny = 0;
        bool operator==(const AtPoint&) const = default;
    };
    // Cases that carry a signed step of a gesture.
    template <Op>
    struct Step {
        int8_t step = 0;
        bool operator==(const Step&) const = default;
    };

    struct Start {
        uint16_t width = 0;
        uint16_t height = 0;
        uint8_t fps = 0;
        bool operator==(const Start&) const = default;
    };
    struct Button {
        uint8_t button = 0;  // 0 the left button, any other value the right one
        bool down = false;
        bool isRight() const { return button != 0; }
        bool operator==(const Button&) const = default;
    };
    struct Scroll {
        float dx = 0;
        float dy = 0;
        bool operator==(const Scroll&) const = default;
    };
    struct PointerGain {
        float gain = 0;
        bool operator==(const PointerGain&) const = default;
    };
    // The tablet's playback statistics of its last reporting period; times in milliseconds
    // since 1 January 2001 UTC.
    struct RenderStats {
        uint32_t recv = 0;
        uint32_t shown = 0;
        uint32_t sbFail = 0;
        uint32_t layerDropped = 0;
        uint16_t gapP50ms = 0;
        uint16_t gapP99ms = 0;
        uint16_t gapMaxms = 0;
        uint64_t lastEncodedMs = 0;
        uint64_t lastRecvMs = 0;
        uint64_t sentAtMs = 0;
        bool operator==(const RenderStats&) const = default;
    };
    struct Hello {
        bool supportsHEVC = false;
        bool operator==(const Hello&) const = default;
    };
    struct Pinch {
        float delta = 0;
        bool operator==(const Pinch&) const = default;
    };
    struct SpaceSwitch {
        bool forward = false;
        bool operator==(const SpaceSwitch&) const = default;
    };
    // Phases 1 begin, 2 move, 4 cancel, 5 pointer only; any other ends the drag. `dtMs`, the
    // time since the tablet's previous sample, travels only in 12-byte messages.
    struct TouchDrag {
        uint8_t phase = 0;
        float nx = 0;
        float ny = 0;
        std::optional<uint16_t> dtMs;
        bool operator==(const TouchDrag&) const = default;
    };
    struct HotZoneConfig {
        uint8_t corner = 0;
        uint8_t edge = 0;
        bool operator==(const HotZoneConfig&) const = default;
    };

    using Stop = Bare<Op::stop>;
    using PointerMove = AtPoint<Op::pointerMove>;
    using GrabStart = Bare<Op::grabStart>;
    using GrabEnd = Bare<Op::grabEnd>;
    using MediaVolume = Step<Op::mediaVolume>;
    using MediaSeek = Step<Op::mediaSeek>;
    using MissionControl = Bare<Op::missionControl>;
    using DoubleClick = AtPoint<Op::doubleClick>;
    using TouchHold = AtPoint<Op::touchHold>;
    using TouchDown = AtPoint<Op::touchDown>;
    using TouchUp = AtPoint<Op::touchUp>;
    using TouchLock = AtPoint<Op::touchLock>;
    using AppExpose = Bare<Op::appExpose>;
    using TripleClick = AtPoint<Op::tripleClick>;
    using PencilTap = Bare<Op::pencilTap>;
    using WifiKeepAwake = Bare<Op::wifiKeepAwake>;

    // In op order: the alternative at index i is op i + 1.
    using Value =
        std::variant<Start, Stop, PointerMove, Button, Scroll, PointerGain, RenderStats, Hello, Pinch, GrabStart,
                     GrabEnd, MediaVolume, MediaSeek, SpaceSwitch, MissionControl, TouchDrag, DoubleClick, TouchHold,
                     TouchDown, TouchUp, TouchLock, HotZoneConfig, AppExpose, TripleClick, PencilTap, WifiKeepAwake>;

    template <class T>
    requires std::is_constructible_v<Value, T> DisplayControl(T value) : value_(std::move(value)) {}

    static DisplayControl start(uint16_t width, uint16_t height, uint8_t fps) { return Start{width, height, fps}; }
    static DisplayControl stop() { return Stop{}; }
    static DisplayControl pointerMove(float nx, float ny) { return PointerMove{nx, ny}; }
    static DisplayControl button(uint8_t which, bool down) { return Button{which, down}; }
    static DisplayControl scroll(float dx, float dy) { return Scroll{dx, dy}; }
    static DisplayControl pointerGain(float gain) { return PointerGain{gain}; }
    static DisplayControl renderStats(const RenderStats& stats) { return stats; }
    static DisplayControl hello(bool supportsHEVC) { return Hello{supportsHEVC}; }
    static DisplayControl pinch(float delta) { return Pinch{delta}; }
    static DisplayControl grabStart() { return GrabStart{}; }
    static DisplayControl grabEnd() { return GrabEnd{}; }
    static DisplayControl mediaVolume(int8_t step) { return MediaVolume{step}; }
    static DisplayControl mediaSeek(int8_t step) { return MediaSeek{step}; }
    static DisplayControl spaceSwitch(bool forward) { return SpaceSwitch{forward}; }
    static DisplayControl missionControl() { return MissionControl{}; }
    static DisplayControl touchDrag(uint8_t phase, float nx, float ny, std::optional<uint16_t> dtMs = std::nullopt) {
        return TouchDrag{phase, nx, ny, dtMs};
    }
    static DisplayControl doubleClick(float nx, float ny) { return DoubleClick{nx, ny}; }
    static DisplayControl touchHold(float nx, float ny) { return TouchHold{nx, ny}; }
    static DisplayControl touchDown(float nx, float ny) { return TouchDown{nx, ny}; }
    static DisplayControl touchUp(float nx, float ny) { return TouchUp{nx, ny}; }
    static DisplayControl touchLock(float nx, float ny) { return TouchLock{nx, ny}; }
    static DisplayControl hotZoneConfig(uint8_t corner, uint8_t edge) { return HotZoneConfig{corner, edge}; }
    static DisplayControl appExpose() { return AppExpose{}; }
    static DisplayControl tripleClick(float nx, float ny) { return TripleClick{nx, ny}; }
    static DisplayControl pencilTap() { return PencilTap{}; }
    static DisplayControl wifiKeepAwake() { return WifiKeepAwake{}; }

    Op op() const { return static_cast<Op>(value_.index() + 1); }
    const Value& value() const { return value_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value_);
    }

    // The op byte and the fields; a `touchDrag` is 10 bytes without `dtMs` and 12 with it.
    DisplayWire::Bytes encode() const;
    // Nothing for an empty payload, an op byte outside 1 to 26 or fewer bytes than the op
    // needs; bytes after the fields are ignored.
    static std::optional<DisplayControl> decode(std::span<const uint8_t> payload);
    // The fewest bytes a message of `op` has, its op byte included.
    static size_t minimumLength(Op op);

    bool operator==(const DisplayControl&) const = default;

private:
    Value value_;
};

template <>
struct platform::EnumCases<DisplayControlOp> {
    static constexpr auto values = [] {
        std::array<DisplayControlOp, 26> all{};
        for (uint8_t i = 0; i < all.size(); ++i) all[i] = static_cast<DisplayControlOp>(i + 1);
        return all;
    }();
};

// The Mac's messages on the cursor connection, carried in `cursor` frames.
enum class DisplayDownlinkOp : uint8_t { cursor = 1, screen, cursorShape, screenLock };

// The cursor shape ids the Mac assigns; 0 is the standard arrow, which the tablet draws itself
// and which carries zero sizes and no image.
namespace DisplayCursorShapeID {
inline constexpr uint8_t arrow = 0;
}

class DisplayDownlink {
public:
    using Op = DisplayDownlinkOp;

    // The Mac cursor's normalised position in the streamed picture.
    struct Cursor {
        float nx = 0;
        float ny = 0;
        bool operator==(const Cursor&) const = default;
    };
    // The pixel size of the picture the cursor position refers to.
    struct Screen {
        uint16_t width = 0;
        uint16_t height = 0;
        bool operator==(const Screen&) const = default;
    };
    // A shape with an image defines (or replaces) the image of its id; one without refers to
    // the image last defined for it.
    struct CursorShape {
        uint8_t id = DisplayCursorShapeID::arrow;
        uint16_t width = 0;
        uint16_t height = 0;
        uint16_t hotX = 0;
        uint16_t hotY = 0;
        std::optional<DisplayWire::Bytes> image;  // PNG
        bool operator==(const CursorShape&) const = default;
    };
    struct ScreenLock {
        bool locked = false;
        bool operator==(const ScreenLock&) const = default;
    };

    using Value = std::variant<Cursor, Screen, CursorShape, ScreenLock>;

    template <class T>
    requires std::is_constructible_v<Value, T> DisplayDownlink(T value) : value_(std::move(value)) {}

    static DisplayDownlink cursor(float nx, float ny) { return Cursor{nx, ny}; }
    static DisplayDownlink screen(uint16_t width, uint16_t height) { return Screen{width, height}; }
    static DisplayDownlink cursorShape(uint8_t id, uint16_t width, uint16_t height, uint16_t hotX, uint16_t hotY,
                                       std::optional<DisplayWire::Bytes> image = std::nullopt) {
        return CursorShape{id, width, height, hotX, hotY, std::move(image)};
    }
    static DisplayDownlink screenLock(bool locked) { return ScreenLock{locked}; }

    Op op() const { return static_cast<Op>(value_.index() + 1); }
    const Value& value() const { return value_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value_);
    }

    // A `cursorShape` is 10 bytes without an image and 14 plus its length with one (an empty
    // image included). Images stay far below 4 GiB.
    DisplayWire::Bytes encode() const;
    // Nothing for an empty payload, an op byte outside 1 to 4 or a message cut short; a
    // `cursorShape` of 11 to 13 bytes, or whose image runs past the end, gives nothing.
    static std::optional<DisplayDownlink> decode(std::span<const uint8_t> payload);

    bool operator==(const DisplayDownlink&) const = default;

private:
    Value value_;
};

template <>
struct platform::EnumCases<DisplayDownlinkOp> {
    static constexpr std::array values{DisplayDownlinkOp::cursor, DisplayDownlinkOp::screen,
                                       DisplayDownlinkOp::cursorShape, DisplayDownlinkOp::screenLock};
};
