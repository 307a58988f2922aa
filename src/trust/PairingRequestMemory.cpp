#include "trust/PairingRequestMemory.h"

#include <algorithm>

void PairingRequestMemory::forget(double now) {
    for (auto& entries : entries_) {
        std::erase_if(entries, [now](const Entry& e) { return !(now - e.at < kMemory) || e.at > now; });
    }
}

bool PairingRequestMemory::recent(Kind kind, const std::string& address, const std::string& key, double now) {
    forget(now);
    const auto& entries = of(kind);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry& e) { return e.address == address && e.key == key; });
}

void PairingRequestMemory::note(Kind kind, const std::string& address, const std::string& key, double now) {
    forget(now);
    auto& entries = of(kind);
    std::erase_if(entries, [&](const Entry& e) { return e.address == address && e.key == key; });
    while (entries.size() >= kMaxEntries) entries.pop_front();
    entries.push_back({address, key, now});
}
