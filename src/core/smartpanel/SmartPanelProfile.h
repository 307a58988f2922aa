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
    enum class Case : uint8_t {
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

    constexpr explicit SmartPanelProfile(Case value) : value_(value) {}

    static const SmartPanelProfile general;
    static const SmartPanelProfile finder;
    static const SmartPanelProfile text;
    static const SmartPanelProfile browser;
    static const SmartPanelProfile media;
    static const SmartPanelProfile wechat;
    static const SmartPanelProfile photos;
    static const SmartPanelProfile sheet;
    static const SmartPanelProfile slideShow;
    static const SmartPanelProfile code;
    static const SmartPanelProfile notes;
    static const SmartPanelProfile design;
    static const SmartPanelProfile videoEdit;
    static const SmartPanelProfile chat;
    static const SmartPanelProfile pdf;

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

    friend constexpr bool operator==(SmartPanelProfile a, SmartPanelProfile b) { return a.value_ == b.value_; }

private:
    Case value_;
};

inline constexpr SmartPanelProfile SmartPanelProfile::general{SmartPanelProfile::Case::general};
inline constexpr SmartPanelProfile SmartPanelProfile::finder{SmartPanelProfile::Case::finder};
inline constexpr SmartPanelProfile SmartPanelProfile::text{SmartPanelProfile::Case::text};
inline constexpr SmartPanelProfile SmartPanelProfile::browser{SmartPanelProfile::Case::browser};
inline constexpr SmartPanelProfile SmartPanelProfile::media{SmartPanelProfile::Case::media};
inline constexpr SmartPanelProfile SmartPanelProfile::wechat{SmartPanelProfile::Case::wechat};
inline constexpr SmartPanelProfile SmartPanelProfile::photos{SmartPanelProfile::Case::photos};
inline constexpr SmartPanelProfile SmartPanelProfile::sheet{SmartPanelProfile::Case::sheet};
inline constexpr SmartPanelProfile SmartPanelProfile::slideShow{SmartPanelProfile::Case::slideShow};
inline constexpr SmartPanelProfile SmartPanelProfile::code{SmartPanelProfile::Case::code};
inline constexpr SmartPanelProfile SmartPanelProfile::notes{SmartPanelProfile::Case::notes};
inline constexpr SmartPanelProfile SmartPanelProfile::design{SmartPanelProfile::Case::design};
inline constexpr SmartPanelProfile SmartPanelProfile::videoEdit{SmartPanelProfile::Case::videoEdit};
inline constexpr SmartPanelProfile SmartPanelProfile::chat{SmartPanelProfile::Case::chat};
inline constexpr SmartPanelProfile SmartPanelProfile::pdf{SmartPanelProfile::Case::pdf};

template <>
struct std::hash<SmartPanelProfile> {
    size_t operator()(SmartPanelProfile profile) const noexcept {
        return std::hash<uint8_t>{}(static_cast<uint8_t>(profile.value()));
    }
};
