#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace platform {

// The user's preferred languages, most preferred first, as language tags ("en-GB",
// "zh-Hans-CN"). Read afresh on every call, so a change shows up at the next read.
class PreferredLanguages {
public:
    virtual ~PreferredLanguages() = default;
    virtual std::vector<std::string> languages() const = 0;

    // This platform's own list, kept for the life of the process.
    static PreferredLanguages& system();
};

// A list that the test sets and changes.
class FixedPreferredLanguages final : public PreferredLanguages {
public:
    explicit FixedPreferredLanguages(std::vector<std::string> languages = {});
    std::vector<std::string> languages() const override;
    void setLanguages(std::vector<std::string> languages);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> languages_;
};

}  // namespace platform
