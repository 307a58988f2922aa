#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Base64.h"

namespace platform {

// The user defaults. Values are JSON values; byte strings are JSON binary values. Reads coerce
// the way the platform's defaults do, so `boolValue` of "YES" or 1 is true and `integer` of
// "42" is 42.
class Settings {
public:
    virtual ~Settings() = default;

    virtual std::optional<nlohmann::json> object(const std::string& key) const = 0;
    virtual void set(const std::string& key, nlohmann::json value) = 0;
    virtual void remove(const std::string& key) = 0;
    // Called by a store that finds its value under `key` unusable (`reason` in a few words),
    // before it could write anything over it: a file-backed store keeps a copy of the whole
    // file beside it, the first time per key and run, with one line. Memory holds nothing to keep.
    virtual void keepUnreadable(const std::string& key, std::string_view reason) {
        (void)key;
        (void)reason;
    }

    bool contains(const std::string& key) const { return object(key).has_value(); }
    // Missing or unconvertible values read as false / 0 / 0.0.
    bool boolValue(const std::string& key) const;
    int64_t integer(const std::string& key) const;
    double doubleValue(const std::string& key) const;
    // A text, or a number's decimal form; anything else is absent.
    std::optional<std::string> string(const std::string& key) const;
    std::optional<Bytes> data(const std::string& key) const;
    std::optional<nlohmann::json> array(const std::string& key) const;
    std::optional<std::vector<std::string>> stringArray(const std::string& key) const;
    std::optional<nlohmann::json> dictionary(const std::string& key) const;

    void setBool(const std::string& key, bool v) { set(key, v); }
    void setInteger(const std::string& key, int64_t v) { set(key, v); }
    void setDouble(const std::string& key, double v) { set(key, v); }
    void setString(const std::string& key, const std::string& v) { set(key, v); }
    void setData(const std::string& key, const Bytes& v) { set(key, nlohmann::json::binary(v)); }
};

class MemorySettings : public Settings {
public:
    std::optional<nlohmann::json> object(const std::string& key) const override;
    void set(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;

protected:
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> values_;
};

// Defaults kept in one JSON file, replaced atomically after every change. Byte strings are
// stored as {"$data": base64}. A file this build cannot read (damaged, not a JSON object, over
// the read limit, a folder or a FIFO in its place) is moved aside whole before anything is
// written, and the defaults start empty; when it cannot be moved, nothing is written over it
// for the rest of the run.
class FileSettings final : public MemorySettings {
public:
    // Receives each line that must reach the log whatever the debug setting.
    using Reporter = std::function<void(const std::string& line)>;

    explicit FileSettings(std::string path, std::function<std::time_t()> now = {});
    void set(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;
    // Copies the file as it is on disk to "<path>.unreadable-<stamp>" with one line naming the
    // key; when no copy can be written, nothing is written over the file for the rest of the run.
    void keepUnreadable(const std::string& key, std::string_view reason) override;
    const std::string& path() const { return path_; }

    // Lines wait here until a reporter is given (the log comes up after the defaults), then go
    // to it at once, in order.
    void reportTo(Reporter reporter);
    // Whether changes reach the file: false when an unreadable file could not be moved aside.
    bool saves() const;

private:
    void saveLocked();
    void reportLocked(std::string line);

    std::string path_;
    std::function<std::time_t()> now_;
    std::set<std::string> keptKeys_;
    bool writable_ = true;
    bool lastWriteFailed_ = false;
    Reporter reporter_;
    std::vector<std::string> pending_;
};

}  // namespace platform
