/*
 * Turns a transfer header into JSON and back, and answers two small questions about the file it
 * describes. Writing builds a JSON object and then encodes it as text; reading accepts a parsed
 * object or text. Both directions spell out the same keys, so renaming one in toJSON alone makes
 * fromJSON reject the packet.
 */
#include "transfer/wire/TransferPacket.h"

#include "platform/JsonCoding.h"
#include "platform/JsonWriter.h"
#include "transfer/wire/TransferLimits.h"

namespace json = platform::json;

// Case-sensitive and including the slash; an empty type is not an image.
bool TransferPacket::isImage() const { return mimeType.starts_with("image/"); }

// The namespace is needed because this member hides the free function of the same name.
std::string TransferPacket::sizeText() const { return TransferLimits::sizeText(totalBytes); }

nlohmann::json TransferPacket::toJSON() const {
    return nlohmann::json{
        {"op", platform::rawValue(op)},
        {"id", id},
        {"senderName", senderName},
        {"source", source},
        {"sentAt", sentAt},
        {"text", text},
        {"fileName", fileName},
        {"mimeType", mimeType},
        {"totalBytes", totalBytes},
        {"offset", offset},
        {"chunkBytes", chunkBytes},
    };
}

std::optional<std::string> TransferPacket::jsonText() const { return json::encode(toJSON()); }

std::optional<TransferPacket> TransferPacket::fromJSON(const nlohmann::json& object) {
    auto opRaw = json::integer<uint8_t>(object, "op");
    // Decoded in two steps: the number must fit a uint8_t and then name a listed case. 7 passes
    // the first step and fails the second, leaving `op` empty.
    auto op = opRaw ? platform::fromRaw<TransferOp>(*opRaw) : std::nullopt;
    auto id = json::string(object, "id");
    auto senderName = json::string(object, "senderName");
    auto source = json::string(object, "source");
    auto sentAt = json::number(object, "sentAt");
    auto text = json::string(object, "text");
    auto fileName = json::string(object, "fileName");
    auto mimeType = json::string(object, "mimeType");
    auto totalBytes = json::int64(object, "totalBytes");
    auto offset = json::int64(object, "offset");
    auto chunkBytes = json::int64(object, "chunkBytes");
    if (!op || !id || !senderName || !source || !sentAt || !text || !fileName || !mimeType || !totalBytes || !offset ||
        !chunkBytes) {
        return std::nullopt;
    }
    // Values are matched to fields by position. Neighbouring fields share types, so reordering
    // them in the struct could still compile and silently swap, say, `offset` and `chunkBytes`.
    return TransferPacket{*op,
                          std::move(*id),
                          std::move(*senderName),
                          std::move(*source),
                          *sentAt,
                          std::move(*text),
                          std::move(*fileName),
                          std::move(*mimeType),
                          *totalBytes,
                          *offset,
                          *chunkBytes};
}

std::optional<TransferPacket> TransferPacket::fromJSONText(std::string_view text) {
    return json::readRecord<TransferPacket>(text);
}
