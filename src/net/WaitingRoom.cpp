#include "net/WaitingRoom.h"

#include <algorithm>

size_t WaitingRoom::waitingFrom(const std::string& address) const {
    return static_cast<size_t>(
        std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.second.address == address; }));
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
    std::erase_if(clocks_, [&](const auto& c) {
        return waitingFrom(c.first) == 0 && !(now - c.second.quietAt < bounds_.deadline);
    });
}

std::optional<uint64_t> WaitingRoom::giveWay() const {
    std::map<std::string, size_t> counts;
    for (const auto& [id, e] : entries_) ++counts[e.address];
    std::optional<uint64_t> pick;
    size_t most = 0;
    double oldest = 0;
    for (const auto& [id, e] : entries_) {
        const size_t n = counts[e.address];
        if (!pick || n > most || (n == most && e.arrivedAt < oldest)) {
            pick = id;
            most = n;
            oldest = e.arrivedAt;
        }
    }
    return pick;
}

WaitingRoom::Admission WaitingRoom::admit(uint64_t id, const std::string& address, double now) {
    forgetQuietAddresses(now);
    Admission out;
    const auto clock = clocks_.find(address);
    if (clock != clocks_.end() && !(now < clock->second.since + bounds_.deadline)) {
        out.verdict = Verdict::addressOutOfTime;
        return out;
    }
    if (waitingFrom(address) >= bounds_.perAddress) {
        out.verdict = Verdict::addressFull;
        return out;
    }
    if (entries_.size() >= bounds_.total) {
        out.displaced = giveWay();
        if (out.displaced) leave(*out.displaced, now);
    }
    auto& c = clocks_[address];
    if (clock == clocks_.end()) c.since = now;
    entries_[id] = Entry{address, now};
    out.deadlineAt = c.since + bounds_.deadline;
    return out;
}

void WaitingRoom::leave(uint64_t id, double now) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    const std::string address = it->second.address;
    entries_.erase(it);
    if (auto c = clocks_.find(address); c != clocks_.end()) c->second.quietAt = now;
}

void WaitingRoom::keepOnly(const std::vector<uint64_t>& open, double now) {
    std::vector<uint64_t> gone;
    for (const auto& [id, e] : entries_) {
        if (std::find(open.begin(), open.end(), id) == open.end()) gone.push_back(id);
    }
    for (const uint64_t id : gone) leave(id, now);
}

void WaitingRoom::forgive(const std::string& address) {
    if (waitingFrom(address) == 0) clocks_.erase(address);
}
