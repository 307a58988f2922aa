#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/KeyEvents.h"
#include "platform/ModifierState.h"
#include "platform/Settings.h"
#include "seams/HubInputSeams.h"

// Turns the tablet's key transitions into posted key events with a modifier state of its own,
// repeats held keys, opens a breaker on floods, heals modifiers the system believes held, and
// writes a heartbeat of the keyboard path every 20 s. Every field lives on "com.lumaro.keyboard".
class KeyboardController final : public KeyboardControllerSeam,
                                 public std::enable_shared_from_this<KeyboardController> {
public:
    struct Environment {
        const platform::Clock& clock;
        platform::Executor& executor;
        platform::KeyEventSink& sink;
        platform::ModifierState& systemModifiers;
        // The global preferences "InitialKeyRepeat" and "KeyRepeat", read once.
        const platform::Settings& preferences;
        // The cached accessibility check.
        std::function<bool()> isTrusted;
        // The full-screen guard's Escape; true when it consumed the key.
        std::function<bool()> handleEscape;
        // The display wake, before every posted key-down.
        std::function<void()> noteRemoteInput;
        // Caps Lock: run on the main queue.
        std::function<void()> toggleInputSource;
        // The hub's ping round trips since the last call.
        std::function<std::vector<double>()> takePingRTTMillis;
        bool debugLogging = false;
        // Key-trace switch; read once by the caller (the log's marker file).
        bool keyTrace = false;
    };

    // Creates the controller and puts its first hygiene tick on its queue.
    static std::shared_ptr<KeyboardController> make(Environment environment);
    ~KeyboardController() override;

    void handle(uint16_t hidUsage, bool isKeyDown) override;
    void releaseAll() override;
    void sweepModifiersAfterShortcut();

    double initialRepeatDelay() const { return initialRepeatDelay_; }
    double repeatInterval() const { return repeatInterval_; }
    platform::Queue& queue() { return *queue_; }

    // The tables.
    static std::optional<uint16_t> hidToCG(uint16_t hidUsage);
    static size_t hidToCGCount();
    static uint64_t modifierFlag(uint16_t hidUsage);
    static std::string flagsDescription(uint64_t flags);
    static bool isRepeatable(uint16_t hidUsage);
    // Whether trace lines may name the key: only keys that type no character.
    static bool isNamedInTrace(uint16_t hidUsage);
    // The repeat timing from the two preferences (in sixtieths of a second), clamped.
    static double initialRepeatDelayFrom(std::optional<double> ticks);
    static double repeatIntervalFrom(std::optional<double> ticks);
    // The p-th percentile as the heartbeat takes it.
    static double percentile(std::vector<double> values, double p);

private:
    explicit KeyboardController(Environment environment);

    void handleOnQueue(uint16_t hidUsage, bool isKeyDown);
    void releaseAllOnQueue();
    void sweepOnQueue();
    void healStuckModifiersOnQueue();
    void startRepeat(uint16_t hidUsage, uint16_t cgKey);
    void repeatFired(uint16_t hidUsage, uint16_t cgKey);
    void stopRepeat(uint16_t hidUsage);
    void stopAllRepeats();
    void scheduleHygieneTickOnQueue();
    void reportHeartbeatIfNeeded();
    void postKey(uint16_t cgKey, bool down, uint64_t flags);
    void trace(const std::string& text);
    std::optional<double> globalDefault(const std::string& key) const;

    Environment env_;
    platform::QueuePtr queue_;
    double initialRepeatDelay_ = 0.5;
    double repeatInterval_ = 0.05;

    uint64_t flags_ = 0;
    std::set<uint16_t> heldKeys_;
    uint64_t keyTraceSeq_ = 0;
    double lastKeyEventUptime_ = 0;
    bool tripped_ = false;
    int eventCount_ = 0;
    double windowStart_ = 0;
    double trippedAt_ = 0;
    uint64_t stuckModifiers_ = 0;
    double stuckSince_ = 0;
    int normalKeysSinceStuck_ = 0;
    double lastHeartbeatAt_ = 0;
    int keysSinceHeartbeat_ = 0;
    double lastInjectionAt_ = 0;
    double lastKeyArrivalAt_ = 0;
    double lastSilentHeartbeatAt_ = 0;
    std::vector<double> keyDownGapsMs_;
    double lastKeyDownArrivalAt_ = 0;
    std::vector<double> handleDurationsMs_;
    std::map<uint16_t, platform::CancelToken> repeatTimers_;
    std::map<uint16_t, double> repeatStartedAt_;  // uptime, so a wall-clock step cannot stretch it
    std::map<uint16_t, int> repeatTick_;
    platform::CancelToken hygieneTick_;
};
