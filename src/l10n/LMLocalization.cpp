/*
 * Keeps the chosen language next to a cached answer to whether it shows English, so that lookups
 * need only a short lock. The constructor and set() work that answer out through
 * resolvesToEnglish(), and it stays as it is until the next set(), even if the preferred languages
 * change meanwhile.
 */
#include "l10n/LMLocalization.h"

#include <atomic>

#include "platform/Runtime.h"

namespace {

// Not owned; whoever sets an override must keep it alive while shared() can return it.
std::atomic<LMLocalization*> sharedOverride{nullptr};

}  // namespace

LMLocalization::LMLocalization(platform::Settings& settings, platform::NotificationCenter& notifications,
                               platform::PreferredLanguages& preferredLanguages)
    : settings_(settings), notifications_(notifications), preferredLanguages_(preferredLanguages) {
    // An unknown stored text is left as it is; it only counts as `system`.
    const auto stored = settings_.string(settingKey);
    current_ = stored ? LMLanguage::fromRawValue(*stored).value_or(LMLanguage::system) : LMLanguage::system;
    resolvedEnglish_ = resolvesToEnglish(current_);
}

LMLocalization& LMLocalization::shared() {
    if (auto* instance = sharedOverride.load(std::memory_order_acquire)) return *instance;
    // Built once, even with several threads arriving together, and never deleted, so the reference
    // stays valid until the process ends.
    static auto* instance = [] {
        auto& runtime = platform::Runtime::shared();
        return new LMLocalization(runtime.settings, runtime.notifications, platform::PreferredLanguages::system());
    }();
    return *instance;
}

LMLocalization* LMLocalization::setSharedForTesting(LMLocalization* instance) {
    return sharedOverride.exchange(instance, std::memory_order_acq_rel);
}

bool LMLocalization::resolvesToEnglish(LMLanguage language) const {
    switch (language.value()) {
        case LMLanguage::english:
            return true;
        case LMLanguage::chinese:
            return false;
        case LMLanguage::system:
            break;
    }
    // Only the first entry decides: "en-GB" before "zh" shows English, "fr" before "en" shows
    // Chinese, and an empty list shows Chinese.
    const auto languages = preferredLanguages_.languages();
    const std::string first = languages.empty() ? "zh" : languages.front();
    return first.starts_with("en");
}

void LMLocalization::set(LMLanguage language) {
    std::lock_guard serial(setMutex_);
    // The preferred languages are read outside the state lock so readers never wait on them.
    const bool english = resolvesToEnglish(language);
    bool changed = false;
    {
        std::lock_guard lock(lock_);
        // Setting `system` again can still count as a change: `current_` stays equal, but the
        // preferred languages may now resolve differently.
        changed = language != current_ || english != resolvedEnglish_;
        current_ = language;
        resolvedEnglish_ = english;
    }
    // Runs after `lock_` is released, so readers don't wait for the settings either.
    settings_.setString(settingKey, std::string(language.rawValue()));
    // Delivered later on the main queue, never inside this call.
    if (changed) notifications_.post(languageDidChange);
}

LMLanguage LMLocalization::current() const {
    std::lock_guard lock(lock_);
    return current_;
}

LMLanguage LMLocalization::resolved() const { return resolvedEnglish() ? LMLanguage::english : LMLanguage::chinese; }

bool LMLocalization::resolvedEnglish() const {
    std::lock_guard lock(lock_);
    return resolvedEnglish_;
}
