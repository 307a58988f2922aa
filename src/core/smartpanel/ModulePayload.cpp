/*
 * Carries one module action as a kind plus a text argument, and converts it to JSON, a display
 * line and a hash key. Outgoing data is built by the factories and written by toJSON; fromJSON
 * reads it back, checking the kind but not whether the text suits it. The text is interpreted only
 * when windowExposeAction or summary asks, so a payload with an unusable argument still survives a
 * round trip.
 */
#include "core/smartpanel/ModulePayload.h"

#include "l10n/LMText.h"
#include "platform/JsonCoding.h"
#include "platform/UnicodeText.h"

const ModulePayload ModulePayload::inputSource{ModulePayload::Kind::inputSource, ""};

std::string_view rawValue(ModulePayload::Kind kind) {
    switch (kind) {
        case ModulePayload::Kind::systemKey:
            return "systemKey";
        case ModulePayload::Kind::inputSource:
            return "inputSource";
        case ModulePayload::Kind::windowExpose:
            return "windowExpose";
    }
    return {};
}

std::optional<ModulePayload::Kind> ModulePayload::kindFromRawValue(std::string_view text) {
    for (Kind kind : platform::allCases<Kind>()) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

ModulePayload ModulePayload::systemKey(std::string name) { return ModulePayload{Kind::systemKey, std::move(name)}; }

ModulePayload ModulePayload::windowExpose(uint8_t action) {
    return ModulePayload{Kind::windowExpose, std::to_string(action)};
}

namespace {

// A decimal unsigned byte as the platform's integer parser reads it: an optional sign, then
// digits only; "-" only in front of zero.
std::optional<uint8_t> parseUInt8(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps the running value small, so a text of any length cannot
        // overflow. "256" goes 2, 25, 256 and is refused; "007" gives 7 and "-0" gives 0.
        if (value > 255) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return static_cast<uint8_t>(value);
}

}  // namespace

std::optional<WindowExposeAction> ModulePayload::windowExposeAction() const {
    if (kind != Kind::windowExpose) return std::nullopt;
    const auto number = parseUInt8(raw);
    if (!number) return std::nullopt;
    return platform::fromRaw<WindowExposeAction>(*number);
}

std::string ModulePayload::summary() const {
    switch (kind) {
        case Kind::systemKey:
            return LMFormat("系统快捷指令：%@", {raw});
        case Kind::inputSource:
            return LMText("切换 Mac 输入法（中文 ⇄ 英文）");
        case Kind::windowExpose: {
            const auto action = windowExposeAction();
            // A number that names no action is shown as its raw text, so the line still tells what
            // was stored.
            return LMFormat("窗口动作：%@", {action ? displayName(*action) : raw});
        }
    }
    return {};
}

nlohmann::ordered_json ModulePayload::toJSON() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["kind"] = std::string(rawValue(kind));
    object["raw"] = raw;
    return object;
}

std::optional<ModulePayload> ModulePayload::fromJSON(const nlohmann::json& value) {
    namespace pj = platform::json;
    const auto kindText = pj::string(value, "kind");
    const auto rawText = pj::string(value, "raw");
    if (!kindText || !rawText) return std::nullopt;
    const auto kind = kindFromRawValue(*kindText);
    // An unknown kind drops the whole payload instead of falling back to the default systemKey.
    if (!kind) return std::nullopt;
    return ModulePayload{*kind, *rawText};
}

bool ModulePayload::operator==(const ModulePayload& other) const {
    if (kind != other.kind) return false;
    // Identical bytes are the usual quick way out; normalising is needed only when they differ, as
    // with a composed and a decomposed accent.
    if (raw == other.raw) return true;
    return platform::normalizedNFC(raw) == platform::normalizedNFC(other.raw);
}

size_t std::hash<ModulePayload>::operator()(const ModulePayload& payload) const noexcept {
    const size_t kindHash = std::hash<std::string_view>{}(rawValue(payload.kind));
    // Normalised as in operator==, or two equal payloads could land in different hash buckets.
    const size_t rawHash = std::hash<std::string>{}(platform::normalizedNFC(payload.raw));
    return kindHash ^ (rawHash + 0x9e3779b97f4a7c15ull + (kindHash << 6) + (kindHash >> 2));
}
