/*
 * Builds an ordered list of language tags from the locale variables. languages() reads each
 * variable through lookup_ and hands the parts to tagFromLocale(), which cuts them down to a tag
 * or rejects them. Nothing is cached, so each call reads the variables anew.
 */
#include "platform/linux/EnvironmentPreferredLanguages.h"

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {

std::optional<std::string> readEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Written as ranges, so the answer does not depend on the C locale of the process.
bool isTagCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

EnvironmentPreferredLanguages::EnvironmentPreferredLanguages(Lookup lookup)
    : lookup_(lookup ? std::move(lookup) : Lookup(readEnvironment)) {}

std::optional<std::string> EnvironmentPreferredLanguages::tagFromLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    if (!std::all_of(locale.begin(), locale.end(), isTagCharacter)) return std::nullopt;
    std::string tag(locale);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

std::vector<std::string> EnvironmentPreferredLanguages::languages() const {
    std::vector<std::string> result;
    auto add = [&result](std::string_view locale) {
        auto tag = tagFromLocale(locale);
        if (tag && std::find(result.begin(), result.end(), *tag) == result.end()) {
            result.push_back(std::move(*tag));
        }
    };

    if (auto list = lookup_("LANGUAGE")) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            // Without a colon this takes the whole rest. "de_AT:C:de_AT.UTF-8" gives just "de-AT":
            // "C" names no language and the third part becomes a tag already listed.
            add(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // The first of these that is set and not empty is the messages locale.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = lookup_(name);
        // A value of "C" adds nothing but still ends the search, so LC_ALL=C keeps LANG from being
        // read.
        if (value && !value->empty()) {
            add(*value);
            break;
        }
    }
    return result;
}

PreferredLanguages& PreferredLanguages::system() {
    // Never deleted, so the reference stays valid even while other static objects are destroyed at
    // exit.
    static auto* languages = new EnvironmentPreferredLanguages();
    return *languages;
}

}  // namespace platform
