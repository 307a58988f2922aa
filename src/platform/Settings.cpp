/*
 * Typed reads coerce whatever JSON value `object` returns, so a store supplies only the storage
 * and the conversion rules stay the same in memory and on file. The file-backed store fills its
 * map once, in the constructor, and answers reads from memory; a change edits the map and rewrites
 * the whole file under the same mutex. `writable_` gates those writes: it turns false when
 * unreadable content could not be preserved first, and stays false. Log lines queue in `pending_`
 * until `reportTo` supplies a reporter.
 */
#include "platform/Settings.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/Files.h"
#include "platform/JsonCoding.h"

namespace platform {

using Json = nlohmann::json;

namespace {

// The platform's text-to-flag rule: after white space and an optional sign and zeros, a
// leading Y, y, T, t or a digit 1-9 means true.
bool textIsTrue(const std::string& s) {
    // " -007" skips ahead to the 7 and is true; "0.5" stops at the point and "No" at the N, so
    // both are false.
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    // A text used up by the skipping, such as "000" or "+", is false.
    if (i >= s.size()) return false;
    const char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// JSON text has no byte-string type, so bytes at any depth are wrapped in a one-key object that
// `decodeFromFile` recognises. Without the wrapper the library would dump them in a form that does
// not parse back as binary.
Json encodeForFile(const Json& v) {
    if (v.is_binary()) return Json{{"$data", base64Encode(v.get_binary())}};
    if (v.is_array()) {
        Json out = Json::array();
        for (const auto& e : v) out.push_back(encodeForFile(e));
        return out;
    }
    if (v.is_object()) {
        Json out = Json::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = encodeForFile(it.value());
        return out;
    }
    return v;
}

Json decodeFromFile(const Json& v) {
    // Only an object with "$data" as its sole key and a text under it counts as wrapped bytes. If
    // the text does not decode, the object falls through and is kept as an ordinary dictionary.
    if (v.is_object() && v.size() == 1 && v.contains("$data") && v["$data"].is_string()) {
        if (auto bytes = base64Decode(v["$data"].get<std::string>())) return Json::binary(*bytes);
    }
    if (v.is_array()) {
        Json out = Json::array();
        for (const auto& e : v) out.push_back(decodeFromFile(e));
        return out;
    }
    if (v.is_object()) {
        Json out = Json::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = decodeFromFile(it.value());
        return out;
    }
    return v;
}

}  // namespace

bool Settings::boolValue(const std::string& key) const {
    auto v = object(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer()) return v->get<int64_t>() != 0;
    // The number 0.5 is true here, although the text "0.5" is false and `integer` truncates both
    // to 0.
    if (v->is_number()) return v->get<double>() != 0.0;
    if (v->is_string()) return textIsTrue(v->get<std::string>());
    return false;
}

int64_t Settings::integer(const std::string& key) const {
    auto v = object(key);
    if (!v) return 0;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_integer()) return v->get<int64_t>();
    // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (v->is_number()) return static_cast<int64_t>(v->get<double>());
    // Takes the leading number and ignores the rest: "42px" gives 42, "px" gives 0. Values out of
    // range clamp to the 64-bit limits.
    if (v->is_string()) return std::strtoll(v->get<std::string>().c_str(), nullptr, 10);
    return 0;
}

double Settings::doubleValue(const std::string& key) const {
    auto v = object(key);
    if (!v) return 0.0;
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    if (v->is_number()) return v->get<double>();
    // "1.5x" gives 1.5 and a text with no leading number gives 0.0. The decimal point is that of
    // the process's C locale.
    if (v->is_string()) return std::strtod(v->get<std::string>().c_str(), nullptr);
    return 0.0;
}

std::optional<std::string> Settings::string(const std::string& key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_boolean()) return std::string(v->get<bool>() ? "1" : "0");
    if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
    if (v->is_number()) {
        std::ostringstream s;
        // The stream's default precision keeps six significant digits, so 3.14159265 reads as
        // "3.14159".
        s << v->get<double>();
        return s.str();
    }
    return std::nullopt;
}

std::optional<Bytes> Settings::data(const std::string& key) const {
    auto v = object(key);
    // No coercion here: a base64 text stays a text and reads as absent.
    if (!v || !v->is_binary()) return std::nullopt;
    return Bytes(v->get_binary().begin(), v->get_binary().end());
}

std::optional<Json> Settings::array(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_array()) return std::nullopt;
    return v;
}

std::optional<std::vector<std::string>> Settings::stringArray(const std::string& key) const {
    auto v = array(key);
    return v ? json::strings(*v) : std::nullopt;
}

std::optional<Json> Settings::dictionary(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_object()) return std::nullopt;
    return v;
}

std::optional<Json> MemorySettings::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    // A stored null reads as missing, so `contains` is false for it too.
    if (it == values_.end() || it->second.is_null()) return std::nullopt;
    return it->second;
}

void MemorySettings::set(const std::string& key, Json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
}

void MemorySettings::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

