#include "platform/PreferredLanguages.h"

namespace platform {

FixedPreferredLanguages::FixedPreferredLanguages(std::vector<std::string> languages)
    : languages_(std::move(languages)) {}

std::vector<std::string> FixedPreferredLanguages::languages() const {
    std::lock_guard lock(mutex_);
    return languages_;
}

void FixedPreferredLanguages::setLanguages(std::vector<std::string> languages) {
    std::lock_guard lock(mutex_);
    languages_ = std::move(languages);
}

}  // namespace platform
