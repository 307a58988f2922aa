#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ToolPaths.h"

namespace platform {

// A child that runs on its own while the caller goes on: the crash relauncher, the stall
// sampler, the self-heal relaunch. Nothing is read from it; the caller only watches it.
struct SpawnRequest {
    // arguments[0] is the program (resolved through ToolPaths); the rest are passed as they
    // are, so a shell script sees them as its positional arguments and never as its text.
    std::vector<std::string> arguments;
    // Descriptors the child gets as its output and error; -1 means the null device. Input is
    // always the null device. The caller keeps (and closes) its own descriptors.
    int standardOutput = -1;
    int standardError = -1;
    // The child may read this process's stacks (it is a sampler of its own parent).
    bool mayTraceParent = false;
};

class SpawnedProcess {
public:
    virtual ~SpawnedProcess() = default;
    virtual pid_t pid() const = 0;
    // True until the child has exited (and has been reaped).
    virtual bool isRunning() = 0;
    virtual void kill(int signal) = 0;
    // Waits until the child has exited.
    virtual void wait() = 0;
};

class ProcessSpawner {
public:
    virtual ~ProcessSpawner() = default;
    // The running child, or nothing with the reason in `error`.
    virtual std::shared_ptr<SpawnedProcess> spawn(const SpawnRequest& request, std::string* error) = 0;
};

class PosixProcessSpawner final : public ProcessSpawner {
public:
    explicit PosixProcessSpawner(const ToolPaths& tools) : tools_(tools) {}
    std::shared_ptr<SpawnedProcess> spawn(const SpawnRequest& request, std::string* error) override;

private:
    const ToolPaths& tools_;
};

// Records every request and hands out children that run until a test ends them.
class FakeProcessSpawner final : public ProcessSpawner {
public:
    class Child final : public SpawnedProcess {
    public:
        explicit Child(pid_t pid) : pid_(pid) {}
        pid_t pid() const override { return pid_; }
        bool isRunning() override;
        void kill(int signal) override;
        void wait() override {}
        // The child ends by itself.
        void finish();
        std::vector<int> signals() const;

    private:
        mutable std::mutex mutex_;
        pid_t pid_;
        bool running_ = true;
        std::vector<int> signals_;
    };

    std::shared_ptr<SpawnedProcess> spawn(const SpawnRequest& request, std::string* error) override;
    // The next spawn fails with this reason.
    void failNext(std::string reason);
    std::vector<SpawnRequest> requests() const;
    std::vector<std::shared_ptr<Child>> children() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> failure_;
    std::vector<SpawnRequest> requests_;
    std::vector<std::shared_ptr<Child>> children_;
    pid_t nextPid_ = 40000;
};

}  // namespace platform
