/*
 * Implements a peer network that reaches nobody. Its sessions drop their handlers and refuse each
 * send with `not_connected`, while its advertisers answer a start by calling the failure handler,
 * so callers take their normal error path instead of testing for null.
 */
#include "platform/PeerSession.h"

#include <atomic>
#include <mutex>

namespace platform {

namespace {

class NoPeerSession final : public PeerSession {
public:
    void setHandlers(Handlers) override {}
    std::error_code send(const Bytes&, const PeerID&, PeerSendMode) override {
        return std::make_error_code(std::errc::not_connected);
    }
    void disconnect() override {}
};

class FailingAdvertiser final : public PeerAdvertiser {
public:
    void setInvitationHandler(InvitationHandler) override {}
    void setStartFailureHandler(StartFailureHandler handler) override {
        std::lock_guard lock(mutex_);
        failure_ = std::move(handler);
    }
    void start() override {
        // Copied under the lock and called after its release, so the handler may replace itself or
        // call `start()` again without deadlock. It runs on the caller's thread, before `start()`
        // returns.
        StartFailureHandler failure;
        {
            std::lock_guard lock(mutex_);
            failure = failure_;
        }
        if (failure) failure(UnavailablePeerNetwork::kUnavailableDescription);
    }
    void stop() override {}

private:
    std::mutex mutex_;
    StartFailureHandler failure_;
};

}  // namespace

PeerID UnavailablePeerNetwork::makePeerID(const std::string& displayName) {
    // Shared by all instances, so equal display names still get different tokens; counting from 1
    // keeps them apart from a default `PeerID`, whose token is 0.
    static std::atomic<uint64_t> next{1};
    return PeerID{next++, displayName};
}

PeerSessionPtr UnavailablePeerNetwork::makeSession(const PeerID&, PeerEncryption) {
    return std::make_shared<NoPeerSession>();
}

std::shared_ptr<PeerAdvertiser> UnavailablePeerNetwork::makeAdvertiser(const PeerID&, const std::string&,
                                                                       const std::map<std::string, std::string>&) {
    return std::make_shared<FailingAdvertiser>();
}

}  // namespace platform
