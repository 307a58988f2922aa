#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// When the machine started, in whole seconds since 1970.
class BootTime {
public:
    virtual ~BootTime() = default;
    // Nothing when the system does not say, or says 0.
    virtual std::optional<int64_t> seconds() const = 0;
};

// The kernel's "btime" line of /proc/stat (another file for tests).
class ProcStatBootTime final : public BootTime {
public:
    explicit ProcStatBootTime(std::string path = "/proc/stat") : path_(std::move(path)) {}
    std::optional<int64_t> seconds() const override;
    // The btime of a /proc/stat text.
    static std::optional<int64_t> parse(const std::string& stat);

private:
    std::string path_;
};

// A boot time a test sets; counts its reads.
class FixedBootTime final : public BootTime {
public:
    explicit FixedBootTime(std::optional<int64_t> value = std::nullopt) : value_(value) {}
    std::optional<int64_t> seconds() const override {
        ++reads_;
        return value_;
    }
    void set(std::optional<int64_t> value) { value_ = value; }
    int reads() const { return reads_; }

private:
    std::optional<int64_t> value_;
    mutable int reads_ = 0;
};

}  // namespace platform
