#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Base64.h"
#include "platform/RawEnum.h"

// The records that greeting, proof, pairing, session end and the shortcuts centre carry as JSON
// text. Keys are the field names, byte strings standard Base64, enumerations the integer of
// their raw value, absent optionals left out. The pairing records read strictly (any missing
// or ill-typed required key fails the record); the shortcuts-centre records read leniently.
//
// Each record has `toJSON()`, `jsonText()` (nothing when the platform's writer refuses the
// record), `fromJSON(value)` and `fromJSONText(text)`.

enum class PeerRole : uint8_t { unknown = 0, mac = 1, ipad = 2 };
enum class PairingStatus : uint8_t {
    approved = 0,
    wrongCode = 1,
    expired = 2,
    rejected = 3,
    locked = 4,
    unsupported = 5,
    blocked = 6,
};
enum class PairingDecisionStatus : uint8_t {
    pending = 0,
    approved = 1,
    denied = 2,
    expired = 3,
    rejected = 4,
};
enum class SessionTerminationReason : uint8_t {
    kickedByHost = 0,
    trustRevoked = 1,
    unverifiedPeer = 2,
    replacedByOtherClient = 3,
    hostQuitting = 4,
    tooManyAttempts = 5,
};

template <>
struct platform::EnumCases<PeerRole> {
    static constexpr std::array values{PeerRole::unknown, PeerRole::mac, PeerRole::ipad};
};
template <>
struct platform::EnumCases<PairingStatus> {
    static constexpr std::array values{
        PairingStatus::approved, PairingStatus::wrongCode,   PairingStatus::expired, PairingStatus::rejected,
        PairingStatus::locked,   PairingStatus::unsupported, PairingStatus::blocked,
    };
};
template <>
struct platform::EnumCases<PairingDecisionStatus> {
    static constexpr std::array values{
        PairingDecisionStatus::pending, PairingDecisionStatus::approved, PairingDecisionStatus::denied,
        PairingDecisionStatus::expired, PairingDecisionStatus::rejected,
    };
};
template <>
struct platform::EnumCases<SessionTerminationReason> {
    static constexpr std::array values{
        SessionTerminationReason::kickedByHost,   SessionTerminationReason::trustRevoked,
        SessionTerminationReason::unverifiedPeer, SessionTerminationReason::replacedByOtherClient,
        SessionTerminationReason::hostQuitting,   SessionTerminationReason::tooManyAttempts,
    };
};

// "Mac", "iPad", or the localised word for a device.
std::string displayName(PeerRole role);
// Every reason but the host quitting keeps the tablet from reconnecting on its own.
bool forbidsAutoReconnect(SessionTerminationReason reason);
// The reason's case name, as log lines write it.
std::string_view caseName(SessionTerminationReason reason);

// The signed greeting each side sends when a link comes up.
struct IdentityHello {
    static constexpr uint8_t currentProtocolVersion = 1;

    std::string deviceID{};
    std::string displayName{};
    PeerRole role = PeerRole::unknown;
    platform::Bytes publicKey{};
    platform::Bytes nonce{};
    platform::Bytes signature{};
    uint8_t protocolVersion = currentProtocolVersion;
    std::string appVersion{};
    std::optional<std::string> model{};
    // Whether the sender already holds the recipient as trusted.
    bool trustsRecipient = false;

    bool operator==(const IdentityHello&) const = default;
    nlohmann::json toJSON() const;
    std::optional<std::string> jsonText() const;
    static std::optional<IdentityHello> fromJSON(const nlohmann::json& value);
    static std::optional<IdentityHello> fromJSONText(std::string_view text);
};

struct IdentityProof {
    platform::Bytes signature{};

    bool operator==(const IdentityProof&) const = default;
    nlohmann::json toJSON() const;
    std::optional<std::string> jsonText() const;
    static std::optional<IdentityProof> fromJSON(const nlohmann::json& value);
    static std::optional<IdentityProof> fromJSONText(std::string_view text);
};

struct PairingRequest {
    std::string code{};
    platform::Bytes requestNonce{};

    bool operator==(const PairingRequest&) const = default;
    nlohmann::json toJSON() const;
    std::optional<std::string> jsonText() const;
    static std::optional<PairingRequest> fromJSON(const nlohmann::json& value);
    static std::optional<PairingRequest> fromJSONText(std::string_view text);
};

struct PairingResult {
    PairingStatus status = PairingStatus::approved;
    uint8_t attemptsLeft = 0;
    platform::Bytes requestNonce{};
    std::string message{};

