#pragma once

#include <atomic>
#include <memory>
#include <utility>

// Whether the transfer window is shown: the window sets it, the store reads it to decide
// whether a received item counts as unread. The root makes one and hands it to both. Safe from
// any thread.
class MacTransferWindowState {
public:
    void set(bool open) { open_.store(open); }
    bool isOpen() const { return open_.load(); }

private:
    std::atomic<bool> open_{false};
};

// How a configuration holds the root's open state. It has no default, so a configuration that
// is not handed the root's one does not build, where a default would make a second state that
// the window and the store never share.
template <class State>
class SharedWindowState {
public:
    template <class Given>
    SharedWindowState(std::shared_ptr<Given> state) : state_(std::move(state)) {}  // NOLINT: implicit on purpose
    template <class Given>
    SharedWindowState(const SharedWindowState<Given>& other) : state_(other.get()) {}  // NOLINT

    State* operator->() const { return state_.get(); }
    const std::shared_ptr<State>& get() const { return state_; }

private:
    std::shared_ptr<State> state_;
};
