/*
 * Converts the language choice to and from its stored text and gives the name shown for it.
 */
#include "l10n/LMLanguage.h"

#include "l10n/LMText.h"

std::optional<LMLanguage> LMLanguage::fromRawValue(std::string_view raw) {
    for (LMLanguage language : allCases()) {
        if (language.rawValue() == raw) return language;
    }
    return std::nullopt;
}

std::string_view LMLanguage::rawValue() const {
    switch (value_) {
        case system:
            return "system";
        case chinese:
            return "chinese";
        case english:
            return "english";
    }
    // Reached only when `value_` holds none of the three cases; it then reads as `system`, as in
    // optionName().
    return "system";
}

std::string LMLanguage::optionName() const {
    switch (value_) {
        case system:
            return LMText("跟随系统");
        case chinese:
            return LMText("简体中文");
        case english:
            return "English";
    }
    return LMText("跟随系统");
}
