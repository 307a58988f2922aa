/*
 * Keeps short-lived marks by kind, address and key, and answers how recently one was written.
 * Queries and writes first sweep out entries past their time, so no answer rests on a stale one.
 * The age queries share a single search that takes the newest match.
 */
#include "trust/PairingRequestMemory.h"

#include <algorithm>

void PairingRequestMemory::forgetOld(double now) {
    for (size_t k = 0; k < entries_.size(); ++k) {
        const double keep = lifetime(static_cast<Kind>(k));
        // An entry written at 100 with a 60 second life still counts at 159.9 and is gone at
        // exactly 160. One stamped later than now goes too, so ages handed out are never negative.
        std::erase_if(entries_[k], [now, keep](const Entry& e) { return !(now - e.at < keep) || e.at > now; });
    }
}

bool PairingRequestMemory::recent(Kind kind, const std::string& address, const std::string& key, double now) {
    forgetOld(now);
    const auto& entries = of(kind);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry& e) { return e.address == address && e.key == key; });
}

bool PairingRequestMemory::recentBesides(Kind kind, const std::string& address, const std::string& key, double now) {
    // Only whether an age exists matters here, not its size.
    return since(kind, now, [&](const Entry& e) { return e.address == address && e.key != key; }).has_value();
}

std::optional<double> PairingRequestMemory::since(Kind kind, double now,
                                                  const std::function<bool(const Entry&)>& which) {
    forgetOld(now);
    std::optional<double> latest;
    for (const auto& e : of(kind)) {
        if (which(e) && (!latest || e.at > *latest)) latest = e.at;
    }
    if (!latest) return std::nullopt;
    return now - *latest;
}

std::optional<double> PairingRequestMemory::sinceKey(Kind kind, const std::string& key, double now) {
    return since(kind, now, [&](const Entry& e) { return e.key == key; });
}

std::optional<double> PairingRequestMemory::sinceAddress(Kind kind, const std::string& address, double now) {
    return since(kind, now, [&](const Entry& e) { return e.address == address; });
}

bool PairingRequestMemory::note(Kind kind, const std::string& address, const std::string& key, double now) {
    forgetOld(now);
    auto& entries = of(kind);
    // The earlier entry goes first, so renewing a mark works even with 256 entries held; only a
    // pair not yet there is turned away.
    const size_t had = std::erase_if(entries, [&](const Entry& e) { return e.address == address && e.key == key; });
    if (had == 0 && entries.size() >= kMaxEntries) return false;
    entries.push_back({address, key, now});
    return true;
}

void PairingRequestMemory::forget(Kind kind, const std::string& address) {
    std::erase_if(of(kind), [&](const Entry& e) { return e.address == address; });
}
