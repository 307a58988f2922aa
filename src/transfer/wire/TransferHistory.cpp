/*
 * Converts the transfer history to and from JSON and picks which entries to bring back. Reading is
 * strict: a required field that is missing or of the wrong type fails its entry, and one failed
 * entry fails the whole manifest. Writing leaves out optional values that are not set, which the
 * reader takes as absent. `entriesForRestore` works on a copy, so the manifest keeps its entries
 * and their order.
 */
#include "transfer/wire/TransferHistory.h"

#include <algorithm>
#include <limits>

#include "platform/JsonCoding.h"
#include "platform/JsonWriter.h"

namespace json = platform::json;

namespace {

// An optional text: missing and null both mean none; any other type fails the entry.
bool optionalString(const nlohmann::json& object, std::string_view key, std::optional<std::string>& out) {
    // The result tells whether the field is acceptable, not whether it is there; `out` is left
    // alone when there is no text.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

// These words are stored in the history, so they must stay in step with
// `transferHistoryKindFromWire`; a word it does not know makes the entry unreadable.
std::string_view wireValue(TransferHistoryEntry::Kind kind) {
    switch (kind) {
        case TransferHistoryEntry::Kind::text:
            return "text";
        case TransferHistoryEntry::Kind::image:
            return "image";
        case TransferHistoryEntry::Kind::file:
            return "file";
    }
    // Reached only by a value outside the enumeration.
    return "text";
}

std::optional<TransferHistoryEntry::Kind> transferHistoryKindFromWire(std::string_view text) {
    if (text == "text") return TransferHistoryEntry::Kind::text;
    if (text == "image") return TransferHistoryEntry::Kind::image;
    if (text == "file") return TransferHistoryEntry::Kind::file;
    return std::nullopt;
}

nlohmann::json TransferHistoryEntry::toJSON() const {
    nlohmann::json object{{"id", id},     {"fromMe", fromMe}, {"at", at},      {"kind", wireValue(kind)},
                          {"name", name}, {"mime", mime},     {"bytes", bytes}};
    // Absent values are omitted rather than written as null, and `failed` appears only when true.
    if (text) object["text"] = *text;
    if (payloadPath) object["payloadPath"] = *payloadPath;
    if (source) object["source"] = *source;
    if (failed) object["failed"] = true;
    return object;
}

std::optional<TransferHistoryEntry> TransferHistoryEntry::fromJSON(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    auto id = json::string(object, "id");
    auto fromMe = json::boolean(object, "fromMe");
    auto at = json::number(object, "at");
    auto kindText = json::string(object, "kind");
    auto kind = kindText ? transferHistoryKindFromWire(*kindText) : std::nullopt;
    auto name = json::string(object, "name");
    auto mime = json::string(object, "mime");
    auto bytes = json::int64(object, "bytes");
    // Everything is checked before the first dereference below. An unknown kind ends up here too,
    // just like a missing one.
    if (!id || !fromMe || !at || !kind || !name || !mime || !bytes) return std::nullopt;
    // Filled by position: the three empty values are the text, the payload path and the source,
    // which are read next. Reordering the fields of the struct would break this line.
    TransferHistoryEntry entry{std::move(*id),   *fromMe,          *at,    *kind,        std::nullopt,
                               std::move(*name), std::move(*mime), *bytes, std::nullopt, std::nullopt};
    if (!optionalString(object, "text", entry.text) || !optionalString(object, "payloadPath", entry.payloadPath) ||
        !optionalString(object, "source", entry.source)) {
        return std::nullopt;
    }
    // Only a plain true marks a failed write; anything else is an extra key, ignored.
    if (const auto it = object.find("failed"); it != object.end() && it->is_boolean()) entry.failed = it->get<bool>();
    return entry;
}

std::vector<TransferHistoryEntry> TransferHistoryManifest::entriesForRestore(int64_t maxCount, int64_t maxBytes) const {
    std::vector<TransferHistoryEntry> sorted = entries;
    // Stable, so entries with the same time keep the order they have in the manifest.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TransferHistoryEntry& a, const TransferHistoryEntry& b) { return a.at < b.at; });
    std::vector<TransferHistoryEntry> chosen;
    int64_t total = 0;
    // Walks from the newest entry back and stops at the first that does not fit, so the result is
    // an unbroken recent stretch. With a limit of 100 and sizes 60, 30, 20 and 5 from newest to
    // oldest, the sums are 60, 90 and 110: the first two are kept, and the 5 is not tried.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        if (static_cast<int64_t>(chosen.size()) >= maxCount) break;
        // Texts cost nothing towards the byte limit, though they do count towards `maxCount`. A
        // negative size is treated as zero, so it cannot make room for others.
        const bool counts = it->kind != TransferHistoryEntry::Kind::text && it->bytes >= 0;
        const int64_t cost = counts ? it->bytes : 0;
        // The sum saturates: a damaged file with absurd sizes is simply over any limit.
        const int64_t sum =
            cost > std::numeric_limits<int64_t>::max() - total ? std::numeric_limits<int64_t>::max() : total + cost;
        // The newest entry is exempt, so one file larger than the limit is still restored as long
        // as `maxCount` allows an entry.
        if (!chosen.empty() && sum > maxBytes) break;
        chosen.push_back(*it);
        total = sum;
    }
    // Chosen newest first, returned oldest first.
    std::reverse(chosen.begin(), chosen.end());
    return chosen;
}

nlohmann::json TransferHistoryManifest::toJSON() const {
    nlohmann::json list = nlohmann::json::array();
    for (const TransferHistoryEntry& entry : entries) list.push_back(entry.toJSON());
    return nlohmann::json{{"version", version}, {"entries", std::move(list)}};
}

std::optional<std::string> TransferHistoryManifest::jsonText() const { return json::encode(toJSON()); }

std::optional<TransferHistoryManifest> TransferHistoryManifest::fromJSON(const nlohmann::json& object) {
    auto version = json::int64(object, "version");
    const nlohmann::json* list = json::array(object, "entries");
    if (!version || !list) return std::nullopt;
    TransferHistoryManifest manifest{*version, {}};
    manifest.entries.reserve(list->size());
    for (const nlohmann::json& element : *list) {
        auto entry = TransferHistoryEntry::fromJSON(element);
        // A partly readable list is not returned: the caller gets all entries or nothing.
        if (!entry) return std::nullopt;
        manifest.entries.push_back(std::move(*entry));
    }
    return manifest;
}

std::optional<TransferHistoryManifest> TransferHistoryManifest::fromJSONText(std::string_view text) {
    return json::readRecord<TransferHistoryManifest>(text);
}
