/*
 * Checks how a transfer's time is worded, how two instants are judged to share a day, and what
 * value some palette components have. The wording depends on the system clock, an optional later
 * viewpoint, the calendar's zone and the current language, so the tests fix all four. Instants are
 * Unix seconds, and the expected labels are their local times in Shanghai.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/Clock.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ScopedLocalization.h"
#include "transfer/TransferPresentation.h"

namespace {

const TransferCalendar shanghai{"Asia/Shanghai"};
// Wednesday 2026-12-16 10:00 in Shanghai.
constexpr double systemNow = 1797386400;

// The labels in each language: Chinese as the transcript has always written them, English for
// the English window.
TEST(TransferTimeTextTest, LabelsInShanghaiOnAFixedSystemClock) {
    platform::TestClock clock(1000.0, systemNow);
    platform::VirtualExecutor executor(clock);
    struct Case {
        const char* name;
        double at;
        std::optional<double> now;
        const char* chinese;
        const char* english;
    };
    // The weekday form reaches back seven calendar days: 1796770800 is Wednesday 9 December, seven
    // days before the 16th, and shows as a weekday, while 1796684400 is the 8th and shows as a
    // date. Where `now` is given, that distance is counted from it: 1798250400 is 26 December, so
    // the 24th gets a weekday and the 13th a date.
    const Case cases[] = {
        {"earlier today", 1797383100, std::nullopt, "09:05", "09:05"},
        {"yesterday", 1797348600, std::nullopt, "昨天 23:30", "Yesterday 23:30"},
        {"three days back, a Sunday", 1797120000, std::nullopt, "周日 08:00", "Sun 08:00"},
        {"seven days back", 1796770800, std::nullopt, "周三 07:00", "Wed 07:00"},
        {"eight days back", 1796684400, std::nullopt, "12月08日 07:00", "12/08 07:00"},
        {"a future day", 1797566400, std::nullopt, "周五 12:00", "Fri 12:00"},
        // `now` on another day: today and yesterday still follow the system clock.
        {"today with now ten days on", 1797383100, 1798250400, "09:05", "09:05"},
        {"yesterday with now ten days on", 1797348600, 1798250400, "昨天 23:30", "Yesterday 23:30"},
        {"two days before a later now", 1798063200, 1798250400, "周四 06:00", "Thu 06:00"},
        {"the system's today seen from far later", 1797120000, 1798250400, "12月13日 08:00", "12/13 08:00"},
    };
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        // The language holds for as long as this object lives, so it must be made before any label
        // is asked for and last through the inner loop.
        ScopedLocalization scope(executor.mainQueue(), language);
        for (const auto& c : cases) {
            EXPECT_EQ(TransferTimeText::string(c.at, clock, c.now, shanghai),
                      language == LMLanguage::english ? c.english : c.chinese)
                << c.name;
        }
    }
}

TEST(TransferTimeTextTest, SameDayFollowsTheCalendarsZone) {
    // In Shanghai these are 00:00 and 23:59 on 17 December; the next line adds one minute to the
    // later one and so crosses into the 18th.
    EXPECT_TRUE(TransferTimeText::isSameDay(1797436800, 1797523140, shanghai));
    EXPECT_FALSE(TransferTimeText::isSameDay(1797523140, 1797523200, shanghai));
    // 16:00 UTC is midnight in Shanghai, not in UTC.
    EXPECT_TRUE(TransferTimeText::isSameDay(1797523140, 1797523200, TransferCalendar{"UTC"}));
}

TEST(TransferPaletteTest, ComponentsAreTheirQuotientsOver255) {
    // The divisor is written as 255.0 because whole-number division would turn each of these
    // fractions into 0.
    EXPECT_DOUBLE_EQ(TransferBubblePalette::outgoingGreen, 193.0 / 255.0);
    EXPECT_DOUBLE_EQ(TransferBubblePalette::outgoingSecondaryAlpha, 0.72);
    EXPECT_DOUBLE_EQ(TransferDeviceAvatarPalette::containerBlue, 247.0 / 255.0);
    EXPECT_DOUBLE_EQ(TransferDeviceAvatarPalette::ipadScreenBottomRed, 82.0 / 255.0);
    EXPECT_DOUBLE_EQ(TransferDeviceAvatarPalette::phoneBodyBlue, 23.0 / 255.0);
}

}  // namespace
