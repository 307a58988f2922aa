#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "display/session/MacDisplaySession.h"
#include "platform/Executor.h"
#include "platform/Network.h"
#include "support/DisplayTestPeer.h"

// A loopback listener on a port the system chooses: each connection it accepts goes to a
// session that `make` builds and the listener starts, as the display service does. The
// listener's queue delivers port and session on its own thread, so both are read under a lock.
class LoopbackSessionListener {
public:
    using MakeSession = std::function<std::shared_ptr<MacDisplaySession>(platform::StreamConnectionPtr)>;

    // Listens on `queue` and waits up to five seconds for the port.
    ::testing::AssertionResult start(platform::NetworkStack& stack, platform::Queue& queue, MakeSession make) {
        std::error_code error;
        listener_ = stack.makeTcpListener({}, 0, &error);
        if (!listener_) return ::testing::AssertionFailure() << error.message();
        listener_->setStateHandler([this](platform::ListenerState, std::error_code) {
            std::lock_guard lock(mutex_);
            port_ = listener_->port();
            changed_.notify_all();
        });
        listener_->setNewConnectionHandler([this, make = std::move(make)](platform::StreamConnectionPtr connection) {
            auto made = make(std::move(connection));
            made->start();
            std::lock_guard lock(mutex_);
            session_ = made;
            changed_.notify_all();
        });
        listener_->start(queue);
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return port_.has_value(); }))
            return ::testing::AssertionFailure() << "the listener never reported its port";
        return ::testing::AssertionSuccess();
    }

    // Stops listening and ends the session, if one came.
    void stop() {
        if (listener_) listener_->cancel();
        if (auto s = session()) s->stop("测试结束");
    }

    std::shared_ptr<MacDisplaySession> session() {
        std::lock_guard lock(mutex_);
        return session_;
    }

    // Dials the listener and waits up to five seconds for the session that takes the link.
    std::unique_ptr<DisplayTestPeer> connectTablet() {
        std::optional<uint16_t> port;
        {
            std::lock_guard lock(mutex_);
            port = port_;
        }
        auto peer = DisplayTestPeer::connect(*port);
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return session_ != nullptr; });
        return peer;
    }

private:
    platform::StreamListenerPtr listener_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<uint16_t> port_;
    std::shared_ptr<MacDisplaySession> session_;
};
