#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One item of the stored transfer history. The optional keys are left out when empty and read
// as empty when missing or null.
struct TransferHistoryEntry {
    enum class Kind { text, image, file };

    std::string id{};
    bool fromMe = false;
    double at = 0;  // seconds since 1970
    Kind kind = Kind::text;
    std::optional<std::string> text{};
    std::string name{};
    std::string mime{};
    int64_t bytes = 0;
    std::optional<std::string> payloadPath{};  // an absolute path on this machine
    std::optional<std::string> source{};       // a TransferSourceDevice wire value
    // A received file whose write failed: recorded, with no file. Written as "failed": true only
    // then, so readers that do not know the key see the entry as before.
    bool failed = false;

    nlohmann::json toJSON() const;
    static std::optional<TransferHistoryEntry> fromJSON(const nlohmann::json& object);

    bool operator==(const TransferHistoryEntry&) const = default;
};

std::string_view wireValue(TransferHistoryEntry::Kind kind);
std::optional<TransferHistoryEntry::Kind> transferHistoryKindFromWire(std::string_view text);

// The content of the history file.
struct TransferHistoryManifest {
    static constexpr int64_t currentVersion = 1;

    int64_t version = currentVersion;
    std::vector<TransferHistoryEntry> entries{};

    // The newest entries that fit both limits, oldest first. The newest one is always taken
    // (with `maxCount` at least 1); a file's bytes count against `maxBytes`, texts cost nothing.
    std::vector<TransferHistoryEntry> entriesForRestore(int64_t maxCount, int64_t maxBytes) const;

    nlohmann::json toJSON() const;
    // Nothing when a time is not finite.
    std::optional<std::string> jsonText() const;
    // One undecodable entry fails the whole manifest; any version decodes.
    static std::optional<TransferHistoryManifest> fromJSON(const nlohmann::json& object);
    static std::optional<TransferHistoryManifest> fromJSONText(std::string_view text);

    bool operator==(const TransferHistoryManifest&) const = default;
};

// The tablet's own limits for its history, shared in the model; the Mac keeps 100 items.
namespace TransferHistoryBudget {
inline constexpr int64_t maxEntries = 60;
inline constexpr int64_t maxBytes = 50'331'648;  // 48 MiB
}  // namespace TransferHistoryBudget
