/*
 * Takes the boot time, in seconds since the epoch, from the btime line of a stat text; seconds()
 * reads the file and parse() does the rest.
 */
#include <charconv>
#include <sstream>

#include "platform/BootTime.h"
#include "platform/Files.h"

namespace platform {

std::optional<int64_t> ProcStatBootTime::parse(const std::string& stat) {
    std::istringstream lines(stat);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("btime ", 0) != 0) continue;
        // The prefix with its space is 6 characters long, so in "btime 1700000000" the number
        // starts at index 6.
        const auto begin = line.find_first_not_of(' ', 6);
        if (begin == std::string::npos) return std::nullopt;
        int64_t value = 0;
        const char* first = line.data() + begin;
        const char* last = line.data() + line.size();
        const auto [end, ec] = std::from_chars(first, last, value);
        // Zero, negative and out-of-range values are refused; text after the digits is ignored.
        if (ec != std::errc() || end == first || value <= 0) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<int64_t> ProcStatBootTime::seconds() const {
    const auto text = files::readFile(path_, 1u << 20);
    if (!text) return std::nullopt;
    return parse(*text);
}

}  // namespace platform
