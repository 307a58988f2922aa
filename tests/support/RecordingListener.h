#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Executor.h"
#include "platform/Network.h"

namespace lumaro::test {

// A real TCP listener on a free loopback port that records its reports and the connection it
// accepts. Its queue is dropped before what the reports write to, and dropping it joins its
// thread, so a report still running after the cancel never outlives the record.
class RecordingListener {
public:
    RecordingListener(platform::NetworkStack& stack, platform::Executor& executor, std::string label)
        : queue_(executor.makeSerialQueue(std::move(label))), listener_(stack.makeTcpListener({}, 0, &error_)) {
        if (!listener_) return;
        listener_->setStateHandler([this](platform::ListenerState state, std::error_code) {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
            changed_.notify_all();
        });
        listener_->setNewConnectionHandler([this](platform::StreamConnectionPtr connection) {
            std::lock_guard lock(mutex_);
            accepted_ = std::move(connection);
            changed_.notify_all();
        });
        listener_->start(*queue_);
    }
    RecordingListener(const RecordingListener&) = delete;
    RecordingListener& operator=(const RecordingListener&) = delete;

    // Why the listener could not be made, when it was not.
    const std::error_code& error() const { return error_; }
    bool made() const { return listener_ != nullptr; }
    // The bound port, once the listener reported ready within `timeout`.
    std::optional<uint16_t> readyPort(std::chrono::seconds timeout = std::chrono::seconds(5)) {
        if (!waitFor(platform::ListenerState::ready, timeout)) return std::nullopt;
        return listener_->port();
    }
    // The connection it accepted, or null when none came within `timeout`.
    platform::StreamConnectionPtr accepted(std::chrono::seconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return accepted_ != nullptr; });
        return accepted_;
    }
    // Cancels the listener; true once its last report, which comes on its queue, has come.
    bool cancel(std::chrono::seconds timeout = std::chrono::seconds(5)) {
        listener_->cancel();
        return waitFor(platform::ListenerState::cancelled, timeout);
    }

private:
    bool waitFor(platform::ListenerState state, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout,
                                 [&] { return std::find(states_.begin(), states_.end(), state) != states_.end(); });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<platform::ListenerState> states_;
    platform::StreamConnectionPtr accepted_;
    std::error_code error_;
    // Last, so they go first: the listener, then its queue with its thread.
    platform::QueuePtr queue_;
    platform::StreamListenerPtr listener_;
};

}  // namespace lumaro::test
