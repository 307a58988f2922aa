#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

namespace corvix {

// Every file the helper reads is opened without blocking and taken only when it is a regular
// file within `maxBytes`, so a FIFO, a device or a folder in its place never hangs the helper
// nor passes for an empty file.
struct FileRead {
    enum class State { read, missing, unreadable };
    State state = State::missing;
    std::string bytes;   // when read
    std::string reason;  // when unreadable: why, in a few words for the log line
};
FileRead readFileChecked(const std::string& path, size_t maxBytes = 1u << 20);

// The whole content of a small file (the app's status files, the settings, /proc entries), or
// nothing when it cannot be read under the rule above.
std::optional<std::string> readWholeFile(const std::string& path, size_t maxBytes = 1u << 20);

// A kept file the helper cannot use is moved aside whole: renamed to
// "<path>.unreadable-<local time as YYYYMMDD-HHMMSS>" ("-2", ... when taken), never replacing
// anything. The new path, or nothing when it could not be moved.
std::optional<std::string> moveAsideUnreadable(const std::string& path, std::time_t now);

}  // namespace corvix
