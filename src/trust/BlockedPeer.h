#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/protocol/JsonRecords.h"

// A device ID that may not reconnect on its own, and why. `at` is seconds since 2001-01-01.
struct BlockedPeer {
    std::string deviceID{};
    SessionTerminationReason reason = SessionTerminationReason::kickedByHost;
    std::string message{};
    double at = 0;

    const std::string& id() const { return deviceID; }
    // The message when there is one, else the reason's own text, localised.
    std::string bannerText() const;

    bool operator==(const BlockedPeer&) const = default;
    // Keys are the field names, `reason` its raw number; all four are required.
    nlohmann::json toJSON() const;
    static std::optional<BlockedPeer> fromJSON(const nlohmann::json& value);
};
