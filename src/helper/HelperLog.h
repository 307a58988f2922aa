#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace corvix {

class HelperClock;

// The helper's one-line-per-event log.
class HelperLog {
public:
    virtual ~HelperLog() = default;
    // Returns at once; the line is stamped now and written later.
    virtual void log(const std::string& text) = 0;
};

// "[MM-dd HH:mm:ss] " + text + line feed, in local time.
std::string formatLogLine(double wallTime, std::string_view text);

// Makes a text that came from the network safe to put in one log line: control characters,
// backslashes and bytes that are not UTF-8 are written as escapes, and the result keeps at most
// `maxChars` characters of the input (then "…"), so a peer can neither forge lines nor grow the
// log at will.
std::string escapedForLog(std::string_view text, std::size_t maxChars = 64);

// Appends stamped lines to the log file on a writer thread of its own ("corvix.helper.log"),
// creating the folder on first use. Write failures are dropped.
class HelperLogFile final : public HelperLog {
public:
    HelperLogFile(std::string path, const HelperClock& clock);
    ~HelperLogFile() override;  // writes what is still queued

    void log(const std::string& text) override;
    // Blocks until every line logged so far is written; used before exiting.
    void flush();

private:
    void run();
    void write(const std::string& line);

    std::string path_;
    const HelperClock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::string> pending_;
    bool writing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace corvix
