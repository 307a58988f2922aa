#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A tool left running (a recorder, say) whose standard output a thread gathers; dropping it
// stops the tool by its pid.
class RunningTool {
public:
    RunningTool(pid_t pid, int output);
    ~RunningTool();
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    // Everything it wrote so far.
    std::string output() const;

private:
    pid_t pid_;
    int output_;
    mutable std::mutex mutex_;
    std::string text_;
    std::thread reader_;
};

// A private PulseAudio for one test: its own runtime folder, a null sink named "null" as the
// default, the native protocol on a socket in that folder, no authentication. While it lives,
// PULSE_SERVER points this process (and the tools it runs) at it; it is stopped by its pid.
class PulseAudioServer {
public:
    PulseAudioServer();
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    bool isRunning() const { return pid_ > 0 && ready_; }
    const std::string& serverAddress() const { return server_; }
    // The server's pid, for a test that pauses it.
    pid_t pid() const { return pid_; }
    // Why it did not start, for the skip or failure message.
    const std::string& problem() const { return problem_; }

    // Runs a pulseaudio-utils tool against this server and gives its standard output.
    std::string tool(const std::vector<std::string>& arguments) const;
    // Starts one that runs until the result is dropped; null when it cannot start.
    std::unique_ptr<RunningTool> startTool(const std::vector<std::string>& arguments) const;
    std::string defaultSink() const;
    // Every sink's name.
    std::vector<std::string> sinks() const;

private:
    std::string dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string server_;
    std::string oldServer_;
    bool hadServer_ = false;
    std::string problem_;
};
