#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The app language that the tablet chooses; stored by its raw value.
class LMLanguage {
public:
    enum Case : uint8_t { system, chinese, english };

    constexpr LMLanguage(Case value) : value_(value) {}

    // Exactly "system", "chinese" or "english" (case-sensitive); nothing for any other text.
    static std::optional<LMLanguage> fromRawValue(std::string_view raw);
    static constexpr std::array<LMLanguage, 3> allCases() { return {system, chinese, english}; }

    constexpr Case value() const { return value_; }
    std::string_view rawValue() const;
    // The name under which the language is offered; "English" is never translated.
    std::string optionName() const;

    friend constexpr bool operator==(LMLanguage a, LMLanguage b) { return a.value_ == b.value_; }

private:
    Case value_;
};

template <>
struct std::hash<LMLanguage> {
    size_t operator()(LMLanguage language) const noexcept { return std::hash<std::string_view>{}(language.rawValue()); }
};
