/*
 * Stores a peer as JSON and reads it back all or nothing: one missing or unreadable required field
 * makes fromJSON return no peer rather than a half-filled one.
 */
#include "trust/TrustedPeer.h"

#include "platform/JsonCoding.h"
#include "platform/RawEnum.h"

namespace json = platform::json;

std::string TrustedPeer::subtitle() const { return ::displayName(role) + " · " + fingerprint; }

nlohmann::json TrustedPeer::toJSON() const {
    nlohmann::json out = {
        {"deviceID", deviceID},       {"displayName", displayName},
        {"fingerprint", fingerprint}, {"role", platform::rawValue(role)},
        {"pairedAt", pairedAt},
    };
    if (lastConnectedAt) out["lastConnectedAt"] = *lastConnectedAt;
    return out;
}

std::optional<TrustedPeer> TrustedPeer::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto deviceID = json::string(value, "deviceID");
    auto displayName = json::string(value, "displayName");
    auto fingerprint = json::string(value, "fingerprint");
    auto rawRole = json::integer<uint8_t>(value, "role");
    auto pairedAt = json::number(value, "pairedAt");
    if (!deviceID || !displayName || !fingerprint || !rawRole || !pairedAt) return std::nullopt;
    // A number that maps to no PeerRole refuses the whole record; it is not replaced by
    // PeerRole::unknown.
    auto role = platform::fromRaw<PeerRole>(*rawRole);
    if (!role) return std::nullopt;
    std::optional<double> lastConnectedAt;
    if (auto it = value.find("lastConnectedAt"); it != value.end() && !it->is_null()) {
        lastConnectedAt = json::number(value, "lastConnectedAt");
        // A value that is present but unreadable is refused, not taken as absent, which would make
        // recency() fall back to pairedAt.
        if (!lastConnectedAt) return std::nullopt;
    }
    // Values are matched to fields by position, so reordering the struct's three strings would
    // swap them here without a compile error.
    return TrustedPeer{*deviceID, *displayName, *fingerprint, *role, *pairedAt, lastConnectedAt};
}