    bool operator==(const PairingResult&) const = default;
    nlohmann::json toJSON() const;
    std::optional<std::string> jsonText() const;
    static std::optional<PairingResult> fromJSON(const nlohmann::json& value);
    static std::optional<PairingResult> fromJSONText(std::string_view text);
};

struct PairingPrompt {
    platform::Bytes nonce{};
    std::string hostName{};

    bool operator==(const PairingPrompt&) const = default;
    nlohmann::json toJSON() const;
    std::optional<std::string> jsonText() const;
    static std::optional<PairingPrompt> fromJSON(const nlohmann::json& value);
    static std::optional<PairingPrompt> fromJSONText(std::string_view text);
};

struct PairingApply {
    platform::Bytes requestID{};
    std::string deviceID{};
    std::string displayName{};
    std::string model{};
    std::string appVersion{};
    std::string fingerprint{};
    // Seconds since 1970. Whoever builds one stamps it from its own clock.
    double requestedAt = 0;

    bool operator==(const PairingApply&) const = default;
    nlohmann::json toJSON() const;
    // Nothing when `requestedAt` is not finite.
    std::optional<std::string> jsonText() const;
    static std::optional<PairingApply> fromJSON(const nlohmann::json& value);
    static std::optional<PairingApply> fromJSONText(std::string_view text);
};

struct PairingDecision {
    PairingDecisionStatus status = PairingDecisionStatus::pending;
    platform::Bytes requestID{};
    std::string message{};
    uint16_t expiresIn = 0;

    bool operator==(const PairingDecision&) const = default;
    nlohmann::json toJSON() const;
    std::optional<std::string> jsonText() const;
    static std::optional<PairingDecision> fromJSON(const nlohmann::json& value);
    static std::optional<PairingDecision> fromJSONText(std::string_view text);
};

struct TrustRevocation {
    std::string targetDeviceID{};
    std::string reason{};

    bool operator==(const TrustRevocation&) const = default;
    nlohmann::json toJSON() const;
    std::optional<std::string> jsonText() const;
    static std::optional<TrustRevocation> fromJSON(const nlohmann::json& value);
    static std::optional<TrustRevocation> fromJSONText(std::string_view text);
};

struct SessionTermination {
    SessionTerminationReason reason = SessionTerminationReason::kickedByHost;
    std::string message{};

    bool operator==(const SessionTermination&) const = default;
    nlohmann::json toJSON() const;
    std::optional<std::string> jsonText() const;
    static std::optional<SessionTermination> fromJSON(const nlohmann::json& value);
    static std::optional<SessionTermination> fromJSONText(std::string_view text);
};

// One item of the shortcuts centre; what its kinds and fields mean is the centre's business.
struct ShortcutsCenterItem {
    std::string id{};
    std::string name{};
    std::string desc{};
    std::string kind{};
    std::string symbol{};
    std::optional<std::string> binding{};
    std::optional<std::vector<std::string>> apps{};
    std::optional<std::string> script{};
    std::optional<std::string> systemName{};
    std::optional<std::string> builtin{};

    static constexpr std::string_view kUnnamed = "未命名";
    static constexpr std::string_view kDefaultKind = "shell";

    bool operator==(const ShortcutsCenterItem&) const = default;
    nlohmann::json toJSON() const;
    std::optional<std::string> jsonText() const;
    // Nothing only for a value that is not an object; every key falls back on its own (a
    // missing `id` gets a fresh UUID).
    static std::optional<ShortcutsCenterItem> fromJSON(const nlohmann::json& value);
    static std::optional<ShortcutsCenterItem> fromJSONText(std::string_view text);
};

// One request or reply of the shortcuts centre.
struct ShortcutsCenterEnvelope {
    std::string op{};
    std::vector<ShortcutsCenterItem> items{};
    std::optional<ShortcutsCenterItem> item{};
    std::optional<std::string> id{};
    std::optional<std::vector<std::string>> apps{};
    std::optional<std::vector<std::string>> shortcutNames{};
    bool ok = true;
    std::string message{};

    bool operator==(const ShortcutsCenterEnvelope&) const = default;
    nlohmann::json toJSON() const;
    std::optional<std::string> jsonText() const;
    // Nothing only for a value that is not an object.
    static std::optional<ShortcutsCenterEnvelope> fromJSON(const nlohmann::json& value);
    static std::optional<ShortcutsCenterEnvelope> fromJSONText(std::string_view text);
};
