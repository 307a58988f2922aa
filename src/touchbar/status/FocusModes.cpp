/*
 * Turns the two focus JSON texts into active mode ids and a sorted mode list, writes and reads
 * modes as tab-separated lines, and steps through a fixed cycle of modes. Both JSON decoders enter
 * through the first element of "data"; from there one walks the assertion records and the other
 * the mode configurations. An unexpected structure ends in nothing or an empty list. No state is
 * kept between calls apart from the constant cycle list.
 */
#include "touchbar/status/FocusModes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/JsonCoding.h"
#include "platform/UnicodeText.h"

namespace {

using platform::json::Json;

// Used when a configuration names no symbol; `FocusModeService::symbolName` falls back to the same
// one.
constexpr const char* kDefaultSymbol = "moon.fill";

// The first element of the root's "data", when the root, "data" and it have the expected types.
const Json* firstDataElement(const std::optional<Json>& root) {
    // The result points into `root`, so the caller must keep the parsed document alive while using
    // it.
    if (!root || !root->is_object()) return nullptr;
    const Json* data = platform::json::array(*root, "data");
    if (!data || data->empty()) return nullptr;
    const Json& first = data->front();
    return first.is_object() ? &first : nullptr;
}

// The identifiers the assertion records name, empty texts for records naming none; nothing
// when the structure is not recognised.
std::optional<std::vector<std::string>> recordIdentifiers(std::string_view json) {
    const auto root = platform::json::parse(json);
    const Json* first = firstDataElement(root);
    if (!first) return std::nullopt;
    std::vector<std::string> ids;
    const Json* records = platform::json::array(*first, "storeAssertionRecords");
    // A missing record list is a valid state with nothing on, so it gives an empty list, not the
    // "not recognised" result.
    if (!records) return ids;
    for (const auto& record : *records) {
        std::string id;
        if (record.is_object()) {
            if (const Json* details = platform::json::objectValue(record, "assertionDetails")) {
                id = platform::json::string(*details, "assertionDetailsModeIdentifier").value_or("");
            }
        }
        // Added even when empty, so there is one entry per record; the callers that list ids
        // filter the empty ones out.
        ids.push_back(std::move(id));
    }
    return ids;
}

// A JSON number as an integer the way the platform's number bridge reads it: toward zero,
// saturating at the ends.
int64_t integerOf(double value) {
    // Casting NaN or an out-of-range double to an integer is undefined behaviour, so these cases
    // are settled before the cast.
    if (std::isnan(value)) return 0;
    // This constant is 2^63, one more than the largest int64_t, hence `>=`. The cast at the end
    // drops the fraction: 4.9 becomes 4 and -1.5 becomes -1.
    if (value >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Accepts an optional sign followed by digits and nothing else; spaces, a lone sign or trailing
// characters give nothing.
std::optional<int64_t> parseDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Beyond the 64-bit range the text does not read as a number at all.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so `magnitude` cannot pass `limit`. For a positive number at
        // 922337203685477580, a next digit 7 gives a bound of 922337203685477580 and passes; a
        // digit 8 lowers the bound to 922337203685477579 and is refused.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // 2^63 does not fit a positive int64_t, so the smallest value is returned directly and not by
    // negation.
    if (negative)
        return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                : -static_cast<int64_t>(magnitude);
    return static_cast<int64_t>(magnitude);
}

}  // namespace

std::optional<bool> DoNotDisturbAssertions::isDoNotDisturbActive(std::string_view json) {
    const auto ids = recordIdentifiers(json);
    if (!ids) return std::nullopt;
    // False means the structure was read and no record names the mode; nothing is kept for a
    // structure that could not be read.
    return std::find(ids->begin(), ids->end(), doNotDisturbModeIdentifier) != ids->end();
}

std::vector<std::string> DoNotDisturbAssertions::otherActiveModeIdentifiers(std::string_view json) {
    // An unrecognised structure becomes an empty list here, so callers that need the difference
    // must ask `isDoNotDisturbActive` first.
    auto ids = recordIdentifiers(json).value_or(std::vector<std::string>{});
    std::erase_if(ids, [](const std::string& id) { return id.empty() || id == doNotDisturbModeIdentifier; });
    return ids;
}

std::optional<std::vector<std::string>> DoNotDisturbAssertions::activeModeIdentifiers(std::string_view json) {
    const auto ids = recordIdentifiers(json);
    if (!ids) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& id : *ids) {
        // Several records may name the same mode; the first mention is kept, so the result stays
        // in record order.
        if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    }
    return out;
}

