#pragma once

#include <string>

namespace platform {

// The moment `secondsSince1970` (its fraction dropped) in the host's local time, written by
// strftime's `format` ("%Y%m%d-%H%M%S"): the stamps of file names and log lines. The caller
// keeps the moment within what time_t holds.
std::string localTimeText(double secondsSince1970, const char* format);

}  // namespace platform
