#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/RawEnum.h"

// What one transfer message does. Travels as its JSON number.
enum class TransferOp : uint8_t { text = 0, fileBegin = 1, fileChunk = 2, fileEnd = 3 };

template <>
struct platform::EnumCases<TransferOp> {
    static constexpr std::array values{TransferOp::text, TransferOp::fileBegin, TransferOp::fileChunk,
                                       TransferOp::fileEnd};
};

// The JSON header of one transfer message; the chunk bytes travel after it. Fields an
// operation does not use are "" and 0.
struct TransferPacket {
    TransferOp op = TransferOp::text;
    std::string id{};
    std::string senderName{};
    std::string source{};  // a TransferSourceDevice wire value
    double sentAt = 0;     // seconds since 1970; the sender stamps it from its clock
    std::string text{};
    std::string fileName{};
    std::string mimeType{};
    int64_t totalBytes = 0;
    int64_t offset = 0;
    int64_t chunkBytes = 0;

    bool isImage() const;
    std::string sizeText() const;

    // Every key is written. The text is nothing when `sentAt` is not finite, which the JSON
    // writer refuses.
    nlohmann::json toJSON() const;
    std::optional<std::string> jsonText() const;
    // Every key is required with its JSON type; integers must be integral, `op` 0 ... 3.
    // Unknown keys are ignored.
    static std::optional<TransferPacket> fromJSON(const nlohmann::json& object);
    static std::optional<TransferPacket> fromJSONText(std::string_view text);

    bool operator==(const TransferPacket&) const = default;
};
