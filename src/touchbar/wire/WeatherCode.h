#pragma once

#include <cstdint>
#include <string>

// Names and symbol images of the WMO weather codes of the forecast service. The names are
// fixed Chinese texts, shown as they are.
namespace WeatherCode {

std::string localizedName(uint8_t code);
std::string symbolName(uint8_t code);
// By night only the clear and partly cloudy codes change their symbol.
std::string symbolName(uint8_t code, bool isDay);

}  // namespace WeatherCode
