#include "core/log/LumaroGestureLog.h"

#include <fcntl.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Files.h"
#include "platform/LocalTime.h"
#include "platform/LogThrottle.h"
#include "platform/Runtime.h"

namespace {

namespace files = platform::files;

// Cached presence of the debug marker; the file is looked at no more than once every 2 s.
class MarkerCache {
public:
    MarkerCache(std::string path, const platform::Clock& clock) : path_(std::move(path)), clock_(clock) {}

    bool value() {
        std::lock_guard lock(q_);
        const double now = clock_.uptime();
        if (hasStamp_ && now - stampedAt_ < 2.0) return cached_;
        cached_ = files::exists(path_);
        stampedAt_ = now;
        hasStamp_ = true;
        return cached_;
    }

private:
    std::mutex q_;
    bool cached_ = false;
    double stampedAt_ = 0;
    bool hasStamp_ = false;  // the distant past: the first read always looks at the file
    std::string path_;
    const platform::Clock& clock_;
};

// The marker files are only looked for here, so the folder is not made: the user who switches
// a marker on makes it, and a writer of diagnostics in it makes it with its first file.
std::string chooseMarkerFolder(const std::string& home) {
    const std::string container = files::joinPath(home, "Library/Containers/com.lumaro.mac/Data/Library/Logs/Lumaro");
    if (files::isDirectory(container)) return container + "/";
    return files::joinPath(home, "Library/Logs/Lumaro") + "/";
}

struct State {
    LumaroGestureLog::Environment env;
    std::string directory;
    std::string logDirectory;
    bool logDirectoryMade = false;
    bool keyTrace = false;
    std::unique_ptr<MarkerCache> marker;
    platform::QueuePtr ioQueue;
    std::mutex lock;  // the rotation counter and every file operation
    int64_t rotateLineCount = 0;
    // The throttles of `writeThrottled`, by site; a fresh log starts them afresh.
    std::mutex throttleLock;
    std::map<std::string, platform::LogThrottle, std::less<>> throttles;

    explicit State(LumaroGestureLog::Environment e) : env(std::move(e)) {
        directory = chooseMarkerFolder(env.home);
        logDirectory = files::joinPath(env.home, "Desktop/自制软件");
        logDirectoryMade = files::createDirectories(logDirectory);
        logDirectory += "/";
        keyTrace = files::exists(directory + "lumaro_keytrace_on");
        marker = std::make_unique<MarkerCache>(directory + "lumaro_debug_on", *env.clock);
        ioQueue = env.executor->makeSerialQueue("com.lumaro.mac.logio", platform::Priority::utility);
    }

    std::string path() const { return logDirectory + "lumaro_gesture.log"; }

    // `echo` false: a line the caller told the terminal itself, kept in the file only.
    void append(const std::string& text, const std::string& bytes, bool toTerminal, bool echo = true) {
        if (echo && env.standardOutput) {
            env.standardOutput("[Lumaro][Gesture] " + text);
        } else if (echo && toTerminal) {
            std::fprintf(stdout, "[Lumaro][Gesture] %s\n", text.c_str());
            std::fflush(stdout);
        }
        std::lock_guard guard(lock);
        const std::string file = path();
        if (++rotateLineCount >= LumaroGestureLog::kRotateEveryLines) {
            rotateLineCount = 0;
            auto size = files::fileSize(file);
            if (size && *size > LumaroGestureLog::kRotateBytes) {
                const std::string older = file + ".1";
                ::unlink(older.c_str());
                ::rename(file.c_str(), older.c_str());
            }
        }
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        files::writeAll(fd, bytes);
        ::close(fd);
    }
};

LumaroGestureLog::Environment processEnvironment() {
    LumaroGestureLog::Environment env;
    env.home = files::homeDirectory();
    env.debugEnv = std::getenv("LUMARO_DEBUG") != nullptr;
    env.clock = &platform::RealClock::shared();
    env.executor = &platform::processExecutor();
    return env;
}

// Never destroyed: lines may still be on their way to the file while the process exits.
std::mutex& gStateMutex = *new std::mutex;
std::shared_ptr<State>& gState = *new std::shared_ptr<State>;

std::shared_ptr<State> state() {
    std::lock_guard lock(gStateMutex);
    if (!gState) gState = std::make_shared<State>(processEnvironment());
    return gState;
}

// The moment cut to its millisecond, never rounded up: a line written at .9996 s stays in
// its own second, as every other reader of these stamps renders it.
std::string timeStamp(double wall) {
    const auto totalMillis = static_cast<long long>(std::floor(wall * 1000.0));
    const int millis = static_cast<int>(totalMillis % 1000);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", millis);
    return platform::localTimeText(static_cast<double>(totalMillis / 1000), "%H:%M:%S") + fraction;
}

}  // namespace

