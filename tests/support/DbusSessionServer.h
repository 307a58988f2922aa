#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A private session bus for one test: `dbus-daemon --session --nofork` listening on a socket
// in a folder of its own, its address read from `--print-address`. Stopped by its pid.
class DbusSessionServer {
public:
    DbusSessionServer();
    ~DbusSessionServer();
    DbusSessionServer(const DbusSessionServer&) = delete;
    DbusSessionServer& operator=(const DbusSessionServer&) = delete;

    bool isRunning() const { return pid_ > 0 && !address_.empty(); }
    const std::string& address() const { return address_; }
    const std::string& problem() const { return problem_; }
    // Ends the daemon at once, as a crash would.
    void kill();

private:
    std::string dir_;
    pid_t pid_ = -1;
    std::string address_;
    std::string problem_;
};

// A program of the tests in its own process, its standard input and output on pipes.
class TestChildProcess {
public:
    explicit TestChildProcess(const std::vector<std::string>& argv);
    ~TestChildProcess();
    TestChildProcess(const TestChildProcess&) = delete;
    TestChildProcess& operator=(const TestChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    void writeLine(const std::string& line);
    // The next line it printed, waiting up to `seconds` of real time; empty on time-out.
    std::string readLine(double seconds = 5.0);
    // Lines until one equals `wanted` (true) or the time runs out (false).
    bool waitFor(const std::string& wanted, double seconds = 5.0);
    // Every line seen so far by `readLine`/`waitFor`.
    const std::vector<std::string>& seen() const { return seen_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::vector<std::string> seen_;
};
