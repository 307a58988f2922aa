#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PreferredLanguages.h"

namespace platform {

// The preferred languages of a Linux session, from the locale environment: first the
// colon-separated LANGUAGE list, then the messages locale (LC_ALL, else LC_MESSAGES, else LANG).
// "C" and "POSIX" name no language and are skipped; repeats are dropped.
class EnvironmentPreferredLanguages final : public PreferredLanguages {
public:
    using Lookup = std::function<std::optional<std::string>(const char* name)>;

    // `lookup` reads one variable; by default the process environment.
    explicit EnvironmentPreferredLanguages(Lookup lookup = {});
    std::vector<std::string> languages() const override;

    // "en_GB.UTF-8" → "en-GB", "sr_RS@latin" → "sr-RS"; nothing for "C", "POSIX", "C.UTF-8",
    // an empty text or one that is not a plain tag.
    static std::optional<std::string> tagFromLocale(std::string_view locale);

private:
    Lookup lookup_;
};

}  // namespace platform
