#pragma once

#include <optional>
#include <string>

#include "platform/Clock.h"

// The colours and time labels both sides show a transfer with. Components are sRGB values
// from 0 to 1.

namespace TransferBubblePalette {
// Bubbles of items this device sent, and their text.
inline constexpr double outgoingRed = 7.0 / 255.0;
inline constexpr double outgoingGreen = 193.0 / 255.0;
inline constexpr double outgoingBlue = 96.0 / 255.0;
inline constexpr double outgoingTextRed = 1.0;
inline constexpr double outgoingTextGreen = 1.0;
inline constexpr double outgoingTextBlue = 1.0;
// The secondary line (a file's size and hint), on the text colour.
inline constexpr double outgoingSecondaryAlpha = 0.72;
// The fill of received bubbles; the tablet's, no view here reads it.
inline constexpr double incomingFillAlpha = 0.08;
}  // namespace TransferBubblePalette

// The small pictures of the Mac, the iPad and the phone that mark who sent an item.
namespace TransferDeviceAvatarPalette {
#define LUMARO_AVATAR_COLOUR(part, r, g, b)            \
    inline constexpr double part##Red = (r) / 255.0;   \
    inline constexpr double part##Green = (g) / 255.0; \
    inline constexpr double part##Blue = (b) / 255.0;
LUMARO_AVATAR_COLOUR(container, 245, 245, 247)
LUMARO_AVATAR_COLOUR(macScreenTop, 23, 51, 73)
LUMARO_AVATAR_COLOUR(macScreenBottom, 110, 161, 190)
LUMARO_AVATAR_COLOUR(macBezel, 22, 23, 27)
LUMARO_AVATAR_COLOUR(macBase, 170, 179, 188)
LUMARO_AVATAR_COLOUR(macBaseDark, 126, 135, 145)
LUMARO_AVATAR_COLOUR(ipadScreenTop, 10, 54, 57)
LUMARO_AVATAR_COLOUR(ipadScreenBottom, 82, 164, 152)
LUMARO_AVATAR_COLOUR(ipadBody, 14, 15, 17)
LUMARO_AVATAR_COLOUR(phoneScreenTop, 221, 112, 103)
LUMARO_AVATAR_COLOUR(phoneScreenBottom, 236, 187, 155)
LUMARO_AVATAR_COLOUR(phoneBody, 20, 21, 23)
#undef LUMARO_AVATAR_COLOUR
}  // namespace TransferDeviceAvatarPalette

// The Gregorian calendar of one time zone (an IANA name); empty: the system's zone.
struct TransferCalendar {
    std::string timeZone{};
};

// The time label of a transcript entry, always in Chinese: "HH:mm" today, "昨天 HH:mm"
// yesterday, the weekday and time up to seven days back (or ahead), else "MM月dd日 HH:mm".
// Today and yesterday are judged on `systemClock`, the rest against `now`.
namespace TransferTimeText {
// Times are seconds since 1970; `now` left out is the system clock's time.
std::string string(double at, const platform::Clock& systemClock, std::optional<double> now = std::nullopt,
                   const TransferCalendar& calendar = {});
bool isSameDay(double a, double b, const TransferCalendar& calendar = {});
}  // namespace TransferTimeText
