#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/ShortcutModifiers.h"
#include "platform/Base64.h"
#include "platform/RawEnum.h"
#include "transfer/wire/TransferPacket.h"

// The small records and enumerations that ride in the tablet messages. Plain values; equality
// compares every field (floats numerically, so a NaN never equals itself).

// Relative finger motion on the tablet.
struct TouchDelta {
    float dx = 0;
    float dy = 0;
    bool operator==(const TouchDelta&) const = default;
};

struct ScrollDelta {
    float dx = 0;
    float dy = 0;
    bool operator==(const ScrollDelta&) const = default;
};

// The Mac's cursor as fractions of the main display.
struct CursorPosition {
    float x = 0;
    float y = 0;
    bool operator==(const CursorPosition&) const = default;
};

enum class KeyAction : uint8_t { down = 0, up = 1 };

// One key transition; `keyCode` is a USB HID usage.
struct KeyEvent {
    using Action = KeyAction;
    uint16_t keyCode = 0;
    Action action = Action::down;
    bool operator==(const KeyEvent&) const = default;
};

// 0 left, 1 right, 2 the third button.
struct MouseButton {
    using Action = KeyAction;
    uint8_t button = 0;
    Action action = Action::down;
    bool operator==(const MouseButton&) const = default;
};

struct KeyCombo {
    uint16_t keyCode = 0;
    ShortcutModifiers modifiers{};
    std::string label{};  // names the combination
    bool operator==(const KeyCombo&) const = default;
};

// The Mac's current keyboard input source.
struct InputSourceInfo {
    bool isChinese = false;
    std::string localizedName{};
    bool operator==(const InputSourceInfo&) const = default;
};

// Travels as its text.
enum class FrontmostDocumentKind : uint8_t { unknown, text, sheet, slide };

std::string_view rawValue(FrontmostDocumentKind kind);
std::optional<FrontmostDocumentKind> frontmostDocumentKindFromRaw(std::string_view text);
// Empty for `unknown`, else the localised kind word; for log lines.
std::string displayName(FrontmostDocumentKind kind);

struct FrontmostAppInfo {
    std::string bundleID{};
    std::string displayName{};
    FrontmostDocumentKind documentKind = FrontmostDocumentKind::unknown;
    bool operator==(const FrontmostAppInfo&) const = default;
};

enum class GestureTapKind : uint8_t { twoFingerTap = 1, threeFingerTap = 2 };

struct GestureTap {
    // The globe (function) key inside `modifiers`.
    static constexpr uint32_t globeFlag = 0x200;
    // The globe bit with shift, control, option and command.
    static constexpr uint32_t knownModifierMask = 0x1E0200;

    GestureTapKind gesture = GestureTapKind::twoFingerTap;
    uint32_t modifiers = 0;  // held on the tablet, in the platform's event-flag bits
    std::string target{};    // an encoded GestureTapTarget

    static constexpr uint32_t maskedModifiers(uint32_t flags) { return flags & knownModifierMask; }
    static constexpr bool hasGlobe(uint32_t flags) { return (flags & globeFlag) != 0; }

    bool operator==(const GestureTap&) const = default;
};

enum class HapticStyle : uint8_t { light = 0, medium = 1, heavy = 2, selection = 3, soft = 4, rigid = 5 };

enum class SystemAction : uint8_t {
    spotlight = 0,
    screenshot = 1,
    showDesktop = 2,
    lockScreen = 3,
    volumeUp = 4,
    mute = 5,
};

enum class ListKind : uint8_t {
    switchableApps = 0,
    clipboard = 1,
    installedApps = 2,
    touchBarApps = 3,
    focusModes = 4,
};

// The parts of the two-part payloads.
struct ListPayload {
    ListKind kind = ListKind::clipboard;
    std::vector<std::string> items{};
    bool operator==(const ListPayload&) const = default;
};

struct ListSelect {
    ListKind kind = ListKind::clipboard;
    uint8_t index = 0;
    bool operator==(const ListSelect&) const = default;
};

struct VolumeState {
    float level = 0;
    bool muted = false;
    bool operator==(const VolumeState&) const = default;
};

struct AppIcon {
    std::string bundleID{};
    platform::Bytes png{};
    bool operator==(const AppIcon&) const = default;
};

// Where a stream listens: `displayService` and `audioChannel`.
struct ChannelAnnouncement {
    uint16_t port = 0;
    std::vector<std::string> hosts{};
    bool operator==(const ChannelAnnouncement&) const = default;
};

struct DisplayNotice {
    bool locked = false;
    std::string text{};
    bool operator==(const DisplayNotice&) const = default;
};

// A transfer packet and the raw chunk bytes behind it.
struct TransferMessage {
    TransferPacket packet{};
    platform::Bytes body{};
    bool operator==(const TransferMessage&) const = default;
};

// The user-defaults key of the boot auto-lock switch; the switch itself travels as a flag.
namespace BootAutoLockSetting {
inline constexpr std::string_view storageKey = "lm.bootAutoLock";
}

template <>
struct platform::EnumCases<KeyAction> {
    static constexpr std::array values{KeyAction::down, KeyAction::up};
};
template <>
struct platform::EnumCases<FrontmostDocumentKind> {
    static constexpr std::array values{FrontmostDocumentKind::unknown, FrontmostDocumentKind::text,
                                       FrontmostDocumentKind::sheet, FrontmostDocumentKind::slide};
};
template <>
struct platform::EnumCases<GestureTapKind> {
    static constexpr std::array values{GestureTapKind::twoFingerTap, GestureTapKind::threeFingerTap};
};
template <>
struct platform::EnumCases<HapticStyle> {
    static constexpr std::array values{HapticStyle::light,     HapticStyle::medium, HapticStyle::heavy,
                                       HapticStyle::selection, HapticStyle::soft,   HapticStyle::rigid};
};
template <>
struct platform::EnumCases<SystemAction> {
    static constexpr std::array values{SystemAction::spotlight,  SystemAction::screenshot, SystemAction::showDesktop,
                                       SystemAction::lockScreen, SystemAction::volumeUp,   SystemAction::mute};
};
template <>
struct platform::EnumCases<ListKind> {
    static constexpr std::array values{ListKind::switchableApps, ListKind::clipboard, ListKind::installedApps,
                                       ListKind::touchBarApps, ListKind::focusModes};
};
