#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/smartpanel/SmartShortcut.h"

// The kind of app in front of the Mac, which picks the smart panel's tile set. Travels and is
// stored as its case name.
class SmartPanelProfile {
public:
    enum Case : uint8_t {
        general,
        finder,
        text,
        browser,
        media,
        wechat,
        photos,
        sheet,
        slideShow,
        code,
        notes,
        design,
        videoEdit,
        chat,
        pdf,
    };

    constexpr SmartPanelProfile(Case value) : value_(value) {}

    // Exactly one of the case names (case-sensitive, untrimmed); nothing for any other text.
    static std::optional<SmartPanelProfile> fromRawValue(std::string_view raw);
    // Declaration order, general first and pdf last.
    static const std::array<SmartPanelProfile, 15>& allCases();

    constexpr Case value() const { return value_; }
    std::string_view rawValue() const;
    // Looked up at each read, so it follows the language.
    std::string title() const;
    // The title as stored, in Chinese: what the catalogue's group titles are matched against.
    std::string_view titleKey() const;
    std::string_view symbol() const;
    // The built-in tiles, in tile order.
    const std::vector<SmartShortcut>& defaults() const;

    nlohmann::json toJSON() const { return std::string(rawValue()); }
    static std::optional<SmartPanelProfile> fromJSON(const nlohmann::json& value);

    // Every profile after the first five.
    static const std::unordered_set<SmartPanelProfile>& newProfiles();
    // Items of an earlier general list that today's lacks: "g.cut", "g.redo", "g.print".
    static const std::unordered_set<std::string>& legacyGeneralIDs();
    // The window and quit items today's general list added.
    static const std::unordered_set<std::string>& v37036GeneralIDs();

    static const std::vector<SmartShortcut>& generalDefaults();
    static const std::vector<SmartShortcut>& finderDefaults();
    static const std::vector<SmartShortcut>& textDefaults();
    static const std::vector<SmartShortcut>& browserDefaults();
    static const std::vector<SmartShortcut>& mediaDefaults();
    static const std::vector<SmartShortcut>& wechatDefaults();
    static const std::vector<SmartShortcut>& photosDefaults();
    static const std::vector<SmartShortcut>& sheetDefaults();
    static const std::vector<SmartShortcut>& slideShowDefaults();
    static const std::vector<SmartShortcut>& codeDefaults();
    static const std::vector<SmartShortcut>& notesDefaults();
    static const std::vector<SmartShortcut>& designDefaults();
    static const std::vector<SmartShortcut>& videoEditDefaults();
    static const std::vector<SmartShortcut>& chatDefaults();
    static const std::vector<SmartShortcut>& pdfDefaults();

    friend constexpr bool operator==(SmartPanelProfile a, SmartPanelProfile b) {
        return a.value_ == b.value_;
    }

private:
    Case value_;
};

template <>
struct std::hash<SmartPanelProfile> {
    size_t operator()(SmartPanelProfile profile) const noexcept {
        return std::hash<uint8_t>{}(profile.value());
    }
};
