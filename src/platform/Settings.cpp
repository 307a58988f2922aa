#include "platform/Settings.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "platform/Files.h"
#include "platform/JsonCoding.h"

namespace platform {

using Json = nlohmann::json;

namespace {

// The platform's text-to-flag rule: after white space and an optional sign and zeros, a
// leading Y, y, T, t or a digit 1-9 means true.
bool textIsTrue(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i >= s.size()) return false;
    const char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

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
    if (v->is_number()) return v->get<double>() != 0.0;
    if (v->is_string()) return textIsTrue(v->get<std::string>());
    return false;
}

int64_t Settings::integer(const std::string& key) const {
    auto v = object(key);
    if (!v) return 0;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number()) return static_cast<int64_t>(v->get<double>());
    if (v->is_string()) return std::strtoll(v->get<std::string>().c_str(), nullptr, 10);
    return 0;
}

double Settings::doubleValue(const std::string& key) const {
    auto v = object(key);
    if (!v) return 0.0;
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    if (v->is_number()) return v->get<double>();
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
        s << v->get<double>();
        return s.str();
    }
    return std::nullopt;
}

std::optional<Bytes> Settings::data(const std::string& key) const {
    auto v = object(key);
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

FileSettings::FileSettings(std::string path) : path_(std::move(path)) {
    auto text = files::readFile(path_);
    if (!text) return;
    auto parsed = Json::parse(*text, nullptr, false);
    if (!parsed.is_object()) return;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        values_[it.key()] = decodeFromFile(it.value());
    }
}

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

void FileSettings::saveLocked() {
    Json out = Json::object();
    for (const auto& [k, v] : values_) out[k] = encodeForFile(v);
    files::createDirectories(files::parentPath(path_));
    files::atomicWrite(path_, out.dump(2, ' ', false, Json::error_handler_t::replace), 0600);
}

}  // namespace platform
