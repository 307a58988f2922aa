/*
 * Turns an inbound message into debug text by looking its kind up in the `InboundRoutes` table and
 * calling the formatter stored in that row. The enum namers, the float formatter and the touch bar
 * overload of `describe` supply pieces of such text. None of these functions keeps state between
 * calls, so no call order matters here.
 */
#include "net/InboundDebugLine.h"

#include <charconv>
#include <cstdio>

#include "core/log/LumaroGestureLog.h"
#include "net/InboundRoutes.h"

namespace InboundDebugLine {

namespace {

// Text whose content the peer chose joins a line only through here, so app bundle IDs and focus
// mode identifiers get the same escaping and the same limit argument.
std::string peerText(std::string_view text) { return LumaroGestureLog::escaped(text, 200); }

}  // namespace

// `std::to_chars` without a precision picks the fewest digits that still round-trip and ignores
// the locale: 0.1f gives "0.1", not "0.100000".
std::string shortest(float value) {
    // The longest finite result needs 15 characters, as in "-1.17549435e-38", so the conversion
    // cannot run out of room and its error code is not consulted.
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    // `to_chars` writes no terminating zero; the end pointer is what marks the length.
    return std::string(buf, result.ptr);
}

// The returned views point at string literals, so they stay valid after the call. With no
// `default`, a compiler that warns about unhandled enumerators can point out a new one; a value
// matching no case falls through to "?".
std::string_view caseName(SystemAction action) {
    switch (action) {
        case SystemAction::spotlight:
            return "spotlight";
        case SystemAction::screenshot:
            return "screenshot";
        case SystemAction::showDesktop:
            return "showDesktop";
        case SystemAction::lockScreen:
            return "lockScreen";
        case SystemAction::volumeUp:
            return "volumeUp";
        case SystemAction::mute:
            return "mute";
    }
    return "?";
}

std::string_view caseName(ListKind kind) {
    switch (kind) {
        case ListKind::switchableApps:
            return "switchableApps";
        case ListKind::clipboard:
            return "clipboard";
        case ListKind::installedApps:
            return "installedApps";
        case ListKind::touchBarApps:
            return "touchBarApps";
        case ListKind::focusModes:
            return "focusModes";
    }
    return "?";
}

std::string_view caseName(TransferOp op) {
    switch (op) {
        case TransferOp::text:
            return "text";
        case TransferOp::fileBegin:
            return "fileBegin";
        case TransferOp::fileChunk:
            return "fileChunk";
        case TransferOp::fileEnd:
            return "fileEnd";
    }
    return "?";
}

// Unlike the switches, this has no "?" fallback: every value other than `down` reads as "up".
std::string_view caseName(KeyAction action) { return action == KeyAction::down ? "down" : "up"; }

std::string_view caseName(TileAction action) {
    switch (action) {
        case TileAction::leftHalf:
            return "leftHalf";
        case TileAction::rightHalf:
            return "rightHalf";
        case TileAction::topHalf:
            return "topHalf";
        case TileAction::bottomHalf:
            return "bottomHalf";
        case TileAction::fill:
            return "fill";
        case TileAction::leftTwoThirds:
            return "leftTwoThirds";
        case TileAction::centerThird:
            return "centerThird";
        case TileAction::topLeftQuarter:
            return "topLeftQuarter";
    }
    return "?";
}

std::string_view caseName(WindowExposeAction action) {
    switch (action) {
        case WindowExposeAction::appWindows:
            return "appWindows";
        case WindowExposeAction::missionControl:
            return "missionControl";
        case WindowExposeAction::spacePrevious:
            return "spacePrevious";
        case WindowExposeAction::spaceNext:
            return "spaceNext";
    }
    return "?";
}

std::string describe(const TouchBarCommand& command) {
    using C = TouchBarCommand;
    // There is no catch-all overload, so an alternative that no overload accepts fails to compile
    // instead of being logged wrongly.
    struct Visitor {
        std::string operator()(const C::OpenApp& c) const { return "openApp(bundleID: " + peerText(c.bundleID) + ")"; }
        std::string operator()(const C::WifiSettings&) const { return "wifiSettings"; }
        std::string operator()(const C::BluetoothSettings&) const { return "bluetoothSettings"; }
        std::string operator()(const C::ToggleFocus&) const { return "toggleFocus"; }
        std::string operator()(const C::CycleAirDrop&) const { return "cycleAirDrop"; }
        std::string operator()(const C::CloseWindow&) const { return "closeWindow"; }
        std::string operator()(const C::MinimizeWindow&) const { return "minimizeWindow"; }
        std::string operator()(const C::TileWindow& c) const {
            // The view is copied into a `std::string` so that it can be concatenated: `leftHalf`
            // gives "tileWindow(action: leftHalf)".
            return "tileWindow(action: " + std::string(caseName(c.action)) + ")";
        }
        std::string operator()(const C::SetFocusMode& c) const {
            return "setFocusMode(identifier: " + peerText(c.identifier) + ")";
        }
        std::string operator()(const C::RequestWeather&) const { return "requestWeather"; }
        std::string operator()(const C::MediaPrevious&) const { return "mediaPrevious"; }
        std::string operator()(const C::MediaPlayPause&) const { return "mediaPlayPause"; }
        std::string operator()(const C::MediaNext&) const { return "mediaNext"; }
        std::string operator()(const C::MediaLove& c) const {
            return "mediaLove(source: " + std::string(rawValue(c.source)) + ")";
        }
        std::string operator()(const C::MediaVolume& c) const {
            return "mediaVolume(percent: " + std::to_string(c.percent) + ")";
        }
        std::string operator()(const C::MediaMuteToggle&) const { return "mediaMuteToggle"; }
        std::string operator()(const C::MediaSeek& c) const {
            return "mediaSeek(permille: " + std::to_string(c.permille) + ")";
        }
        std::string operator()(const C::WindowExpose& c) const {
            return "windowExpose(action: " + std::string(caseName(c.action)) + ")";
        }
    };
    return std::visit(Visitor{}, command.value());
}

std::optional<std::string> describe(const LumaroMessage& m, bool accessibilityTrusted) {
    // A row may hold no formatter, which yields an empty optional; a formatter may also return an
    // empty one itself. Callers must therefore test the result before using it.
    const auto line = InboundRoutes::row(m.kind()).describe;
    return line ? line(m, accessibilityTrusted) : std::nullopt;
}

}  // namespace InboundDebugLine
