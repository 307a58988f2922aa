#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/WaitingLink.h"

// The waiting room's links by the room's ids: each newcomer that found both slots taken greets
// and proves on a `WaitingLink` of its own. Main queue.
class WaitingLinks {
public:
    using WaitingProof = MacSecondaryPeerSeam::WaitingProof;
    using ProvenPaired = WaitingLink::ProvenPaired;

    explicit WaitingLinks(WaitingLink::Environment environment) : env_(std::move(environment)) {}

    // Starts a link for `connection` under `id`; false when `id` is still open.
    bool admit(platform::StreamConnectionPtr connection, const std::string& address, uint64_t id,
               ProvenPaired provenPaired);
    void close(uint64_t id, const std::string& reason);
    // The ids of the links still open.
    std::vector<uint64_t> open() const;
    WaitingProof proof(uint64_t id) const;
    // The link `id` has delivered a message: its tablet began its greeting.
    bool spoke(uint64_t id) const;

private:
    WaitingLink::Environment env_;
    std::map<uint64_t, std::shared_ptr<WaitingLink>> links_;
};
