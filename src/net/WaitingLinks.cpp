/*
 * Maps the room's ids to `WaitingLink`s and does on them what the caller decides: a connection
 * comes in new or from another place, is asked what it has shown, and leaves by being closed or
 * moved out. A link whose slot emptied by itself stays in the map until the next admission sweeps
 * it, so `open()` filters such links out. Queries about an id not in the map answer as for a link
 * that has shown nothing.
 */
#include "net/WaitingLinks.h"

bool WaitingLinks::admit(platform::StreamConnectionPtr connection, const std::string& address, uint64_t id,
                         ProvenPaired provenPaired) {
    // Swept first, so that an id whose link has already closed can be used again instead of being
    // refused below.
    std::erase_if(links_, [](const auto& w) { return !w.second->isOpen(); });
    if (!env_ || links_.count(id)) return false;
    auto link = WaitingLink::make(*env_, std::move(provenPaired));
    link->attach(std::move(connection), address);
    links_.emplace(id, std::move(link));
    return true;
}

bool WaitingLinks::takeIn(MovedSession& moved, const std::string& address, uint64_t id, ProvenPaired provenPaired) {
    std::erase_if(links_, [](const auto& w) { return !w.second->isOpen(); });
    // Each refusal comes before `moved` is touched, so on false the caller still holds the
    // connection and can place it elsewhere.
    if (!env_ || links_.count(id) || !moved.link) return false;
    auto link = WaitingLink::make(*env_, std::move(provenPaired));
    link->takeIn(std::move(moved), address);
    links_.emplace(id, std::move(link));
    return true;
}

void WaitingLinks::close(uint64_t id, const std::string& reason) {
    const auto it = links_.find(id);
    if (it == links_.end()) return;
    it->second->close(reason);
    links_.erase(it);
}

// The entry goes even when the link has nothing to hand over and the result is empty.
std::optional<MovedSession> WaitingLinks::moveOut(uint64_t id) {
    const auto it = links_.find(id);
    if (it == links_.end()) return std::nullopt;
    auto moved = it->second->moveOut();
    // Kept alive by whoever is in the middle of its proof.
    links_.erase(it);
    return moved;
}

std::vector<uint64_t> WaitingLinks::open() const {
    std::vector<uint64_t> out;
    for (const auto& [id, w] : links_) {
        if (w->isOpen()) out.push_back(id);
    }
    return out;
}

WaitingLinks::WaitingProof WaitingLinks::proof(uint64_t id) const {
    const auto it = links_.find(id);
    return it == links_.end() ? WaitingProof::none : it->second->proof();
}

bool WaitingLinks::greeted(uint64_t id) const {
    const auto it = links_.find(id);
    return it != links_.end() && it->second->hasGreeted();
}

WaitingRoom::Shown WaitingLinks::shown(uint64_t id) const {
    using Stage = WaitingRoom::Shown::Stage;
    const auto it = links_.find(id);
    if (it == links_.end()) return {};
    switch (it->second->proof()) {
        case WaitingProof::pairedKey:
            return {Stage::provedPaired};
        case WaitingProof::unpairedKey:
            return {Stage::provedUnpaired};
        case WaitingProof::none:
            break;
    }
    // Answered as it came: the greeting is taken in its turn, at once.
    if (it->second->hasGreeted()) return {Stage::greeted, it->second->greetedAt()};
    return {};
}
