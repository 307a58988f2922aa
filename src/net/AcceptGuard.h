#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/Clock.h"
#include "platform/LogThrottle.h"
#include "platform/Network.h"

// What a newcomer on the control port may cost before the door has decided on it. The listener
// keeps at most `kBounds` accepted connections waiting for the main queue and closes the rest at
// once; a connection that cannot be set up (no descriptor, no memory, no thread) is refused
// alone and the listener goes on. Each refusal is one line, one a second at most with a count of
// those left out: a flood must not fill the log either.
class AcceptGuard final : public std::enable_shared_from_this<AcceptGuard> {
public:
    // In all, and from one address: a tablet dials one link at a time.
    static constexpr platform::AcceptBounds kBounds{.pending = 64, .pendingPerHost = 8};

    static std::shared_ptr<AcceptGuard> make(platform::Clock& clock);

    // Bounds `listener`'s waiting connections and logs what it refuses (on its own thread).
    void bound(platform::StreamListener& listener);
    // Runs `door` on `connection` (main queue); when setting it up fails, that connection is
    // closed with one line and nothing else is touched.
    void admit(const platform::StreamConnectionPtr& connection,
               const std::function<void(platform::StreamConnectionPtr)>& door);

    void refused(platform::AcceptRefusal why, const std::string& host, const std::string& reason);

private:
    explicit AcceptGuard(platform::Clock& clock) : clock_(clock) {}

    platform::Clock& clock_;
    std::mutex lock_;  // the listener's thread and the main queue
    platform::LogThrottle log_{1.0, platform::LogThrottle::Gap::atLeast, platform::LogThrottle::kNever};
};
