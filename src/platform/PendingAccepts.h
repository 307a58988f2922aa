#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Network.h"

namespace platform {

// The books of a listener's accepted connections that wait for its queue: what `AcceptBounds`
// allows in all and per host. Safe from any thread.
class PendingAccepts {
public:
    void setBounds(AcceptBounds bounds) {
        std::lock_guard lock(mutex_);
        bounds_ = bounds;
    }

    // The hosts that may use the share of the bound kept for them.
    void setAwaited(std::vector<std::string> hosts) {
        std::lock_guard lock(mutex_);
        awaited_ = std::move(hosts);
    }

    // A connection from `host` was accepted: counted when it may wait, else why not.
    std::optional<AcceptRefusal> admit(const std::string& host) {
        std::lock_guard lock(mutex_);
        if (bounds_.pending && total_ >= bounds_.pending) return AcceptRefusal::tooManyPending;
        const bool awaited = !host.empty() && std::find(awaited_.begin(), awaited_.end(), host) != awaited_.end();
        const size_t kept = std::min(bounds_.keptForAwaited, bounds_.pending);
        if (bounds_.pending && !awaited && total_ >= bounds_.pending - kept) return AcceptRefusal::tooManyPending;
        auto& fromHost = byHost_[host];
        if (bounds_.pendingPerHost && fromHost >= bounds_.pendingPerHost) return AcceptRefusal::tooManyFromHost;
        ++fromHost;
        ++total_;
        return std::nullopt;
    }

    // The connection from `host` left the books: handed on, or dropped on the way.
    void taken(const std::string& host) {
        std::lock_guard lock(mutex_);
        const auto it = byHost_.find(host);
        if (it == byHost_.end()) return;
        if (--it->second == 0) byHost_.erase(it);
        --total_;
    }

    size_t waiting() const {
        std::lock_guard lock(mutex_);
        return total_;
    }

private:
    mutable std::mutex mutex_;
    AcceptBounds bounds_;
    size_t total_ = 0;
    // Only hosts with a connection waiting, so never more entries than the bound in all.
    std::map<std::string, size_t> byHost_;
    std::vector<std::string> awaited_;
};

}  // namespace platform
