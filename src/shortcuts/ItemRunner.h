#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/protocol/JsonRecords.h"
#include "core/protocol/LumaroMessage.h"
#include "platform/ChildProcess.h"
#include "platform/Executor.h"
#include "platform/ToolPaths.h"
#include "shortcuts/ShortcutActions.h"

// A child's output as one log line: each line feed becomes " / ".
std::string replacedNewlines(const std::string& text);

// Turns one item into an action and a short reply text, and owns every child the shortcuts
// centre starts. Real runs of children answer at once and send the result later as a second
// "ack"; test runs wait for the child (20 s at most).
class ChildItemRunner final : public ItemRunner, public std::enable_shared_from_this<ChildItemRunner> {
public:
    static constexpr double kRunTimeout = 60.0;
    static constexpr double kTestTimeout = 20.0;
    static constexpr double kTerminateGrace = 0.2;
    static constexpr double kRunOutputWait = 1.0;
    static constexpr double kProcessOutputWait = 2.0;
    static constexpr size_t kReplyCharacters = 400;
    static constexpr size_t kOutputLimit = 1u << 20;
    static constexpr int kConcurrentChildren = 4;
    // Launched children waiting for a slot; past this a run is refused, so a tablet cannot
    // grow the queue without end.
    static constexpr size_t kMaxWaitingChildren = 64;
    static constexpr const char* kShellQueueLabel = "com.lumaro.mac.shell";
    static constexpr const char* kShortcutsTool = "/usr/bin/shortcuts";
    static constexpr const char* kOsascript = "/usr/bin/osascript";

    struct Environment {
        platform::Executor& executor;
        platform::ProcessRunner& processes;
        const platform::ToolPaths& tools;
        std::shared_ptr<BuiltinActions> builtins;  // null: every tag unknown
        // The stored list of an app-mode tag, if it has one.
        std::function<std::optional<std::vector<std::string>>(const std::string&)> appList;
        // The merged items, for the second reply.
        std::function<std::vector<ShortcutsCenterItem>()> allItems;
        std::function<void(const LumaroMessage&)> sendToPeer;
        // Where "etc/paths" and "etc/paths.d" are looked up ("/" on a real system).
        std::string systemRoot = "/";
        // Shorter in tests; the reply texts keep naming 60 s and 20 s.
        double runTimeout = kRunTimeout;
        double testTimeout = kTestTimeout;
    };

    struct Invocation {
        std::string path;
        std::vector<std::string> args;
        bool operator==(const Invocation&) const = default;
    };

    static std::shared_ptr<ChildItemRunner> make(Environment environment);

    std::string runItem(const ShortcutsCenterItem& item) override;
    std::string testRun(const ShortcutsCenterItem& item) override;
    std::string runSystem(const std::string& name) override;

    // The program and arguments a shell item's script runs with; the script is always one
    // argument of its own.
    static Invocation shellInvocation(const std::string& script,
                                      const std::function<bool(const std::string&)>& isExecutable);
    static std::string hint(int status, const std::string& output, const std::string& label);
    static std::map<std::string, std::string> childEnvironment(const std::string& systemRoot);
    // (-1, "启动失败：" + path) when it did not start, (-2, output) when stopped at the time-out.
    std::pair<int, std::string> runProcess(const std::string& path, const std::vector<std::string>& args,
                                           double timeout);
    // Output bytes as the reply shows them: whole UTF-8 only, else nothing.
    static std::string decodedOutput(std::string bytes);
    // The first 400 characters and `marker` when there are more.
    static std::string shortened(const std::string& text, const std::string& marker);

    // Starts the child on a slot and answers at once; its result goes out as a second "ack".
    // With `kMaxWaitingChildren` already waiting, answers that the Mac is busy and starts nothing.
    std::string launchAndReport(std::string path, std::vector<std::string> args, std::string label);

    // Launched children waiting for one of the four slots (tests look at it).
    size_t waitingChildren() const;

private:
    explicit ChildItemRunner(Environment environment);
    std::string runShell(const std::string& script);
    std::string runAppleScript(const std::string& script);
    std::string capture(const std::string& path, const std::vector<std::string>& args, const std::string& kind);
    platform::ProcessRequest request(const std::string& path, const std::vector<std::string>& args, double timeout,
                                     double outputWait) const;
    bool shortcutsToolInstalled() const;
    void runLaunched(const std::string& path, const std::vector<std::string>& args, const std::string& label);
    void drainSlot(size_t slot);

    Environment env_;
    std::vector<platform::QueuePtr> slots_;

    // One FIFO of launched children feeding four serial queues.
    mutable std::mutex gateLock_;
    std::deque<std::function<void()>> waiting_;
    std::vector<bool> slotBusy_;
};
