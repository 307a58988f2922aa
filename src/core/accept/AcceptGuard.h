#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/Clock.h"
#include "platform/LogThrottle.h"
#include "platform/Network.h"

// What a newcomer at a listener may cost before its owner has decided on it. The listener
// keeps at most its bounds of accepted connections waiting for its queue and closes the rest at
// once; a connection that cannot be set up (no descriptor, no memory, no thread) is refused
// alone and the listener goes on. Each refusal is one line, one a second at most with a count of
// those left out: a flood must not fill the log either.
class AcceptGuard final : public std::enable_shared_from_this<AcceptGuard> {
public:
    // The control port's, in all and from one address: a tablet dials one link at a time. Of
    // them, 8 are kept for the addresses a slot or a session waits for: a flood from others
    // fills 64.
    static constexpr platform::AcceptBounds kBounds{.pending = 72, .pendingPerHost = 8, .keptForAwaited = 8};

    // `opening` begins each line and names the listener.
    static std::shared_ptr<AcceptGuard> make(platform::Clock& clock, platform::AcceptBounds bounds = kBounds,
                                             std::string opening = "[链路] ");

    // Bounds `listener`'s waiting connections and logs what it refuses (on its own thread).
    void bound(platform::StreamListener& listener);
    // Runs `setUp` on `connection` (on the listener's queue); when that fails, this connection
    // is closed with one line and nothing else is touched. `shownAs` names it in the line instead
    // of its address (a tunnel has none).
    void admit(const platform::StreamConnectionPtr& connection,
               const std::function<void(platform::StreamConnectionPtr)>& setUp, std::string_view shownAs = {});

    void refused(platform::AcceptRefusal why, const std::string& host, const std::string& reason);

    const platform::AcceptBounds& bounds() const { return bounds_; }

private:
    AcceptGuard(platform::Clock& clock, platform::AcceptBounds bounds, std::string opening)
        : clock_(clock), bounds_(bounds), opening_(std::move(opening)) {}

    platform::Clock& clock_;
    const platform::AcceptBounds bounds_;
    const std::string opening_;
    std::mutex lock_;  // the listener's thread and its queue
    platform::LogThrottle log_{1.0, platform::LogThrottle::Gap::atLeast, platform::LogThrottle::kNever};
};
