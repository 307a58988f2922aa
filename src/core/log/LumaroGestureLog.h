#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/LogThrottle.h"

namespace platform {
class Clock;
class Executor;
}  // namespace platform

// The one diagnostic log of Lumaro: every component writes its lines through `write`. A line
// goes to standard output and to "lumaro_gesture.log" only while logging is switched on (the
// environment switch "LUMARO_DEBUG" or the marker file "lumaro_debug_on"); a forced line goes
// to the file also while it is off, and then to the file only.
class LumaroGestureLog {
public:
    static void write(std::string_view text, bool force = false);
    // A line that any peer can cause, alike on every link: `site` names the place that writes
    // it, and a site writes at most one line a second across the process (on the log's clock);
    // the next line that goes out carries the count of those left out.
    static void writeThrottled(std::string_view site, std::string line, bool force = false);
    // A line the caller has told the terminal itself (the start-up line, the Wayland note): it
    // is kept in the file whatever the setting, and never reaches the terminal a second time.
    static void writeToFileOnly(std::string_view text);
    // Waits until every line written so far is out; for the paths that leave the process at once.
    static void flush();

    static bool isEnabled();
    static bool keyTraceEnabled();
    // The marker folder, ending in "/"; other areas keep their marker files here too.
    static const std::string& directory();
    static std::string markerPath();
    // The log folder, ending in "/".
    static const std::string& logDirectory();
    static std::string path();
    // Whether the log folder was there or could be made at first use. When not (a file in its
    // way, say), `path` is still given but no line reaches the file.
    static bool logDirectoryMade();

    // A text that came from a peer, made safe for one log line: control characters (C0 and
    // C1), back slashes, line and paragraph separators, direction controls and invalid UTF-8
    // are escaped, and it is cut to `maxBytes`. The writer itself
    // writes texts unchanged, so callers pass peer texts through this first.
    static std::string escaped(std::string_view peerText, size_t maxBytes = 256);

    // Where the log lives and what drives it. Normally taken from the process (HOME, the
    // environment, the real clock and executor) at first use.
    struct Environment {
        std::string home;
        bool debugEnv = false;
        const platform::Clock* clock = nullptr;
        platform::Executor* executor = nullptr;
        // Receives each line written, in its standard-output form without the line feed, forced
        // ones included; null prints to stdout, where a forced line shows only while logging is on.
        std::function<void(std::string_view)> standardOutput;
    };
    // Replaces the process-wide state; for tests, which point it at a temporary home, a test
    // clock and a virtual executor. The previous state's pending lines are dropped.
    static void resetForTesting(Environment environment);
    static void resetToProcessDefaults();

    static constexpr uint64_t kRotateBytes = 33'554'432;
    static constexpr int kRotateEveryLines = 500;
};

// The log call of the files that write plain lines: `using lumaro_log::log;` in a file's
// unnamed namespace gives it `log(line)` and `log(line, force)`. An area whose lines all begin
// with the same words names them once as an `Area`.
namespace lumaro_log {

inline void log(std::string_view line, bool force = false) { LumaroGestureLog::write(line, force); }

// `line` when `throttle` lets a line out at `now`, ended with the count of the lines it held
// back before ("；此前另有 N " and `heldBackAs`); nothing when it holds this one back. The caller
// guards the throttle.
std::optional<std::string> throttled(platform::LogThrottle& throttle, double now, std::string line,
                                     std::string_view heldBackAs = "条未逐条记录");

// One throttle for each place that writes a line (its file and line), each letting one line a
// second out with the count of those it held back. Safe from any thread.
class PlaceThrottles {
public:
    explicit PlaceThrottles(std::string heldBackAs) : heldBackAs_(std::move(heldBackAs)) {}
    std::optional<std::string> pass(const char* file, unsigned site, double now, std::string line);

private:
    const std::string heldBackAs_;
    std::mutex lock_;
    std::map<std::pair<std::string_view, unsigned>, platform::LogThrottle> byPlace_;
};

struct Area {
    std::string_view prefix;
};
void log(Area area, std::string_view line, bool force = false);

}  // namespace lumaro_log
