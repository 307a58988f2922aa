#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ToolPaths.h"

namespace platform {

struct ProcessRequest {
    // arguments[0] is the program (resolved through ToolPaths); no shell is involved unless
    // the program is one.
    std::vector<std::string> arguments;
    // Real seconds after which the child (and its process group) is killed.
    double timeoutSeconds = 5.0;
    std::optional<std::string> standardInput;
    // Added to (or replacing entries of) the parent's environment.
    std::map<std::string, std::string> environment;
    std::string workingDirectory;
    // Standard error goes into standard output, in the order the child wrote them.
    bool mergeOutput = false;
    // Bytes of each output kept (0: all); the rest is read and dropped so the child never blocks.
    size_t outputLimit = 0;
    // At the time-out the group first gets SIGTERM and, this long after, SIGKILL (unset: SIGKILL
    // at once).
    std::optional<double> terminateGraceSeconds;
    // After the child exits, how long to wait for the end of its output (unset: until the
    // time-out), so a background job that keeps the pipe open is not taken for a hung child.
    std::optional<double> outputWaitAfterExitSeconds;
};

struct ProcessResult {
    bool launched = false;
    bool timedOut = false;
    int exitCode = -1;   // valid when the child exited
    int termSignal = 0;  // the signal that ended it, else 0
    std::string standardOutput;
    std::string standardError;
    // Why the launch failed, when it did.
    std::string launchError;

    bool succeeded() const { return launched && !timedOut && termSignal == 0 && exitCode == 0; }
};

// Runs short-lived child processes and waits for them.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual ProcessResult run(const ProcessRequest& request) = 0;
};

class PosixProcessRunner final : public ProcessRunner {
public:
    explicit PosixProcessRunner(const ToolPaths& tools) : tools_(tools) {}
    ProcessResult run(const ProcessRequest& request) override;

private:
    const ToolPaths& tools_;
};

// Records every request and answers from a script: per program path, or a default.
class FakeProcessRunner final : public ProcessRunner {
public:
    using Responder = std::function<ProcessResult(const ProcessRequest&)>;

    ProcessResult run(const ProcessRequest& request) override;
    void respond(const std::string& program, Responder responder);
    void respondDefault(Responder responder);
    std::vector<ProcessRequest> requests() const;

    static ProcessResult exited(int code, std::string out = {}, std::string err = {});

private:
    mutable std::mutex mutex_;
    std::map<std::string, Responder> responders_;
    Responder fallback_;
    std::vector<ProcessRequest> requests_;
};

// Starts programs that outlive the request, such as apps: argv as given (the program found on
// PATH when it has no slash), no shell, a session of its own, standard streams on /dev/null,
// and nothing to wait for (the child is reaped when it ends).
class ApplicationLauncher {
public:
    virtual ~ApplicationLauncher() = default;
    // Nothing when the program started, else why not (the system's error text).
    virtual std::optional<std::string> launch(const std::vector<std::string>& arguments) = 0;
};

class PosixApplicationLauncher final : public ApplicationLauncher {
public:
    std::optional<std::string> launch(const std::vector<std::string>& arguments) override;
};

// Records each launch and answers with `failure` (nothing: started).
class FakeApplicationLauncher final : public ApplicationLauncher {
public:
    std::optional<std::string> launch(const std::vector<std::string>& arguments) override {
        std::lock_guard lock(mutex_);
        launches_.push_back(arguments);
        return failure_;
    }
    void failWith(std::optional<std::string> failure) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }
    std::vector<std::vector<std::string>> launches() const {
        std::lock_guard lock(mutex_);
        return launches_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> launches_;
    std::optional<std::string> failure_;
};

}  // namespace platform
