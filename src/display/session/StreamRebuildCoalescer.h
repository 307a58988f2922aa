#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Executor.h"

// Merges the setting changes of a burst into one rebuild: every request cancels the fire still
// waiting on the main queue and is counted into the next, which gets the number merged.
class StreamRebuildCoalescer : public std::enable_shared_from_this<StreamRebuildCoalescer> {
public:
    using Fire = std::function<void(int merged)>;
    explicit StreamRebuildCoalescer(platform::Queue& mainQueue) : main_(mainQueue) {}

    // From any thread; `fire` runs on the main queue.
    void request(Fire fire) {
        platform::CancelToken token;
        {
            std::lock_guard lock(mutex_);
            merged_ += 1;
            if (pending_) pending_->cancel();
            pending_ = token;
        }
        std::weak_ptr<StreamRebuildCoalescer> weak = weak_from_this();
        main_.async([weak, token, fire = std::move(fire)] {
            auto self = weak.lock();
            if (!self || token.isCancelled()) return;
            int m = 0;
            {
                std::lock_guard lock(self->mutex_);
                if (token.isCancelled()) return;
                m = self->merged_;
                self->merged_ = 0;
                self->pending_.reset();
            }
            fire(m);
        });
    }
    // Forgets the pending fire and the count.
    void cancel() {
        std::lock_guard lock(mutex_);
        if (pending_) pending_->cancel();
        pending_.reset();
        merged_ = 0;
    }

private:
    platform::Queue& main_;
    std::mutex mutex_;
    int merged_ = 0;
    std::optional<platform::CancelToken> pending_;
};
