#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/WaitingLink.h"
#include "net/WaitingRoom.h"

// The waiting room's links by the room's ids, held by the hub beside the room's books: each
// newcomer that found both slots taken greets and proves on a `WaitingLink` of its own, which
// reaches neither a slot nor the pairing side. Main queue.
class WaitingLinks {
public:
    using WaitingProof = WaitingLink::WaitingProof;
    using ProvenPaired = WaitingLink::ProvenPaired;

    // Nothing: there is no trust desk to judge a waiting tablet by, and the room takes nobody.
    explicit WaitingLinks(std::optional<WaitingLink::Environment> environment) : env_(std::move(environment)) {}

    // Starts a link for `connection` under `id`; false when `id` is still open or the room takes
    // nobody.
    bool admit(platform::StreamConnectionPtr connection, const std::string& address, uint64_t id,
               ProvenPaired provenPaired);
    // The same for a connection that moved out of another place (`moved`, taken only when the
    // link takes it): it goes on from where it was, what it sent meanwhile judged in its order.
    bool takeIn(MovedSession& moved, const std::string& address, uint64_t id, ProvenPaired provenPaired);
    void close(uint64_t id, const std::string& reason);
    // The link `id`'s connection with what its tablet proved, for another place; the link goes.
    std::optional<MovedSession> moveOut(uint64_t id);
    // The ids of the links still open.
    std::vector<uint64_t> open() const;
    WaitingProof proof(uint64_t id) const;
    // The link `id` has delivered a greeting.
    bool greeted(uint64_t id) const;
    // What the link `id` has shown, for the room's books.
    WaitingRoom::Shown shown(uint64_t id) const;

private:
    std::optional<WaitingLink::Environment> env_;
    std::map<uint64_t, std::shared_ptr<WaitingLink>> links_;
};
