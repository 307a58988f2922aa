#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/SlotRanking.h"

// The books of the hub's waiting room: the newcomers that found both tablet slots taken and may
// greet and prove there, on links of their own, before anyone decides where they go. Bounded in
// links per address and in all; the time to prove runs per address from the first of its links,
// so redialling does not buy an address more of it. An address whose time ran out is let in
// again once none of its links has waited for as long again. Pure bookkeeping on the caller's
// clock (main queue); the links themselves are the hub's `WaitingLinks`. An admission costs the
// room's size, not the number of addresses it remembers, and it remembers `kRememberedAddresses`
// at most.
class WaitingRoom {
public:
    struct Bounds {
        size_t perAddress = 4;
        size_t total = 32;
        double deadline = SlotRanking::waitingDeadline;
    };

    enum class Verdict {
        admitted,
        addressFull,       // that address has `perAddress` links waiting, each of which proved a paired key
        roomFull,          // `total` links wait, each of which proved a paired key
        addressOutOfTime,  // that address's time ran out and it has not been quiet since
    };

    struct Admission {
        Verdict verdict = Verdict::admitted;
        double deadlineAt = 0;              // when the newcomer's time runs out
        std::optional<uint64_t> displaced;  // the room (or the address) was full: this link gives way
    };

    // What a waiting link has shown so far. A full room, or a full address, makes room by closing
    // the one that showed least: a message that is not a greeting buys no seat; of those that
    // greeted, the one that has waited longest since its answer without proving gives way; one
    // that proved a key of its own only after those; one that proved a paired key never.
    struct Shown {
        enum class Stage { nothing, greeted, provedUnpaired, provedPaired };
        Stage stage = Stage::nothing;
        double answeredAt = 0;  // when its greeting was answered; with `greeted`
    };
    using WhatItShowed = std::function<Shown(uint64_t id)>;

    // Beyond this many addresses, the one quiet for longest is forgotten first: it may prove
    // again sooner, and no more than the room's bounds let in.
    static constexpr size_t kRememberedAddresses = 1024;

    WaitingRoom() = default;
    explicit WaitingRoom(Bounds bounds) : bounds_(bounds) {}

    // `ownTime`: the address is one a paired tablet proved itself from lately, so that its redial
    // cannot be told from a stranger's there before it proves. Such an address never runs out of
    // time, and each of its links has the deadline from its own arrival: the strangers' redials
    // must not spend the tablet's time. It holds no more links for that: a full share of it makes
    // way by what its links have shown.
    Admission admit(uint64_t id, const std::string& address, double now, const WhatItShowed& shown = {},
                    bool ownTime = false);
    // The link left the room: it proved, was closed, or went.
    void leave(uint64_t id, double now);
    // Keeps only the links named (the others have gone meanwhile).
    void keepOnly(const std::vector<uint64_t>& open, double now);
    // The address proved a paired key: its next links start with time of their own.
    void forgive(const std::string& address);

    bool contains(uint64_t id) const { return entries_.count(id) != 0; }
    size_t size() const { return entries_.size(); }
    size_t waitingFrom(const std::string& address) const;
    std::optional<std::string> addressOf(uint64_t id) const;
    // The links waiting, the one that came first first.
    std::vector<uint64_t> oldestFirst() const;
    const Bounds& bounds() const { return bounds_; }

private:
    struct Entry {
        std::string address;
        double arrivedAt = 0;
    };
    struct Clock {
        double since = 0;    // the first link of this round arrived
        double quietAt = 0;  // the last one left
        size_t waiting = 0;  // its links in the room now
    };
    // No link of the address waits, and none has for as long as the deadline.
    bool forgotten(const Clock& clock, double now) const {
        return clock.waiting == 0 && !(now - clock.quietAt < bounds_.deadline);
    }
    // Keeps the clocks within bounds: the forgotten go (at most once a second), and past
    // `kRememberedAddresses` the one quiet for longest.
    void forgetQuietAddresses(double now);
    // The link that gives way when the room is full: the one that showed least (`Shown`); of
    // those that showed nothing, the oldest of the address with most. With `address`, only its own.
    std::optional<uint64_t> giveWay(const WhatItShowed& shown, const std::string* address = nullptr) const;

    Bounds bounds_{};
    std::map<uint64_t, Entry> entries_;
    std::map<std::string, Clock> clocks_;
    double sweptAt_ = -1e300;
};
