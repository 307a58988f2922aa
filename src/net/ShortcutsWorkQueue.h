#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/protocol/LumaroMessage.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/LogThrottle.h"
#include "seams/HubServices.h"

// Runs the slow shortcuts-centre requests one at a time off the link queues, which also carry
// the heartbeat. At most 12 wait; the 13th is answered busy. A watchdog every 5 s notices a
// queue that has work but finished nothing for 15 s, warns (every 30 s at most) and moves new
// work to a fresh queue (once a minute at most), with the requests still waiting behind the
// stuck one. Each queue has a generation: the item that was running on an abandoned queue and
// finishes late leaves the new queue's count and health time alone.
class ShortcutsWorkQueue final : public ShortcutsWorkQueueSeam,
                                 public std::enable_shared_from_this<ShortcutsWorkQueue> {
public:
    static constexpr int kMaxPending = 12;
    static constexpr double kSlowRunLog = 0.3;
    static constexpr double kWatchdogInterval = 5.0;
    static constexpr double kStallAfter = 15.0;
    static constexpr double kStallLogInterval = 30.0;
    static constexpr double kSwapInterval = 60.0;
    static constexpr const char* kQueueLabel = "com.lumaro.mac.shortcuts";
    static constexpr const char* kRecoveredQueueLabel = "com.lumaro.mac.shortcuts.recovered";
    static constexpr const char* kWatchdogLabel = "com.lumaro.mac.shortcuts.watchdog";

    struct Environment {
        platform::Clock& clock;
        platform::Executor& executor;
        std::shared_ptr<ShortcutsCenterControllerSeam> center;
        // Sends one message to the tablet (the hub's fan-out).
        std::function<void(const LumaroMessage&)> sendToPeer;
    };

    static std::shared_ptr<ShortcutsWorkQueue> make(Environment environment);
    ~ShortcutsWorkQueue() override;

    // Any thread; returns at once.
    void enqueueShortcutsWork(const ShortcutsCenterEnvelope& envelope) override;
    // One watchdog look; the watchdog's own queue calls it every 5 s.
    void checkShortcutsQueueStall();

    int pendingCount() const;
    std::string currentQueueLabel() const;

private:
    // One request from its arrival to its run; its generation is the queue it waits on.
    struct Ticket {
        ShortcutsCenterEnvelope envelope;
        double t0 = 0;  // uptime at arrival
        int depth = 0;
        uint64_t generation = 0;  // under pendingLock_
        bool started = false;     // under pendingLock_
    };

    explicit ShortcutsWorkQueue(Environment environment);
    void post(platform::Queue& queue, std::shared_ptr<Ticket> ticket, uint64_t generation);
    void ensureShortcutsWatchdog();
    void finish(uint64_t generation);

    Environment env_;

    mutable std::mutex queueLock_;  // the queue reference
    platform::QueuePtr queue_;

    mutable std::mutex pendingLock_;  // the generation with its count and health time
    uint64_t generation_ = 0;
    int pending_ = 0;
    double lastDoneAt_ = 0;                         // wall clock
    std::vector<std::shared_ptr<Ticket>> waiting_;  // not yet started, oldest first

    std::mutex watchdogLock_;
    platform::QueuePtr watchdogQueue_;
    std::optional<platform::CancelToken> watchdog_;

    // Watchdog queue only.
    platform::LogThrottle stallLog_{kStallLogInterval, platform::LogThrottle::Gap::moreThan};
    double lastQueueSwapAt_ = 0;
};
