#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "display/session/DisplayChangeState.h"
#include "platform/DisplayReconfiguration.h"
#include "platform/Executor.h"
#include "platform/Notifications.h"
#include "platform/Subscription.h"

// The display-change monitor of one display session: it follows the desktop's notifications
// (screen parameters, Space changes, display reconfiguration, the capture-refresh request) and
// the capture source's 0.8 s poll, turns a burst of display notifications into one debounced
// rebuild and keeps the Space re-checks. What each notification means is the session's: the
// handlers decide.
//
// One lock guards the observers and the timers. The monitor calls its handlers, cancels its
// observers and asks the registry with no lock of its own held, and takes no lock of the
// session.
class DisplayChangeMonitor final : public std::enable_shared_from_this<DisplayChangeMonitor> {
public:
    static constexpr const char* screenParametersNote = "NSApplicationDidChangeScreenParametersNotification";
    static constexpr const char* activeSpaceNote = "NSWorkspaceActiveSpaceDidChangeNotification";
    static constexpr const char* videoCaptureRefreshNote = "com.lumaro.mac.videoCaptureRefresh";
    static constexpr double debounceDelay = 0.6;
    static constexpr double captureSourcePollInterval = 0.8;

    // The session's side; each holds the session weakly and runs on the main queue.
    struct Handlers {
        std::function<void()> screenParametersChanged;
        std::function<void()> activeSpaceChanged;
        std::function<void(const platform::Notification&)> displayReconfigured;
        // The poll's tick and the capture-refresh request.
        std::function<void()> refreshCaptureSource;
        // The debounce ran out: the rebuild's turn.
        std::function<void()> debounceFired;
        // One of the re-checks after a Space change.
        std::function<void()> spaceRecheck;
    };

    // The registry may be absent: then the display reconfiguration is not asked for. The
    // monitor's timers hold it weakly.
    static std::shared_ptr<DisplayChangeMonitor> make(platform::Executor& executor,
                                                      platform::NotificationCenter& notifications,
                                                      platform::DisplayReconfigurationRegistry* reconfiguration);
    ~DisplayChangeMonitor();
    DisplayChangeMonitor(const DisplayChangeMonitor&) = delete;
    DisplayChangeMonitor& operator=(const DisplayChangeMonitor&) = delete;

    // Observes the notifications, registers with the registry and arms the poll; once.
    void start(Handlers handlers);
    // Drops every observer and timer and leaves the registry; later calls do nothing.
    void end();

    // A display notification: the debounce starts again from now.
    void scheduleDebounce();
    // The four re-checks after a Space change (the oldest dropped beyond sixteen kept).
    void scheduleSpaceRechecks();
    bool debouncePending() const;
    // Whether an observer, the poll or the registration is still held.
    bool hasObservers() const;

    // The rebuild's bookkeeping (its own lock).
    DisplayChangeState& state() { return state_; }
    const DisplayChangeState& state() const { return state_; }

private:
    DisplayChangeMonitor(platform::Executor& executor, platform::NotificationCenter& notifications,
                         platform::DisplayReconfigurationRegistry* reconfiguration);
    void debounceRanOut();
    Handlers handlers() const;
    void run(std::function<void()> Handlers::*member) const;

    platform::Executor& executor_;
    platform::NotificationCenter& notifications_;
    platform::DisplayReconfigurationRegistry* const reconfiguration_;
    DisplayChangeState state_;

    mutable std::mutex lock_;
    // Under lock_.
    Handlers handlers_;
    bool ended_ = false;
    bool started_ = false;
    bool registered_ = false;
    std::vector<platform::Subscription> observers_;
    std::optional<platform::CancelToken> captureSourcePoll_;
    std::optional<platform::CancelToken> debounce_;
    std::vector<platform::CancelToken> spaceRechecks_;
};
