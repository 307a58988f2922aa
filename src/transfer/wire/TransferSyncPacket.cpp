/*
 * Converts history-sync messages and their entries to JSON and back. The packet delegates each
 * list element to TransferSyncEntry, so the format of an entry is defined in one place. Reading
 * checks the packet's own fields first and decodes the entries only when those are present.
 */
#include "transfer/wire/TransferSyncPacket.h"

#include "platform/JsonCoding.h"
#include "platform/JsonWriter.h"

namespace json = platform::json;

nlohmann::json TransferSyncEntry::toJSON() const {
    return nlohmann::json{{"id", id}, {"at", at}, {"source", source}, {"text", text}};
}

std::optional<TransferSyncEntry> TransferSyncEntry::fromJSON(const nlohmann::json& object) {
    auto id = json::string(object, "id");
    auto at = json::number(object, "at");
    auto source = json::string(object, "source");
    auto text = json::string(object, "text");
    // An empty string passes, since only a missing or unusable value leaves an optional empty.
    if (!id || !at || !source || !text) return std::nullopt;
    return TransferSyncEntry{std::move(*id), *at, std::move(*source), std::move(*text)};
}

nlohmann::json TransferSyncPacket::toJSON() const {
    // Made an array explicitly: a default JSON value is null, and with no entries it would stay
    // null instead of becoming [], which the reader needs.
    nlohmann::json list = nlohmann::json::array();
    for (const TransferSyncEntry& entry : entries) list.push_back(entry.toJSON());
    return nlohmann::json{
        {"op", platform::rawValue(op)}, {"newestAt", newestAt}, {"count", count}, {"entries", std::move(list)}};
}

std::optional<std::string> TransferSyncPacket::jsonText() const { return json::encode(toJSON()); }

std::optional<TransferSyncPacket> TransferSyncPacket::fromJSON(const nlohmann::json& object) {
    auto opRaw = json::integer<uint8_t>(object, "op");
    auto op = opRaw ? platform::fromRaw<TransferSyncOp>(*opRaw) : std::nullopt;
    auto newestAt = json::number(object, "newestAt");
    auto count = json::int64(object, "count");
    // Points into `object` rather than copying the list, so it is valid only while `object` lives.
    const nlohmann::json* list = json::array(object, "entries");
    if (!op || !newestAt || !count || !list) return std::nullopt;
    // `count` is kept as sent, independently of how many entries the list holds.
    TransferSyncPacket packet{*op, *newestAt, *count, {}};
    packet.entries.reserve(list->size());
    for (const nlohmann::json& element : *list) {
        auto entry = TransferSyncEntry::fromJSON(element);
        // With three elements and no "text" in the second, the first is already in `packet` but is
        // dropped with it.
        if (!entry) return std::nullopt;
        packet.entries.push_back(std::move(*entry));
    }
    return packet;
}

std::optional<TransferSyncPacket> TransferSyncPacket::fromJSONText(std::string_view text) {
    return json::readRecord<TransferSyncPacket>(text);
}
