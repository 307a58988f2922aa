/*
 * Turns version texts into comparable number lists and an update feed's JSON into one entry, then
 * judges that entry against the running version. A feed body goes through parse, which refuses a
 * version without a nonzero component, and the resulting entry goes to decision with the current
 * version text. Equality and order both rest on AppVersion::compare, so differently written texts
 * can name the same version. The functions keep no state between calls: times and remembered
 * versions come in as arguments.
 */
#include "update/AppUpdateFeed.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/UnicodeText.h"

namespace update {

namespace {

// Reads one dot-free piece as a decimal number. Text that isn't plain ASCII digits, or that
// doesn't fit 64 bits, counts as 0 instead of failing, so "007" gives 7.
int64_t componentValue(std::string_view piece) {
    int64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return 0;  // another script's digits, fractions and the like
    }
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return 0;  // overflow
    return value;
}

// The shortest text that reads back as the same double, as the feed's writer would print it.
std::string numberText(const nlohmann::json& number) {
    if (number.is_number_integer()) return number.dump();
    const double value = number.get<double>();
    char buffer[64];
    // Given no format or precision, to_chars writes the shortest text that converts back exactly.
    // A JSON 2.0 becomes "2" and 1.10 becomes "1.1", because the trailing zero is already lost in
    // the double.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return number.dump();
    return std::string(buffer, end);
}

// The result points into the given object, so it must not be used after that object is gone. A
// missing key and a value of another type both give null, which makes the later get<std::string>
// calls unable to throw on type.
const nlohmann::json* stringUnder(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &*it;
}

}  // namespace

AppVersion::AppVersion(std::string_view text) : raw_(platform::trimmingWhiteSpace(text)) {
    // The cutting below moves a view over raw_, so raw_ keeps its leading "v" for display.
    std::string_view rest = raw_;
    if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
    rest = platform::prefixOfNumberCharacters(rest, U".");
    while (!rest.empty()) {
        const size_t dot = rest.find('.');
        const std::string_view piece = rest.substr(0, dot);
        // Empty pieces are dropped, not counted as 0: "1..2" gives the components 1 and 2.
        if (!piece.empty()) components_.push_back(componentValue(piece));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
}

bool AppVersion::isEmpty() const {
    for (int64_t c : components_) {
        if (c != 0) return false;
    }
    return true;
}

int AppVersion::compare(const AppVersion& a, const AppVersion& b) {
    const size_t n = std::max(a.components_.size(), b.components_.size());
    for (size_t i = 0; i < n; ++i) {
        // Numbers are compared, not text, so 1.10 is above 1.9. The first differing position
        // decides, whatever follows it.
        const int64_t l = i < a.components_.size() ? a.components_[i] : 0;
        const int64_t r = i < b.components_.size() ? b.components_[i] : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

std::string AppUpdateInfo::oneLineNotes(size_t limit) const {
    std::string flat;
    flat.reserve(notes.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        // A CR LF pair must become one break, so the LF is skipped with the extra increment. A CR
        // on its own is kept as it is.
        if (notes[i] == '\r' && i + 1 < notes.size() && notes[i + 1] == '\n') {
            flat += ' ';
            ++i;
        } else if (notes[i] == '\n') {
            flat += ' ';
        } else {
            flat += notes[i];
        }
    }
    std::string joined;
    size_t start = 0;
    // Rebuilds the text from the non-empty runs between spaces, which collapses repeated spaces
    // and trims both ends. When no space is left, end becomes the size and start goes one past it,
    // which ends the loop.
    while (start <= flat.size()) {
        size_t end = flat.find(' ', start);
        if (end == std::string::npos) end = flat.size();
        if (end > start) {
            if (!joined.empty()) joined += ' ';
            joined.append(flat, start, end - start);
        }
        start = end + 1;
    }
    if (platform::characterCount(joined) <= limit) return joined;
    // The ellipsis comes on top of the limit: a cut text has limit characters plus one.
    return std::string(platform::prefixOfCharacters(joined, limit)) + "\u2026";
}

std::optional<AppUpdateInfo> AppUpdateFeed::parse(std::string_view body) {
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
    // turns into an empty result.
    const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;

    // The entry may be wrapped in "latest" or "data", or be the document itself. "latest" wins,
    // but a wrapper that isn't an object is passed over.
    const nlohmann::json* entry = &document;
    if (const auto latest = document.find("latest"); latest != document.end() && latest->is_object()) {
        entry = &*latest;
    } else if (const auto data = document.find("data"); data != document.end() && data->is_object()) {
        entry = &*data;
    }

    std::string version;
    const auto v = entry->find("version");
    if (v == entry->end()) return std::nullopt;
    if (v->is_string()) {
        version = v->get<std::string>();
    } else if (v->is_boolean()) {
        version = v->get<bool>() ? "1" : "0";
    } else if (v->is_number()) {
        version = numberText(*v);
    } else {
        return std::nullopt;
    }
    if (AppVersion(version).isEmpty()) return std::nullopt;

    AppUpdateInfo info;
    info.version = std::move(version);
    // The keys are tried in this order and the first one holding a string is taken. With none of
    // them the address stays empty and the entry is still returned.
    for (const char* key : {"downloadURL", "url", "download"}) {
        if (const auto* url = stringUnder(*entry, key)) {
            info.downloadURL = url->get<std::string>();
            break;
        }
    }
    if (const auto* notes = stringUnder(*entry, "notes")) info.notes = notes->get<std::string>();
    if (const auto* p = stringUnder(*entry, "publishedAt")) info.publishedAt = p->get<std::string>();
    if (const auto* m = stringUnder(*entry, "minimumSystem")) info.minimumSystem = m->get<std::string>();
    return info;
}

AppUpdateDecision AppUpdateFeed::decision(std::string_view current, const AppUpdateInfo& remote) {
    const AppVersion running(current);
    const AppVersion offered(remote.version);
    if (running < offered) return AppUpdateDecision::newer(remote);
    if (offered < running) return AppUpdateDecision::remoteOlder();
    return AppUpdateDecision::upToDate();
}

bool AppUpdateSchedule::isDue(std::optional<double> lastCheck, double now, double interval) {
    if (!lastCheck) return true;
    const double elapsed = now - *lastCheck;
    // With the default interval, 86,399 seconds since the last check is not due and 86,400 is. A
    // last check later than now is not due either.
    return elapsed >= 0 && elapsed >= interval;
}

bool AppUpdateSchedule::shouldNotify(std::string_view remoteVersion,
                                     const std::optional<std::string>& lastNotifiedVersion,
                                     const std::optional<std::string>& skippedVersion) {
    const AppVersion remote(remoteVersion);
    // A skip is tested before the last notice and silences just the version it names. Since
    // versions are compared and not texts, a skipped "v1.2" also covers "1.2.0".
    if (skippedVersion && AppVersion(*skippedVersion) == remote) return false;
    if (lastNotifiedVersion) return !(AppVersion(*lastNotifiedVersion) == remote);
    return true;
}

}  // namespace update
