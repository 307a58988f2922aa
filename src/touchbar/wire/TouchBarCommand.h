#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Geometry.h"
#include "platform/RawEnum.h"

// Window placements of the strip, in a frame whose y axis grows downwards.
enum class TileAction : uint8_t {
    leftHalf = 0,
    rightHalf = 1,
    topHalf = 2,
    bottomHalf = 3,
    fill = 4,
    leftTwoThirds = 5,
    centerThird = 6,
    topLeftQuarter = 7,
};

// Where the window goes inside `frame`. Odd sizes give the extra point to the right and
// bottom halves.
platform::Rect rect(TileAction action, const platform::Rect& frame);
// The action's icon as rectangles in the unit square (one each).
std::vector<platform::Rect> glyphRects(TileAction action);
std::string displayName(TileAction action);  // localised
std::string groupName(TileAction action);    // localised
// The eight actions in raw-value order, and their group names in order of first appearance.
const std::vector<TileAction>& tileActionsOrdered();
std::vector<std::string> tileActionGroupOrder();

// The space and window overview keys.
enum class WindowExposeAction : uint8_t {
    appWindows = 0,
    missionControl = 1,
    spacePrevious = 2,
    spaceNext = 3,
};

std::string displayName(WindowExposeAction action);  // localised
// The arrow key pressed with Control for the action (virtual key code).
std::optional<uint16_t> controlArrowKeyCode(WindowExposeAction action);

// The music apps the strip's "love" button addresses. Travels as its text.
enum class MusicSource { appleMusic, netease, qq, spotify };

std::string_view rawValue(MusicSource source);
std::optional<MusicSource> musicSourceFromRaw(std::string_view text);
std::string displayName(MusicSource source);
const std::vector<std::string>& candidateBundleIDs(MusicSource source);
const std::string& primaryBundleID(MusicSource source);
std::optional<std::string> assetIconName(MusicSource source);
// The first source whose candidates hold exactly this bundle identifier.
std::optional<MusicSource> matchingMusicSource(std::string_view bundleID);

template <>
struct platform::EnumCases<TileAction> {
    static constexpr std::array values{TileAction::leftHalf,    TileAction::rightHalf,     TileAction::topHalf,
                                       TileAction::bottomHalf,  TileAction::fill,          TileAction::leftTwoThirds,
                                       TileAction::centerThird, TileAction::topLeftQuarter};
};
template <>
struct platform::EnumCases<WindowExposeAction> {
    static constexpr std::array values{WindowExposeAction::appWindows, WindowExposeAction::missionControl,
                                       WindowExposeAction::spacePrevious, WindowExposeAction::spaceNext};
};
template <>
struct platform::EnumCases<MusicSource> {
    static constexpr std::array values{MusicSource::appleMusic, MusicSource::netease, MusicSource::qq,
                                       MusicSource::spotify};
};

// One action of the tablet's strip. Each case is its own struct carrying its wire byte; the
// command holds exactly one of them.
class TouchBarCommand {
public:
    struct OpenApp {
        static constexpr uint8_t wireByte = 0;
        std::string bundleID{};
        bool operator==(const OpenApp&) const = default;
    };
    struct WifiSettings {
        static constexpr uint8_t wireByte = 1;
        bool operator==(const WifiSettings&) const = default;
    };
    struct BluetoothSettings {
        static constexpr uint8_t wireByte = 2;
        bool operator==(const BluetoothSettings&) const = default;
    };
    struct ToggleFocus {
        static constexpr uint8_t wireByte = 3;
        bool operator==(const ToggleFocus&) const = default;
    };
    struct CycleAirDrop {
        static constexpr uint8_t wireByte = 4;
        bool operator==(const CycleAirDrop&) const = default;
    };
    struct CloseWindow {
        static constexpr uint8_t wireByte = 5;
        bool operator==(const CloseWindow&) const = default;
    };
    struct MinimizeWindow {
        static constexpr uint8_t wireByte = 6;
        bool operator==(const MinimizeWindow&) const = default;
    };
    struct TileWindow {
        static constexpr uint8_t wireByte = 7;
        TileAction action = TileAction::leftHalf;
        bool operator==(const TileWindow&) const = default;
    };
    struct SetFocusMode {
        static constexpr uint8_t wireByte = 8;
        std::string identifier{};  // empty switches the focus off
        bool operator==(const SetFocusMode&) const = default;
    };
    struct RequestWeather {
        static constexpr uint8_t wireByte = 9;
        bool operator==(const RequestWeather&) const = default;
    };
    struct MediaPrevious {
        static constexpr uint8_t wireByte = 10;
        bool operator==(const MediaPrevious&) const = default;
    };
    struct MediaPlayPause {
        static constexpr uint8_t wireByte = 11;
        bool operator==(const MediaPlayPause&) const = default;
    };
    struct MediaNext {
        static constexpr uint8_t wireByte = 12;
        bool operator==(const MediaNext&) const = default;
    };
    struct MediaLove {
        static constexpr uint8_t wireByte = 13;
        MusicSource source = MusicSource::appleMusic;
        bool operator==(const MediaLove&) const = default;
    };
    struct MediaVolume {
        static constexpr uint8_t wireByte = 14;
        int64_t percent = 0;
        bool operator==(const MediaVolume&) const = default;
    };
    struct MediaMuteToggle {
        static constexpr uint8_t wireByte = 15;
        bool operator==(const MediaMuteToggle&) const = default;
    };
    struct MediaSeek {
        static constexpr uint8_t wireByte = 16;
        int64_t permille = 0;  // 0 ... 1000 of the track
        bool operator==(const MediaSeek&) const = default;
    };
    struct WindowExpose {
        static constexpr uint8_t wireByte = 17;
        WindowExposeAction action = WindowExposeAction::appWindows;
        bool operator==(const WindowExpose&) const = default;
    };

    // Declared in wire-byte order, so the index of a case is its byte (checked in the source).
    using Case = std::variant<OpenApp, WifiSettings, BluetoothSettings, ToggleFocus, CycleAirDrop, CloseWindow,
                              MinimizeWindow, TileWindow, SetFocusMode, RequestWeather, MediaPrevious, MediaPlayPause,
                              MediaNext, MediaLove, MediaVolume, MediaMuteToggle, MediaSeek, WindowExpose>;
    static constexpr size_t caseCount = std::variant_size_v<Case>;

    template <class C>
    requires std::is_constructible_v<Case, C&&> TouchBarCommand(C&& command) : case_(std::forward<C>(command)) {}

    uint8_t actionByte() const;
    const Case& value() const { return case_; }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&case_);
    }

    // The command that `actionByte` names when it takes no argument; nothing for the cases
    // with one and for bytes that name no command.
    static std::optional<TouchBarCommand> withoutArgument(uint8_t actionByte);
    // True for bytes 0 ... 17.
    static bool isActionByte(uint8_t actionByte) { return actionByte < caseCount; }

    bool operator==(const TouchBarCommand&) const = default;

private:
    Case case_;
};
