/*
 * Gives the strip's commands and their enum arguments concrete meaning: window rectangles, key
 * codes, names, icons and bundle identifiers. The tile and music tables are indexed by the enum's
 * numeric value, so their rows must stand in enumerator order, and the small accessors below read
 * single fields from them. A command's action byte is its index in the variant, which compile-time
 * checks tie to each case's `wireByte`. `withoutArgument` goes the other way, from a byte to a
 * command, through a table of builders.
 */
#include "touchbar/wire/TouchBarCommand.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "l10n/LMText.h"

namespace {

// Folds over the indices with &&, so a single case moved without its `wireByte` being changed
// makes the whole result false and stops the build.
template <size_t... I>
constexpr bool casesInWireOrder(std::index_sequence<I...>) {
    return ((std::variant_alternative_t<I, TouchBarCommand::Case>::wireByte == I) && ...);
}
// The order check alone would accept a nineteenth case appended with byte 18; this fixed count
// makes such an addition fail until the number is changed too.
static_assert(TouchBarCommand::caseCount == 18);
static_assert(casesInWireOrder(std::make_index_sequence<TouchBarCommand::caseCount>{}),
              "the variant's index must be the action byte");

// Only cases that are empty structs can be built from the byte alone.
template <size_t I>
std::optional<TouchBarCommand> plainCase() {
    using Alternative = std::variant_alternative_t<I, TouchBarCommand::Case>;
    // The static `wireByte` takes no room in an object, so WifiSettings counts as empty while
    // MediaVolume, with its `percent`, does not.
    if constexpr (std::is_empty_v<Alternative>) {
        return TouchBarCommand(Alternative{});
    } else {
        return std::nullopt;
    }
}

// One function pointer per variant index: a byte known only at run time can then select a type
// that is fixed at compile time.
template <size_t... I>
constexpr auto plainCaseTable(std::index_sequence<I...>) {
    return std::array<std::optional<TouchBarCommand> (*)(), sizeof...(I)>{&plainCase<I>...};
}

// The catalogues hold the Chinese texts and look them up only when asked, so a name follows the
// language of the moment.
struct TileRow {
    const char* name;
    const char* group;
    // Fractions of the icon's width and height with y growing downwards, so {0, 0.5, 1, 0.5} is
    // the lower half.
    platform::Rect glyph;
};

constexpr const char* moveGroup = LMShown("移动与调整大小");
constexpr const char* fillGroup = LMShown("填充与排列");

// The raw value is used as the index without a range check, so `action` must be one of the eight
// enumerators.
const TileRow& tileRow(TileAction action) {
    static const std::array<TileRow, 8> rows{{
        {LMShown("左半"), moveGroup, {0, 0, 0.5, 1}},
        {LMShown("右半"), moveGroup, {0.5, 0, 0.5, 1}},
        {LMShown("上半"), moveGroup, {0, 0, 1, 0.5}},
        {LMShown("下半"), moveGroup, {0, 0.5, 1, 0.5}},
        {LMShown("填充"), fillGroup, {0, 0, 1, 1}},
        {LMShown("左 2/3"), fillGroup, {0, 0, 2.0 / 3.0, 1}},
        {LMShown("中 1/3"), fillGroup, {1.0 / 3.0, 0, 1.0 / 3.0, 1}},
        {LMShown("左上 1/4"), fillGroup, {0, 0, 0.5, 0.5}},
    }};
    return rows[platform::rawValue(action)];
}

struct MusicRow {
    std::string_view raw;
    const char* name;
    // False for names shown as written in every language; `displayName` then skips the text
    // lookup.
    bool localised;
    // Must hold at least one entry, because `primaryBundleID` takes the front one.
    std::vector<std::string> bundleIDs;
    // Null when the source has no icon asset; `assetIconName` turns that into an empty optional.
    const char* icon;
};

const MusicRow& musicRow(MusicSource source) {
    static const std::array<MusicRow, 4> rows{{
        {"appleMusic", "Apple Music", false, {"com.apple.Music"}, nullptr},
        {"netease",
         LMShown("网易云音乐"),
         true,
         {"com.netease.163music", "com.netease.cloudmusic", "com.netease.NEMusic"},
         "MusicNetease"},
        {"qq",
         LMShown("QQ音乐"),
         true,
         {"com.tencent.QQMusicMac", "com.tencent.QQMusic", "com.tencent.qqmusic"},
         "MusicQQ"},
        {"spotify", "Spotify", false, {"com.spotify.client"}, nullptr},
    }};
    return rows[static_cast<size_t>(source)];
}

}  // namespace

