#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RawEnum.h"

// What one history-sync message says. Travels as its JSON number.
enum class TransferSyncOp : uint8_t { state = 0, batch = 1, want = 2 };

template <>
struct platform::EnumCases<TransferSyncOp> {
    static constexpr std::array values{TransferSyncOp::state, TransferSyncOp::batch, TransferSyncOp::want};
};

// One history item as it travels in a sync message.
struct TransferSyncEntry {
    std::string id{};
    double at = 0;         // seconds since 1970
    std::string source{};  // a TransferSourceDevice wire value
    std::string text{};    // for images and files a placeholder that says what the item was

    nlohmann::json toJSON() const;
    static std::optional<TransferSyncEntry> fromJSON(const nlohmann::json& object);

    bool operator==(const TransferSyncEntry&) const = default;
};

// The payload of one history-sync message. All four keys are written, also for an empty
// `entries`, and all are required on reading.
struct TransferSyncPacket {
    TransferSyncOp op = TransferSyncOp::state;
    double newestAt = 0;
    int64_t count = 0;
    std::vector<TransferSyncEntry> entries{};

    nlohmann::json toJSON() const;
    // Nothing when a time is not finite, which the JSON writer refuses.
    std::optional<std::string> jsonText() const;
    // One undecodable entry fails the whole packet.
    static std::optional<TransferSyncPacket> fromJSON(const nlohmann::json& object);
    static std::optional<TransferSyncPacket> fromJSONText(std::string_view text);

    bool operator==(const TransferSyncPacket&) const = default;
};

// The most entries one batch carries.
namespace TransferSyncLimits {
inline constexpr int64_t maxEntries = 500;
inline constexpr int64_t maxTextCharacters = 8'000;  // shared model; the Mac does not read it
}  // namespace TransferSyncLimits
