#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/RawEnum.h"
#include "touchbar/wire/TouchBarCommand.h"

// The module action a smart-panel item may stand for instead of its key combination: a system
// key, the input-source switch or a window action, with its argument as text.
struct ModulePayload {
    // Travels as its case name.
    enum class Kind : uint8_t { systemKey, inputSource, windowExpose };

    Kind kind = Kind::systemKey;
    // The system key's name, the window action's decimal number, or empty for the input source.
    std::string raw;

    static ModulePayload systemKey(std::string name);
    static const ModulePayload inputSource;
    // The number in plain decimal, "0" to "255".
    static ModulePayload windowExpose(uint8_t action);

    static std::optional<Kind> kindFromRawValue(std::string_view text);

    // The action `raw` names, for a window payload only; nothing for any other text.
    std::optional<WindowExposeAction> windowExposeAction() const;
    // One localised line for the tile's detail.
    std::string summary() const;

    // {"kind", "raw"} in that order.
    nlohmann::ordered_json toJSON() const;
    // Nothing unless both keys are texts and "kind" names a case; other keys are ignored.
    static std::optional<ModulePayload> fromJSON(const nlohmann::json& value);

    // Texts compare by canonical equivalence, as the tablet's strings do; case counts.
    bool operator==(const ModulePayload& other) const;
};

std::string_view rawValue(ModulePayload::Kind kind);

template <>
struct platform::EnumCases<ModulePayload::Kind> {
    static constexpr std::array values{ModulePayload::Kind::systemKey, ModulePayload::Kind::inputSource,
                                       ModulePayload::Kind::windowExpose};
};

// The kind's raw value, then the canonical form of `raw`, so equal payloads hash alike.
template <>
struct std::hash<ModulePayload> {
    size_t operator()(const ModulePayload& payload) const noexcept;
};