namespace {
// Stamps `text` now and appends it on the log's own queue.
void queueLine(const std::shared_ptr<State>& s, std::string_view text, bool toTerminal, bool echo) {
    std::string line = "[";
    line.append(timeStamp(s->env.clock->wallTime())).append("] ").append(text);
    line.push_back('\n');
    s->ioQueue->async([s, text = std::string(text), line = std::move(line), toTerminal, echo] {
        s->append(text, line, toTerminal, echo);
    });
}
}  // namespace

void LumaroGestureLog::write(std::string_view text, bool force) {
    auto s = state();
    // A forced line with logging off goes to the file only: the terminal is the user's, and
    // gets the log's lines only while debugging.
    const bool enabled = s->env.debugEnv || s->marker->value();
    if (!enabled && !force) return;
    queueLine(s, text, enabled, true);
}

void LumaroGestureLog::writeThrottled(std::string_view site, std::string line, bool force) {
    auto s = state();
    {
        std::lock_guard lock(s->throttleLock);
        auto it = s->throttles.find(site);
        if (it == s->throttles.end()) {
            it = s->throttles
                     .try_emplace(std::string(site), 1.0, platform::LogThrottle::Gap::atLeast,
                                  platform::LogThrottle::kNever)
                     .first;
        }
        auto out = lumaro_log::throttled(it->second, s->env.clock->uptime(), std::move(line));
        if (!out) return;
        line = std::move(*out);
    }
    write(line, force);
}

void LumaroGestureLog::writeToFileOnly(std::string_view text) { queueLine(state(), text, false, false); }

void LumaroGestureLog::flush() {
    state()->ioQueue->sync([] {});
}

bool LumaroGestureLog::isEnabled() {
    auto s = state();
    return s->env.debugEnv || s->marker->value();
}

bool LumaroGestureLog::keyTraceEnabled() { return state()->keyTrace; }

const std::string& LumaroGestureLog::directory() { return state()->directory; }

std::string LumaroGestureLog::markerPath() { return state()->directory + "lumaro_debug_on"; }

const std::string& LumaroGestureLog::logDirectory() { return state()->logDirectory; }

std::string LumaroGestureLog::path() { return state()->path(); }

bool LumaroGestureLog::logDirectoryMade() { return state()->logDirectoryMade; }

std::string LumaroGestureLog::escaped(std::string_view text, size_t maxBytes) {
    std::string out;
    auto append = [&](const char* format, unsigned value) {
        char buf[16];
        std::snprintf(buf, sizeof buf, format, value);
        out += buf;
    };
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length =
        static_cast<int32_t>(std::min(text.size(), static_cast<size_t>(std::numeric_limits<int32_t>::max())));
    int32_t i = 0;
    while (i < length && out.size() < maxBytes) {
        int32_t next = i;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0) {
            // Not UTF-8 (a stray byte, an overlong or surrogate form, a cut sequence): escape
            // its first byte and look again from the next one.
            append("\\x%02X", bytes[i]);
            ++i;
            continue;
        }
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            append("\\x%02X", static_cast<unsigned>(c));
        } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
                   (c >= 0x2066 && c <= 0x2069)) {
            // C1 controls and the line separators break a line in many viewers; the direction
            // controls reorder what follows and disguise it.
            append("\\u{%X}", static_cast<unsigned>(c));
        } else {
            out.append(text.substr(static_cast<size_t>(i), static_cast<size_t>(next - i)));
        }
        i = next;
    }
    if (static_cast<size_t>(i) < text.size()) out += "…";
    return out;
}

void LumaroGestureLog::resetForTesting(Environment environment) {
    auto fresh = std::make_shared<State>(std::move(environment));
    std::lock_guard lock(gStateMutex);
    gState = std::move(fresh);
}

void LumaroGestureLog::resetToProcessDefaults() {
    std::lock_guard lock(gStateMutex);
    gState.reset();
}

std::optional<std::string> lumaro_log::throttled(platform::LogThrottle& throttle, double now, std::string line,
                                                 std::string_view heldBackAs) {
    if (!throttle.allow(now)) return std::nullopt;
    if (const uint64_t heldBack = throttle.takeHeldBack(); heldBack > 0) {
        line += "；此前另有 " + std::to_string(heldBack) + " ";
        line += heldBackAs;
    }
    return line;
}

std::optional<std::string> lumaro_log::PlaceThrottles::pass(const char* file, unsigned site, double now,
                                                            std::string line) {
    std::lock_guard lock(lock_);
    auto& throttle =
        byPlace_.try_emplace({file, site}, 1.0, platform::LogThrottle::Gap::atLeast, platform::LogThrottle::kNever)
            .first->second;
    return throttled(throttle, now, std::move(line), heldBackAs_);
}

void lumaro_log::log(Area area, std::string_view line, bool force) {
    std::string text;
    text.reserve(area.prefix.size() + line.size());
    text.append(area.prefix).append(line);
    LumaroGestureLog::write(text, force);
}
