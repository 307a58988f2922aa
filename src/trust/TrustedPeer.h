#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/protocol/JsonRecords.h"

// One trusted tablet. Dates are seconds since 2001-01-01 00:00:00 UTC, as they are stored.
struct TrustedPeer {
    std::string deviceID{};
    std::string displayName{};
    std::string fingerprint{};
    PeerRole role = PeerRole::unknown;
    double pairedAt = 0;
    std::optional<double> lastConnectedAt{};

    const std::string& id() const { return deviceID; }
    // The role's name, " · ", the fingerprint.
    std::string subtitle() const;
    // The last connection when there was one, else the pairing.
    double recency() const { return lastConnectedAt.value_or(pairedAt); }

    bool operator==(const TrustedPeer&) const = default;
    // Keys are the field names, `role` its raw number; `lastConnectedAt` is left out while
    // absent and read as absent when missing or null. Every other key is required.
    nlohmann::json toJSON() const;
    static std::optional<TrustedPeer> fromJSON(const nlohmann::json& value);
};