namespace {

// Why a read file cannot be this build's defaults, or nothing when it can.
std::optional<std::string> unusableDefaults(const std::string& bytes, Json& parsed) {
    if (bytes.empty()) return "empty";
    try {
        parsed = Json::parse(bytes);
    } catch (const Json::parse_error& error) {
        // The parser's own message quotes the bytes it stopped at, which may not be text: the
        // line says what kind of fault and where.
        const std::string what = error.what();
        const std::string at = " at byte " + std::to_string(error.byte);
        // Tested before the position, so a file that breaks off inside a multi-byte character is
        // reported as invalid UTF-8.
        if (what.find("UTF-8") != std::string::npos) return "invalid UTF-8" + at;
        if (error.byte >= bytes.size()) return "cut short" + at;
        return "not JSON" + at;
    }
    if (!parsed.is_object()) return "not a JSON object";
    return std::nullopt;
}

}  // namespace

FileSettings::FileSettings(std::string path, std::function<std::time_t()> now)
    : path_(std::move(path)), now_(std::move(now)) {
    const auto kept = files::readKeptFile(path_);
    std::optional<std::string> reason;
    Json parsed;
    // No file yet is the normal first run: the defaults start empty and saving stays on.
    if (kept.state == files::KeptFile::State::missing) return;
    if (kept.state == files::KeptFile::State::unreadable) {
        reason = kept.reason;
    } else {
        reason = unusableDefaults(kept.bytes, parsed);
    }
    if (!reason) {
        for (auto it = parsed.begin(); it != parsed.end(); ++it) values_[it.key()] = decodeFromFile(it.value());
        return;
    }
    // Every paired tablet and every choice is in this file: it is kept whole before the first
    // change could write over it.
    const auto movedTo = files::moveAsideUnreadable(path_, now_ ? now_() : std::time(nullptr));
    writable_ = movedTo.has_value();
    pending_.push_back(files::unreadableFileLine(path_, *reason, movedTo));
}

void FileSettings::reportTo(Reporter reporter) {
    std::vector<std::string> lines;
    {
        // The queue is taken under the lock but delivered after it is released, so the reporter
        // may read settings while it handles these lines.
        std::lock_guard lock(mutex_);
        reporter_ = std::move(reporter);
        lines.swap(pending_);
    }
    if (!reporter_) return;
    for (const auto& line : lines) reporter_(line);
}

// A failed write does not change this answer; a failed copy in `keepUnreadable` does.
bool FileSettings::saves() const {
    std::lock_guard lock(mutex_);
    return writable_;
}

// The caller holds `mutex_`, which is not recursive: a reporter that calls back into these
// settings from here would deadlock.
void FileSettings::reportLocked(std::string line) {
    if (reporter_) {
        reporter_(line);
    } else {
        pending_.push_back(std::move(line));
    }
}

// Edits the map directly, since `MemorySettings::set` would lock `mutex_` a second time. The value
// holds in memory even when it cannot be saved.
void FileSettings::set(const std::string& key, Json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    saveLocked();
}

void FileSettings::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
    saveLocked();
}

void FileSettings::keepUnreadable(const std::string& key, std::string_view reason) {
    std::lock_guard lock(mutex_);
    if (!writable_ || !keptKeys_.insert(key).second) return;
    // Every write keeps the values no store has replaced, so the file still holds this one: it
    // is kept whole, and the bytes a later change replaces stay on disk.
    const auto onDisk = files::readKeptFile(path_);
    if (onDisk.state != files::KeptFile::State::read) return;
    const auto copy = files::copyAsideUnreadable(path_, onDisk.bytes, now_ ? now_() : std::time(nullptr));
    // Without a copy, saving stops for every key, because any save rewrites the whole file.
    writable_ = copy.has_value();
    reportLocked(files::unreadableFileLine(path_, key + " " + std::string(reason), copy));
}

// The caller holds `mutex_`, so the map cannot change while it is written out.
void FileSettings::saveLocked() {
    if (!writable_) return;
    Json out = Json::object();
    for (const auto& [k, v] : values_) out[k] = encodeForFile(v);
    files::createDirectories(files::parentPath(path_));
    // A link in the file's place (a dotfile manager's) stays: its target is written.
    const bool written = files::writeKeptFile(path_, out.dump(2, ' ', false, Json::error_handler_t::replace), 0600);
    if (!written) {
        // Read at once, before building the message can overwrite `errno`.
        const int error = errno;
        // One line when saving starts failing, not one per change.
        if (!lastWriteFailed_) {
            reportLocked("⚠️ 设置没能写入 " + path_ + "（" + std::strerror(error) +
                         "）⇒ 这次的改动只在内存里，退出后不会保留");
        }
    } else if (lastWriteFailed_) {
        reportLocked("设置又能写入 " + path_ + " 了");
    }
    // Updated last, because the branches above compare with the previous outcome: fail, fail,
    // succeed logs one failure line and one recovery line.
    lastWriteFailed_ = !written;
}

}  // namespace platform
