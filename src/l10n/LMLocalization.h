#pragma once

#include <mutex>

#include "l10n/LMLanguage.h"
#include "platform/Notifications.h"
#include "platform/PreferredLanguages.h"
#include "platform/Settings.h"

// Holds the app language and whether it currently shows English. Safe from any thread.
class LMLocalization {
public:
    // Posted, with no user info, after every set() that changed the language or its resolution.
    static constexpr const char* languageDidChange = "LMLocalization.languageDidChange";
    static constexpr const char* settingKey = "lm.appLanguage";

    // Reads the stored choice once; an absent or unknown text counts as `system`.
    LMLocalization(platform::Settings& settings, platform::NotificationCenter& notifications,
                   platform::PreferredLanguages& preferredLanguages);
    LMLocalization(const LMLocalization&) = delete;
    LMLocalization& operator=(const LMLocalization&) = delete;

    // The process-wide instance on the real runtime, created on first use.
    static LMLocalization& shared();
    // Makes `instance` what shared() returns (nullptr goes back to the real one) and returns the
    // one it replaces. Lets tests drive LMText and LMFormat without touching the real defaults.
    static LMLocalization* setSharedForTesting(LMLocalization* instance);

    // Stores the choice on every call; posts languageDidChange on the main queue only when the
    // choice or the shown language changed.
    void set(LMLanguage language);
    LMLanguage current() const;
    // `english` or `chinese`, never `system`.
    LMLanguage resolved() const;
    bool resolvedEnglish() const;

private:
    bool resolvesToEnglish(LMLanguage language) const;

    platform::Settings& settings_;
    platform::NotificationCenter& notifications_;
    platform::PreferredLanguages& preferredLanguages_;
    // Keeps concurrent set() calls from storing their choices in another order than they took
    // effect; never held by readers.
    std::mutex setMutex_;
    mutable std::mutex lock_;
    LMLanguage current_ = LMLanguage::system;
    bool resolvedEnglish_ = false;
};
