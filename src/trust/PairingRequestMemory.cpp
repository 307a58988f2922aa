#include "trust/PairingRequestMemory.h"

#include <algorithm>

void PairingRequestMemory::forgetOld(double now) {
    for (auto& entries : entries_) {
        std::erase_if(entries, [now](const Entry& e) { return !(now - e.at < kMemory) || e.at > now; });
    }
}

bool PairingRequestMemory::recent(Kind kind, const std::string& address, const std::string& key, double now) {
    forgetOld(now);
    const auto& entries = of(kind);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry& e) { return e.address == address && e.key == key; });
}

bool PairingRequestMemory::note(Kind kind, const std::string& address, const std::string& key, double now) {
    forgetOld(now);
    auto& entries = of(kind);
    const size_t had = std::erase_if(entries, [&](const Entry& e) { return e.address == address && e.key == key; });
    if (had == 0 && entries.size() >= kMaxEntries) return false;
    entries.push_back({address, key, now});
    return true;
}

void PairingRequestMemory::forget(Kind kind, const std::string& address, const std::string& key) {
    std::erase_if(of(kind), [&](const Entry& e) { return e.address == address && e.key == key; });
}
