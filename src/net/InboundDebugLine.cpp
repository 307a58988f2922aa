#include "net/InboundDebugLine.h"

#include <charconv>
#include <cstdio>

#include "core/log/LumaroGestureLog.h"

namespace InboundDebugLine {

namespace {

using Kind = LumaroMessage::Kind;

std::string flag(bool value) { return value ? "true" : "false"; }

std::string hex(uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
    return buf;
}

std::string peerText(std::string_view text) { return LumaroGestureLog::escaped(text, 200); }

template <class T>
std::string payloadFlag(const LumaroMessage& m) {
    const auto* v = m.as<T>();
    return v ? flag(*v) : "?";
}

}  // namespace

std::string shortest(float value) {
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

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
    struct Visitor {
        std::string operator()(const C::OpenApp& c) const { return "openApp(bundleID: " + peerText(c.bundleID) + ")"; }
        std::string operator()(const C::WifiSettings&) const { return "wifiSettings"; }
        std::string operator()(const C::BluetoothSettings&) const { return "bluetoothSettings"; }
        std::string operator()(const C::ToggleFocus&) const { return "toggleFocus"; }
        std::string operator()(const C::CycleAirDrop&) const { return "cycleAirDrop"; }
        std::string operator()(const C::CloseWindow&) const { return "closeWindow"; }
        std::string operator()(const C::MinimizeWindow&) const { return "minimizeWindow"; }
        std::string operator()(const C::TileWindow& c) const {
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
    const std::string p = "[Lumaro] recv ";
    switch (m.kind()) {
        case Kind::ping:
            if (const auto* seq = m.as<uint32_t>()) return p + "ping seq=" + std::to_string(*seq);
            return std::nullopt;
        case Kind::transfer:
            if (const auto* t = m.as<TransferMessage>()) {
                return p + "transfer op=" + std::string(caseName(t->packet.op)) + " id=" + peerText(t->packet.id) +
                       " body=" + std::to_string(t->body.size());
            }
            return std::nullopt;
        case Kind::displayMirrorFit:
            if (const auto* text = m.as<std::string>()) return p + "displayMirrorFit " + peerText(*text);
            return std::nullopt;
        case Kind::touchDelta:
            if (const auto* d = m.as<TouchDelta>()) {
                return p + "touchDelta dx=" + shortest(d->dx) + " dy=" + shortest(d->dy) +
                       " trusted=" + flag(accessibilityTrusted);
            }
            return std::nullopt;
        case Kind::keyEvent:
            // The action only: key codes of typed text would spell out passwords.
            if (const auto* k = m.as<KeyEvent>()) return p + "keyEvent " + std::string(caseName(k->action));
            return std::nullopt;
        case Kind::switchInputSource:
            return p + "switchInputSource";
        case Kind::scrollDelta:
            if (const auto* d = m.as<ScrollDelta>())
                return p + "scrollDelta dx=" + shortest(d->dx) + " dy=" + shortest(d->dy);
            return std::nullopt;
        case Kind::mouseButton:
            if (const auto* b = m.as<MouseButton>()) {
                return p + "mouseButton " + std::to_string(b->button) + " " + std::string(caseName(b->action));
            }
            return std::nullopt;
        case Kind::openTap:
            return p + "openTap";
        case Kind::tripleTap:
            return p + "tripleTap";
        case Kind::threeFingerWindowDrag:
            return p + "threeFingerWindowDrag start=" + payloadFlag<bool>(m);
        case Kind::haptic:
            if (const auto* s = m.as<HapticStyle>())
                return p + "haptic style=" + std::to_string(platform::rawValue(*s));
            return std::nullopt;
        case Kind::pinch:
            if (const auto* d = m.as<float>()) return p + "pinch delta=" + shortest(*d);
            return std::nullopt;
        case Kind::rotateTwoFinger:
            return p + "rotateTwoFinger cw=" + payloadFlag<bool>(m);
        case Kind::swipeTwoFingerHorizontal:
            return p + "twoFingerSwipe forward=" + payloadFlag<bool>(m);
        case Kind::threeFingerTap:
            return p + "threeFingerTap";
        case Kind::threeFingerSwipeUp:
            return p + "threeFingerSwipeUp";
        case Kind::threeFingerSwipeDown:
            return p + "threeFingerSwipeDown";
        case Kind::threeFingerSwipeHorizontal:
            return p + "threeFingerSwipeHorizontal forward=" + payloadFlag<bool>(m);
        case Kind::systemAction:
            if (const auto* a = m.as<SystemAction>()) return p + "systemAction " + std::string(caseName(*a));
            return std::nullopt;
        case Kind::bootAutoLock:
            return p + "bootAutoLock " + payloadFlag<bool>(m);
        case Kind::appLanguage:
            if (const auto* text = m.as<std::string>()) return p + "appLanguage " + peerText(*text);
            return std::nullopt;
        case Kind::micWanted:
            return p + "micWanted " + payloadFlag<bool>(m);
        case Kind::volumeHold:
            return p + "volumeHold holding=" + payloadFlag<bool>(m);
        case Kind::volumeSet:
            if (const auto* v = m.as<float>()) return p + "volumeSet v=" + shortest(*v);
            return std::nullopt;
        case Kind::shortcutsCenter:
            if (const auto* e = m.as<ShortcutsCenterEnvelope>()) return p + "shortcutsCenter op=" + peerText(e->op);
            return std::nullopt;
        case Kind::gestureTap:
            if (const auto* t = m.as<GestureTap>()) {
                return p + "gestureTap gesture=" + std::to_string(platform::rawValue(t->gesture)) + " flags=0x" +
                       hex(t->modifiers) + " target=" + peerText(t->target);
            }
            return std::nullopt;
        case Kind::requestList:
            if (const auto* k = m.as<ListKind>()) return p + "requestList " + std::string(caseName(*k));
            return std::nullopt;
        case Kind::touchBarCommand:
            if (const auto* c = m.as<TouchBarCommand>()) return p + "touchBarCommand " + describe(*c);
            return std::nullopt;
        case Kind::listSelect:
            if (const auto* s = m.as<ListSelect>()) {
                return p + "listSelect " + std::string(caseName(s->kind)) + " index=" + std::to_string(s->index);
            }
            return std::nullopt;
        case Kind::keyCombo:
            // What happens, not which keys: a label or code could carry what the user typed.
            return p + "keyCombo press";
        case Kind::requestFrontmostApp:
            return p + "requestFrontmostApp";
        case Kind::requestAppIcon:
            if (const auto* id = m.as<std::string>()) return p + "requestAppIcon " + peerText(*id);
            return std::nullopt;
        case Kind::audioSpectrumRequest:
            return p + "audioSpectrumRequest " + payloadFlag<bool>(m);
        default:
            return std::nullopt;
    }
}

}  // namespace InboundDebugLine
