#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// One stored preference value, typed as the store keeps it.
using PreferenceValue = std::variant<bool, int64_t, double, std::string>;

// The system's per-user preferences, by application domain and key. Nothing when unset.
class SystemPreferences {
public:
    virtual ~SystemPreferences() = default;
    // The current user's value of an application's preference.
    virtual std::optional<PreferenceValue> appValue(const std::string& key, const std::string& domain) = 0;
    // The current user's value for the current host.
    virtual std::optional<PreferenceValue> hostValue(const std::string& key, const std::string& domain) = 0;
};

// This desktop has no AirDrop and nothing like Universal Control shares the pointer: AirDrop
// reads as "Off" and Universal Control as disabled; everything else is unset.
class LinuxSystemPreferences final : public SystemPreferences {
public:
    std::optional<PreferenceValue> appValue(const std::string& key, const std::string& domain) override {
        if (domain == "com.apple.sharingd" && key == "DiscoverableMode") return PreferenceValue(std::string("Off"));
        return std::nullopt;
    }
    std::optional<PreferenceValue> hostValue(const std::string& key, const std::string& domain) override {
        if (domain == "com.apple.universalcontrol" && key == "Disable") return PreferenceValue(true);
        return std::nullopt;
    }
};

// A table a test fills.
class SimSystemPreferences final : public SystemPreferences {
public:
    void setApp(const std::string& domain, const std::string& key, std::optional<PreferenceValue> value) {
        set(app_, domain, key, std::move(value));
    }
    void setHost(const std::string& domain, const std::string& key, std::optional<PreferenceValue> value) {
        set(host_, domain, key, std::move(value));
    }
    std::optional<PreferenceValue> appValue(const std::string& key, const std::string& domain) override {
        return get(app_, domain, key);
    }
    std::optional<PreferenceValue> hostValue(const std::string& key, const std::string& domain) override {
        return get(host_, domain, key);
    }

private:
    using Table = std::map<std::pair<std::string, std::string>, PreferenceValue>;
    void set(Table& table, const std::string& domain, const std::string& key, std::optional<PreferenceValue> value) {
        std::lock_guard lock(mutex_);
        if (value) {
            table[{domain, key}] = std::move(*value);
        } else {
            table.erase({domain, key});
        }
    }
    std::optional<PreferenceValue> get(const Table& table, const std::string& domain, const std::string& key) {
        std::lock_guard lock(mutex_);
        const auto it = table.find({domain, key});
        if (it == table.end()) return std::nullopt;
        return it->second;
    }
    std::mutex mutex_;
    Table app_;
    Table host_;
};

}  // namespace platform
