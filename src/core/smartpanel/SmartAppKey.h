#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/MessagePayloads.h"
#include "core/smartpanel/SmartPanelProfile.h"

// One of the thirty Mac apps that get a shortcut set of their own on the tablet's smart panel.
// Travels as its case name; several apps share one key (`safari` for the browsers, `music` for
// the players).
class SmartAppKey {
public:
    enum class Case : uint8_t {
        word,
        excel,
        powerpoint,
        pages,
        numbers,
        keynote,
        wps,
        onenote,
        finder,
        safari,
        wechat,
        photos,
        music,
        preview,
        appleNotes,
        vscode,
        cursor,
        xcode,
        notion,
        obsidian,
        typora,
        figma,
        photoshop,
        jianying,
        finalCutPro,
        feishu,
        dingtalk,
        wecom,
        slack,
        weread,
    };
    static constexpr size_t count = 30;

    constexpr explicit SmartAppKey(Case value) : value_(value) {}

    static const SmartAppKey word;
    static const SmartAppKey excel;
    static const SmartAppKey powerpoint;
    static const SmartAppKey pages;
    static const SmartAppKey numbers;
    static const SmartAppKey keynote;
    static const SmartAppKey wps;
    static const SmartAppKey onenote;
    static const SmartAppKey finder;
    static const SmartAppKey safari;
    static const SmartAppKey wechat;
    static const SmartAppKey photos;
    static const SmartAppKey music;
    static const SmartAppKey preview;
    static const SmartAppKey appleNotes;
    static const SmartAppKey vscode;
    static const SmartAppKey cursor;
    static const SmartAppKey xcode;
    static const SmartAppKey notion;
    static const SmartAppKey obsidian;
    static const SmartAppKey typora;
    static const SmartAppKey figma;
    static const SmartAppKey photoshop;
    static const SmartAppKey jianying;
    static const SmartAppKey finalCutPro;
    static const SmartAppKey feishu;
    static const SmartAppKey dingtalk;
    static const SmartAppKey wecom;
    static const SmartAppKey slack;
    static const SmartAppKey weread;

    // Exactly one of the case names (case-sensitive, untrimmed); nothing for any other text.
    static std::optional<SmartAppKey> fromRawValue(std::string_view raw);
    // Declaration order, word first and weread last.
    static const std::array<SmartAppKey, count>& allCases();

    constexpr Case value() const { return value_; }
    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    // The full name; the Chinese ones are looked up at each read, so they follow the language.
    std::string displayName() const;
    // The tile label, never looked up: Chinese short names stay Chinese.
    std::string_view shortName() const;
    // The profile whose defaults open the app's set.
    SmartPanelProfile profile() const;
    // The same profile for every kind: the WPS documents are told apart by the app resolver,
    // which hands out word, excel or powerpoint for them.
    SmartPanelProfile profile(FrontmostDocumentKind kind) const;

    friend constexpr bool operator==(SmartAppKey a, SmartAppKey b) { return a.value_ == b.value_; }

private:
    Case value_;
};

inline constexpr SmartAppKey SmartAppKey::word{SmartAppKey::Case::word};
inline constexpr SmartAppKey SmartAppKey::excel{SmartAppKey::Case::excel};
inline constexpr SmartAppKey SmartAppKey::powerpoint{SmartAppKey::Case::powerpoint};
inline constexpr SmartAppKey SmartAppKey::pages{SmartAppKey::Case::pages};
inline constexpr SmartAppKey SmartAppKey::numbers{SmartAppKey::Case::numbers};
inline constexpr SmartAppKey SmartAppKey::keynote{SmartAppKey::Case::keynote};
inline constexpr SmartAppKey SmartAppKey::wps{SmartAppKey::Case::wps};
inline constexpr SmartAppKey SmartAppKey::onenote{SmartAppKey::Case::onenote};
inline constexpr SmartAppKey SmartAppKey::finder{SmartAppKey::Case::finder};
inline constexpr SmartAppKey SmartAppKey::safari{SmartAppKey::Case::safari};
inline constexpr SmartAppKey SmartAppKey::wechat{SmartAppKey::Case::wechat};
inline constexpr SmartAppKey SmartAppKey::photos{SmartAppKey::Case::photos};
inline constexpr SmartAppKey SmartAppKey::music{SmartAppKey::Case::music};
inline constexpr SmartAppKey SmartAppKey::preview{SmartAppKey::Case::preview};
inline constexpr SmartAppKey SmartAppKey::appleNotes{SmartAppKey::Case::appleNotes};
inline constexpr SmartAppKey SmartAppKey::vscode{SmartAppKey::Case::vscode};
inline constexpr SmartAppKey SmartAppKey::cursor{SmartAppKey::Case::cursor};
inline constexpr SmartAppKey SmartAppKey::xcode{SmartAppKey::Case::xcode};
inline constexpr SmartAppKey SmartAppKey::notion{SmartAppKey::Case::notion};
inline constexpr SmartAppKey SmartAppKey::obsidian{SmartAppKey::Case::obsidian};
inline constexpr SmartAppKey SmartAppKey::typora{SmartAppKey::Case::typora};
inline constexpr SmartAppKey SmartAppKey::figma{SmartAppKey::Case::figma};
inline constexpr SmartAppKey SmartAppKey::photoshop{SmartAppKey::Case::photoshop};
inline constexpr SmartAppKey SmartAppKey::jianying{SmartAppKey::Case::jianying};
inline constexpr SmartAppKey SmartAppKey::finalCutPro{SmartAppKey::Case::finalCutPro};
inline constexpr SmartAppKey SmartAppKey::feishu{SmartAppKey::Case::feishu};
inline constexpr SmartAppKey SmartAppKey::dingtalk{SmartAppKey::Case::dingtalk};
inline constexpr SmartAppKey SmartAppKey::wecom{SmartAppKey::Case::wecom};
inline constexpr SmartAppKey SmartAppKey::slack{SmartAppKey::Case::slack};
inline constexpr SmartAppKey SmartAppKey::weread{SmartAppKey::Case::weread};

// Hashes as its raw value, as the tablet's keys do.
template <>
struct std::hash<SmartAppKey> {
    size_t operator()(SmartAppKey key) const noexcept { return std::hash<std::string_view>{}(key.rawValue()); }
};
