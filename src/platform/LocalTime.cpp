/*
 * Splits the moment into local calendar fields and formats them into a fixed buffer; text over 63
 * bytes comes back empty.
 */
#include "platform/LocalTime.h"

#include <ctime>

namespace platform {

std::string localTimeText(double secondsSince1970, const char* format) {
    const auto seconds = static_cast<std::time_t>(secondsSince1970);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    const size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

}  // namespace platform
