/*
 * Formats log lines, escapes foreign text for them and appends them to a file from a background
 * thread. log stamps a line and queues it under the mutex; run takes lines off the front one at a
 * time and hands them to write. Two conditions link the sides: wake_ tells the writer of work or
 * of stopping, drained_ tells flush that the queue is empty and no write is under way.
 * escapedForLog is not applied by log, so callers use it themselves on the parts they did not
 * write.
 */
#include "helper/HelperLog.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "helper/HelperClock.h"

namespace corvix {

std::string formatLogLine(double wallTime, std::string_view text) {
    // Floor rather than a plain cast, which would round times before 1970 up towards zero.
    const auto seconds = static_cast<time_t>(std::floor(wallTime));
    struct tm local {};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%02d-%02d %02d:%02d:%02d] ", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    std::string line(stamp);
    line.append(text);
    line.push_back('\n');
    return line;
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view s, char32_t& codePoint) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative.
    // The text must not be empty, as the first byte is read unconditionally.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. E2 80 A6 starts with 2, becomes 0x80, then 0x2026,
        // which is "…".
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. E0 80 80 decodes to 0,
    // below the minimum of 0x800 for three bytes.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    codePoint = value;
    return length;
}

void appendHex(std::string& out, const char* format, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
}

}  // namespace

std::string escapedForLog(std::string_view text, std::size_t maxChars) {
    std::string out;
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // Tested only while input remains, so a text of exactly maxChars characters gets no "…".
        // An escape counts as one character however long it is written.
        if (chars == maxChars) {
            out += "…";
            break;
        }
        char32_t cp = 0;
        const std::size_t length = utf8SequenceLength(text.substr(i), cp);
        if (length == 0) {
            appendHex(out, "\\x%02X", static_cast<unsigned char>(text[i]));
            // Only the one bad byte is skipped, so decoding picks up again at the next valid
            // sequence.
            i += 1;
        } else {
            if (cp == '\\') {
                // Doubled so that a literal \n in the input stays distinct from an escaped line
                // feed.
                out += "\\\\";
            } else if (cp == '\n') {
                out += "\\n";
            } else if (cp == '\r') {
                out += "\\r";
            } else if (cp == '\t') {
                out += "\\t";
            } else if (cp < 0x20 || cp == 0x7F) {
                appendHex(out, "\\x%02X", static_cast<unsigned>(cp));
            } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
                       (cp >= 0x2066 && cp <= 0x2069)) {
                // C1 controls, line separators and direction overrides also break or disguise
                // a line in a viewer.
                appendHex(out, "\\u{%X}", static_cast<unsigned>(cp));
            } else {
                out.append(text.substr(i, length));
            }
            i += length;
        }
        ++chars;
    }
    return out;
}

// The thread starts inside the initializer list, which works because thread_ is declared last: the
// mutex, conditions, queue and flags already exist when run begins. The clock is held by reference
// and must outlive this object.
HelperLogFile::HelperLogFile(std::string path, const HelperClock& clock)
    : path_(std::move(path)), clock_(clock), thread_([this] { run(); }) {}

HelperLogFile::~HelperLogFile() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so the writer cannot test its condition, miss the change and then
        // sleep through the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HelperLogFile::log(const std::string& text) {
    std::string line = formatLogLine(clock_.wallTime(), text);
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(line));
    }
    wake_.notify_one();
}

void HelperLogFile::flush() {
    std::unique_lock lock(mutex_);
    // The line being written has already left the queue, so an empty queue alone would not mean it
    // is in the file.
    drained_.wait(lock, [this] { return pending_.empty() && !writing_; });
}

void HelperLogFile::run() {
    // Linux allows thread names of 15 characters at most and refuses longer ones; this one is
    // exactly 15.
    pthread_setname_np(pthread_self(), "corvix.helper.l");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;  // stopping, with every line written
        std::string line = std::move(pending_.front());
        pending_.pop_front();
        writing_ = true;
        // The mutex is released during the file work, so a slow disk does not hold up callers of
        // log.
        lock.unlock();
        write(line);
        lock.lock();
        writing_ = false;
        if (pending_.empty()) drained_.notify_all();
    }
}

void HelperLogFile::write(const std::string& line) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
    // Opened anew for each line, so a log file that was moved or deleted is created again at the
    // next line.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace corvix