platform::Rect rect(TileAction action, const platform::Rect& frame) {
    const double x = frame.x, y = frame.y, w = frame.width, h = frame.height;
    // std::round takes halves away from zero: a width of 1001 gives `hw` 501, so the left half is
    // 501 wide and the right half 500.
    const double hw = std::round(w / 2);
    const double hh = std::round(h / 2);
    // With a width of 1000, `t` is 333: the centre third starts at 333 and is 334 wide, taking up
    // the rounding remainder. The left two thirds are 667 wide and so end at the same edge, 333 +
    // 334.
    const double t = std::round(w / 3);
    switch (action) {
        case TileAction::leftHalf:
            return {x, y, hw, h};
        case TileAction::rightHalf:
            // The width is what the left half leaves over, not `hw` again, so the two halves meet
            // without gap or overlap and fill the frame at odd widths. The bottom half does the
            // same with heights.
            return {x + hw, y, w - hw, h};
        case TileAction::topHalf:
            return {x, y, w, hh};
        case TileAction::bottomHalf:
            return {x, y + hh, w, h - hh};
        case TileAction::fill:
            return {x, y, w, h};
        case TileAction::leftTwoThirds:
            return {x, y, std::round(w - t), h};
        case TileAction::centerThird:
            return {x + t, y, w - 2 * t, h};
        case TileAction::topLeftQuarter:
            return {x, y, hw, hh};
    }
    // Reached only by a value outside the enumerators; the whole frame is the answer then.
    return frame;
}

std::vector<platform::Rect> glyphRects(TileAction action) { return {tileRow(action).glyph}; }

std::string displayName(TileAction action) { return LMText(tileRow(action).name); }

std::string groupName(TileAction action) { return LMText(tileRow(action).group); }

const std::vector<TileAction>& tileActionsOrdered() {
    static const std::vector<TileAction> ordered(platform::allCases<TileAction>().begin(),
                                                 platform::allCases<TileAction>().end());
    return ordered;
}

// Built anew on each call because the group texts depend on the current language. Entries are
// compared after the lookup, so groups whose translations were equal would appear once.
std::vector<std::string> tileActionGroupOrder() {
    std::vector<std::string> groups;
    for (TileAction action : platform::allCases<TileAction>()) {
        std::string group = groupName(action);
        if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
            groups.push_back(std::move(group));
        }
    }
    return groups;
}

std::string displayName(WindowExposeAction action) {
    switch (action) {
        case WindowExposeAction::appWindows:
            return LMText("app窗口概览");
        case WindowExposeAction::missionControl:
            return LMText("调度中心");
        case WindowExposeAction::spacePrevious:
            return LMText("切换上一个桌面");
        case WindowExposeAction::spaceNext:
            return LMText("切换下一个桌面");
    }
    return {};
}

std::optional<uint16_t> controlArrowKeyCode(WindowExposeAction action) {
    switch (action) {
        case WindowExposeAction::appWindows:
            return 125;  // down arrow
        case WindowExposeAction::missionControl:
            return 126;  // up arrow
        case WindowExposeAction::spacePrevious:
            return 123;  // left arrow
        case WindowExposeAction::spaceNext:
            return 124;  // right arrow
    }
    // Only a value outside the four enumerators gets here.
    return std::nullopt;
}

std::string_view rawValue(MusicSource source) { return musicRow(source).raw; }

std::optional<MusicSource> musicSourceFromRaw(std::string_view text) {
    for (MusicSource source : platform::allCases<MusicSource>()) {
        // An exact, case-sensitive match: "appleMusic" is found, "applemusic" is not.
        if (musicRow(source).raw == text) return source;
    }
    return std::nullopt;
}

std::string displayName(MusicSource source) {
    const MusicRow& row = musicRow(source);
    return row.localised ? LMText(row.name) : std::string(row.name);
}

const std::vector<std::string>& candidateBundleIDs(MusicSource source) { return musicRow(source).bundleIDs; }

const std::string& primaryBundleID(MusicSource source) { return musicRow(source).bundleIDs.front(); }

std::optional<std::string> assetIconName(MusicSource source) {
    const char* icon = musicRow(source).icon;
    if (!icon) return std::nullopt;
    return std::string(icon);
}

std::optional<MusicSource> matchingMusicSource(std::string_view bundleID) {
    if (bundleID.empty()) return std::nullopt;
    for (MusicSource source : platform::allCases<MusicSource>()) {
        for (const std::string& candidate : musicRow(source).bundleIDs) {
            // No identifier stands in two rows, so the order of the search does not affect the
            // result; a shared one would go to the earlier source.
            if (candidate == bundleID) return source;
        }
    }
    return std::nullopt;
}

uint8_t TouchBarCommand::actionByte() const { return static_cast<uint8_t>(case_.index()); }

std::optional<TouchBarCommand> TouchBarCommand::withoutArgument(uint8_t actionByte) {
    static constexpr auto table = plainCaseTable(std::make_index_sequence<caseCount>{});
    // Must come before the table access, which has no check of its own. Byte 9 then builds
    // RequestWeather, byte 7 (TileWindow) yields nothing because it needs an action, and byte 18
    // is turned away here.
    if (actionByte >= caseCount) return std::nullopt;
    return table[actionByte]();
}
