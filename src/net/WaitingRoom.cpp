/*
 * Keeps two linked books: entries by link id, and a clock per address whose count of waiting links
 * has to match those entries. An admission first prunes the clocks, then checks the address's
 * time, then the bounds, and only then seats the link. No timer runs here: the caller passes the
 * time in, acts on `deadlineAt`, and closes the link named in `displaced`, which has left the
 * books by then.
 */
#include "net/WaitingRoom.h"

#include <algorithm>
#include <tuple>

size_t WaitingRoom::waitingFrom(const std::string& address) const {
    const auto it = clocks_.find(address);
    return it == clocks_.end() ? 0 : it->second.waiting;
}

std::optional<std::string> WaitingRoom::addressOf(uint64_t id) const {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second.address;
}

std::vector<uint64_t> WaitingRoom::oldestFirst() const {
    std::vector<uint64_t> out;
    for (const auto& [id, e] : entries_) out.push_back(id);
    std::stable_sort(out.begin(), out.end(),
                     [&](uint64_t a, uint64_t b) { return entries_.at(a).arrivedAt < entries_.at(b).arrivedAt; });
    return out;
}

void WaitingRoom::forgetQuietAddresses(double now) {
    // A clock never goes back here, but the caller's may: then the sweep runs at once.
    if (now - sweptAt_ >= 1.0 || now < sweptAt_ || clocks_.size() >= kRememberedAddresses) {
        sweptAt_ = now;
        std::erase_if(clocks_, [&](const auto& c) { return forgotten(c.second, now); });
    }
    // Goes on until one more clock fits, so 1024 become 1023. An address with links waiting is
    // passed over, since its count would be lost with its clock.
    while (clocks_.size() >= kRememberedAddresses) {
        auto quietest = clocks_.end();
        for (auto it = clocks_.begin(); it != clocks_.end(); ++it) {
            if (it->second.waiting == 0 && (quietest == clocks_.end() || it->second.quietAt < quietest->second.quietAt))
                quietest = it;
        }
        if (quietest == clocks_.end()) return;  // every address has a link waiting: the room bounds them
        clocks_.erase(quietest);
    }
}

std::optional<uint64_t> WaitingRoom::giveWay(const WhatItShowed& shown, const std::string* address) const {
    using Stage = Shown::Stage;
    // The smallest key gives way: what it showed, then (for nothing) the address with most, then
    // the longest wait.
    std::optional<uint64_t> pick;
    std::tuple<int, long long, double> least{};
    for (const auto& [id, e] : entries_) {
        if (address && e.address != *address) continue;
        const Shown s = shown ? shown(id) : Shown{};
        if (s.stage == Stage::provedPaired) continue;
        const auto most = s.stage == Stage::nothing ? -static_cast<long long>(waitingFrom(e.address)) : 0;
        const double since = s.stage == Stage::greeted ? s.answeredAt : e.arrivedAt;
        // Compared left to right: two silent links whose addresses hold 3 and 1 give (0, -3, ...)
        // and (0, -1, ...), so the one from the fuller address goes, even if it came later.
        const std::tuple<int, long long, double> key{static_cast<int>(s.stage), most, since};
        if (!pick || key < least) {
            pick = id;
            least = key;
        }
    }
    return pick;
}

WaitingRoom::Admission WaitingRoom::admit(uint64_t id, const std::string& address, double now,
                                          const WhatItShowed& shown, bool ownTime) {
    forgetQuietAddresses(now);
    Admission out;
    auto clock = clocks_.find(address);
    // The sweep above may have been skipped, as it is less than a second since the last; a lapsed
    // clock is dropped here so that the address starts a new round.
    if (clock != clocks_.end() && forgotten(clock->second, now)) {
        clocks_.erase(clock);
        clock = clocks_.end();
    }
    // With a deadline of 10 and the first link at 100, a link arriving at 104 gets until 110, and
    // one arriving at 110 is refused.
    if (!ownTime && clock != clocks_.end() && !(now < clock->second.since + bounds_.deadline)) {
        out.verdict = Verdict::addressOutOfTime;
        return out;
    }
    if (waitingFrom(address) >= bounds_.perAddress) {
        out.displaced = giveWay(shown, &address);
        if (!out.displaced) {
            out.verdict = Verdict::addressFull;
            return out;
        }
    } else if (entries_.size() >= bounds_.total) {
        out.displaced = giveWay(shown);
        if (!out.displaced) {
            out.verdict = Verdict::roomFull;
            return out;
        }
    }
    // Before the newcomer is counted, so a full address of 4 goes to 3 and back to 4. `leave`
    // keeps the clock, so `clock` still tells whether a round was running.
    if (out.displaced) leave(*out.displaced, now);
    auto& c = clocks_[address];
    if (clock == clocks_.end()) c.since = now;
    ++c.waiting;
    entries_[id] = Entry{address, now};
    out.deadlineAt = (ownTime ? now : c.since) + bounds_.deadline;
    return out;
}

void WaitingRoom::leave(uint64_t id, double now) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    const std::string address = it->second.address;
    entries_.erase(it);
    if (auto c = clocks_.find(address); c != clocks_.end()) {
        if (c->second.waiting > 0) --c->second.waiting;
        c->second.quietAt = now;
    }
}

void WaitingRoom::keepOnly(const std::vector<uint64_t>& open, double now) {
    // Collected first, because `leave` erases from the map walked here.
    std::vector<uint64_t> gone;
    for (const auto& [id, e] : entries_) {
        if (std::find(open.begin(), open.end(), id) == open.end()) gone.push_back(id);
    }
    for (const uint64_t id : gone) leave(id, now);
}

// Does nothing while a link of the address still waits, so the proven link has to leave before
// this call.
void WaitingRoom::forgive(const std::string& address) {
    if (waitingFrom(address) == 0) clocks_.erase(address);
}
