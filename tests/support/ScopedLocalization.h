#pragma once

#include <optional>
#include <string>
#include <vector>

#include "l10n/LMLocalization.h"
#include "platform/Notifications.h"
#include "platform/PreferredLanguages.h"
#include "platform/Settings.h"

// Makes LMText and LMFormat follow a language of the test's choosing for the life of this
// object, without reading or writing the real user defaults. Needs a main queue for the
// language-change notification (a VirtualExecutor's, normally).
class ScopedLocalization {
public:
    explicit ScopedLocalization(platform::Queue& mainQueue, LMLanguage language = LMLanguage::chinese,
                                std::vector<std::string> preferredLanguages = {"zh-Hans-CN"})
        : notifications_(mainQueue), preferred_(std::move(preferredLanguages)) {
        settings_.setString(LMLocalization::settingKey, std::string(language.rawValue()));
        localization_.emplace(settings_, notifications_, preferred_);
        previous_ = LMLocalization::setSharedForTesting(&*localization_);
    }
    ~ScopedLocalization() { LMLocalization::setSharedForTesting(previous_); }
    ScopedLocalization(const ScopedLocalization&) = delete;
    ScopedLocalization& operator=(const ScopedLocalization&) = delete;

    LMLocalization& localization() { return *localization_; }
    platform::MemorySettings& settings() { return settings_; }
    platform::NotificationCenter& notifications() { return notifications_; }
    platform::FixedPreferredLanguages& preferredLanguages() { return preferred_; }

private:
    platform::MemorySettings settings_;
    platform::NotificationCenter notifications_;
    platform::FixedPreferredLanguages preferred_;
    std::optional<LMLocalization> localization_;
    LMLocalization* previous_ = nullptr;
};