std::vector<FocusModeInfo> FocusModeCatalog::decode(std::string_view json) {
    const auto root = platform::json::parse(json);
    const Json* first = firstDataElement(root);
    if (!first) return {};
    const Json* configurations = platform::json::objectValue(*first, "modeConfigurations");
    if (!configurations) return {};
    std::vector<FocusModeInfo> modes;
    for (const auto& [key, value] : configurations->items()) {
        if (!value.is_object()) continue;
        const Json* mode = platform::json::objectValue(value, "mode");
        if (!mode) continue;
        FocusModeInfo info;
        // The entry's key stands in for a missing identifier.
        info.identifier = platform::json::string(*mode, "modeIdentifier").value_or(key);
        if (const auto type = platform::json::number(*mode, "semanticType")) info.semanticType = integerOf(*type);
        // For a known type the built-in name wins over whatever name the file holds; the file's
        // name counts only for other types.
        if (const auto builtIn = builtInName(info.semanticType)) {
            info.name = *builtIn;
        } else {
            info.name = platform::json::string(*mode, "name").value_or("");
        }
        // A mode left without a name is dropped, so every entry in the result can be shown.
        if (info.name.empty()) continue;
        info.symbolName = platform::json::string(*mode, "symbolImageName").value_or(kDefaultSymbol);
        modes.push_back(std::move(info));
    }
    return sorted(std::move(modes));
}

// Sort keys are computed once per mode, not in each comparison. Names and ids are compared in NFC,
// so composed and decomposed spellings of the same text sort alike, while the returned modes keep
// their original spelling.
std::vector<FocusModeInfo> FocusModeCatalog::sorted(std::vector<FocusModeInfo> modes) {
    struct Keyed {
        int rank;
        std::string name;
        std::string identifier;
        FocusModeInfo mode;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(modes.size());
    for (auto& m : modes) {
        // Braced initialisers are evaluated left to right, so the keys are read from `m` before it
        // is moved away; the move must stay last.
        keyed.push_back(
            {sortRank(m), platform::normalizedNFC(m.name), platform::normalizedNFC(m.identifier), std::move(m)});
    }
    // UTF-8 byte order is Unicode scalar order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        // Rank decides first, then name, then identifier; the stable sort keeps the input order if
        // all three agree.
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.name != b.name) return a.name < b.name;
        return a.identifier < b.identifier;
    });
    std::vector<FocusModeInfo> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) out.push_back(std::move(k.mode));
    return out;
}

// Gives the order Do Not Disturb, personal, work, sleep, then the remaining types, with -1 at the
// end. For example, types 4, 1, 5 rank 2, 3, 1 and come out as 5, 4, 1.
int FocusModeCatalog::sortRank(int64_t semanticType) {
    switch (semanticType) {
        case -1:
            return 5;
        case 0:
            return 0;
        case 1:
            return 3;
        case 4:
            return 2;
        case 5:
            return 1;
        default:
            return 4;
    }
}

// Nothing for other types, -1 included, which makes `decode` use the name from the file.
std::optional<std::string> FocusModeCatalog::builtInName(int64_t semanticType) {
    switch (semanticType) {
        case 0:
            return "勿扰模式";
        case 1:
            return "睡眠";
        case 2:
            return "驾驶";
        case 3:
            return "健身";
        case 4:
            return "工作";
        case 5:
            return "个人";
        case 6:
            return "阅读";
        case 7:
            return "减少干扰";
        default:
            return std::nullopt;
    }
}

// The field order is a contract with `decodeLine`, which reads the pieces by position.
std::string FocusModeCatalog::encodeLine(const FocusModeInfo& mode) {
    return mode.identifier + "\t" + mode.name + "\t" + mode.symbolName + "\t" + std::to_string(mode.semanticType);
}

std::optional<FocusModeInfo> FocusModeCatalog::decodeLine(std::string_view line) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        // Empty fields are kept as empty pieces, so positions stay stable: three tabs always give
        // four pieces.
        pieces.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    // Pieces beyond the fourth are ignored. Name and symbol may be empty, the identifier may not.
    if (pieces.size() < 4 || pieces[0].empty()) return std::nullopt;
    // A type that does not parse becomes -1 and does not reject the line.
    return FocusModeInfo{std::string(pieces[0]), std::string(pieces[1]), std::string(pieces[2]),
                         parseDecimal(pieces[3]).value_or(-1)};
}

const std::vector<std::string>& FocusModeCycle::identifiers() {
    // Built on the first call and shared afterwards; the initialisation of a local static is
    // thread-safe.
    static const std::vector<std::string> ids{DoNotDisturbAssertions::doNotDisturbModeIdentifier,
                                              "com.apple.focus.work"};
    return ids;
}

// The empty text stands for no mode: empty leads to Do Not Disturb, then work, then empty again.
// An id outside the cycle also leads to empty.
std::string FocusModeCycle::next(std::string_view after) {
    if (after.empty()) return identifiers()[0];
    if (after == identifiers()[0]) return identifiers()[1];
    return "";
}
