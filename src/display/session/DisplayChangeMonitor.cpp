#include "display/session/DisplayChangeMonitor.h"

#include <utility>

namespace {

constexpr double spaceRecheckDelays[] = {0.25, 0.65, 1.2, 2.2};
constexpr size_t maxKeptRechecks = 16;

}  // namespace

std::shared_ptr<DisplayChangeMonitor> DisplayChangeMonitor::make(
    platform::Executor& executor, platform::NotificationCenter& notifications,
    platform::DisplayReconfigurationRegistry* reconfiguration) {
    return std::shared_ptr<DisplayChangeMonitor>(new DisplayChangeMonitor(executor, notifications, reconfiguration));
}

DisplayChangeMonitor::DisplayChangeMonitor(platform::Executor& executor, platform::NotificationCenter& notifications,
                                           platform::DisplayReconfigurationRegistry* reconfiguration)
    : executor_(executor), notifications_(notifications), reconfiguration_(reconfiguration) {}

DisplayChangeMonitor::~DisplayChangeMonitor() { end(); }

DisplayChangeMonitor::Handlers DisplayChangeMonitor::handlers() const {
    std::lock_guard lock(lock_);
    return handlers_;
}

void DisplayChangeMonitor::run(std::function<void()> Handlers::*member) const {
    // Called with no lock held: the handler may call the monitor again.
    if (const auto handler = handlers().*member) handler();
}

void DisplayChangeMonitor::start(Handlers handlers) {
    {
        std::lock_guard lock(lock_);
        // Claimed here, so a second call meanwhile does nothing.
        if (ended_ || started_) return;
        started_ = true;
        handlers_ = std::move(handlers);
    }
    std::weak_ptr<DisplayChangeMonitor> weak = weak_from_this();
    const auto on = [weak](std::function<void()> Handlers::*member) {
        return [weak, member](const platform::Notification&) {
            if (auto self = weak.lock()) self->run(member);
        };
    };
    std::vector<platform::Subscription> observers;
    observers.push_back(notifications_.addObserver(screenParametersNote, on(&Handlers::screenParametersChanged)));
    observers.push_back(notifications_.addObserver(activeSpaceNote, on(&Handlers::activeSpaceChanged)));
    if (reconfiguration_) reconfiguration_->add();
    observers.push_back(notifications_.addObserver(platform::DisplayReconfiguration::notificationName,
                                                   [weak](const platform::Notification& note) {
                                                       auto self = weak.lock();
                                                       if (!self) return;
                                                       if (const auto handler = self->handlers().displayReconfigured)
                                                           handler(note);
                                                   }));
    auto poll = executor_.mainQueue().repeating(captureSourcePollInterval, [weak] {
        if (auto self = weak.lock()) self->run(&Handlers::refreshCaptureSource);
    });
    observers.push_back(notifications_.addObserver(videoCaptureRefreshNote, on(&Handlers::refreshCaptureSource)));
    {
        std::lock_guard lock(lock_);
        if (!ended_) {
            observers_ = std::move(observers);
            captureSourcePoll_ = poll;
            registered_ = reconfiguration_ != nullptr;
            return;
        }
    }
    // Ended while it was starting: what it set up goes at once, as the end would have taken it.
    poll.cancel();
    for (auto& observer : observers) observer.cancel();
    if (reconfiguration_) reconfiguration_->remove();
}

void DisplayChangeMonitor::end() {
    std::vector<platform::Subscription> observers;
    bool registered = false;
    {
        std::lock_guard lock(lock_);
        ended_ = true;
        if (captureSourcePoll_) captureSourcePoll_->cancel();
        captureSourcePoll_.reset();
        observers.swap(observers_);
        if (debounce_) debounce_->cancel();
        debounce_.reset();
        for (auto& token : spaceRechecks_) token.cancel();
        spaceRechecks_.clear();
        registered = std::exchange(registered_, false);
        handlers_ = {};
    }
    for (auto& observer : observers) observer.cancel();
    if (registered) reconfiguration_->remove();
}

void DisplayChangeMonitor::scheduleDebounce() {
    std::weak_ptr<DisplayChangeMonitor> weak = weak_from_this();
    std::lock_guard lock(lock_);
    if (ended_) return;
    if (debounce_) debounce_->cancel();
    debounce_ = executor_.mainQueue().asyncAfter(debounceDelay, [weak] {
        if (auto self = weak.lock()) self->debounceRanOut();
    });
}

void DisplayChangeMonitor::debounceRanOut() {
    {
        std::lock_guard lock(lock_);
        debounce_.reset();
    }
    run(&Handlers::debounceFired);
}

void DisplayChangeMonitor::scheduleSpaceRechecks() {
    std::weak_ptr<DisplayChangeMonitor> weak = weak_from_this();
    std::lock_guard lock(lock_);
    if (ended_) return;
    if (spaceRechecks_.size() >= maxKeptRechecks) {
        spaceRechecks_.erase(spaceRechecks_.begin(), spaceRechecks_.end() - 4);
    }
    for (const double delay : spaceRecheckDelays) {
        spaceRechecks_.push_back(executor_.mainQueue().asyncAfter(delay, [weak] {
            if (auto self = weak.lock()) self->run(&Handlers::spaceRecheck);
        }));
    }
}

bool DisplayChangeMonitor::debouncePending() const {
    std::lock_guard lock(lock_);
    return debounce_.has_value();
}

bool DisplayChangeMonitor::hasObservers() const {
    std::lock_guard lock(lock_);
    bool any = captureSourcePoll_.has_value() || registered_;
    for (const auto& observer : observers_) any = any || static_cast<bool>(observer);
    return any;
}
