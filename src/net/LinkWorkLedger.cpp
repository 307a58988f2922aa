#include "net/LinkWorkLedger.h"

LinkWorkLedger::Admission LinkWorkLedger::admit(Link link, Work work, std::string_view key) {
    std::lock_guard lock(lock_);
    PerLink& l = of(link);
    bool& kind = l.kinds[static_cast<size_t>(work)];
    if (work == Work::appIcon) {
        if (l.icons.find(key) != l.icons.end()) return Admission::folded;
    } else if (!counted(work) && kind) {
        return Admission::folded;
    }
    if (l.waiting >= kMaxWaiting || l.keyBytes + key.size() > kMaxKeyBytes) return Admission::overBound;
    ++l.waiting;
    if (work == Work::appIcon) {
        l.keyBytes += key.size();
        l.icons.emplace(key);
    } else if (counted(work)) {
        ++l.counts[static_cast<size_t>(work)];
    } else {
        kind = true;
    }
    return Admission::run;
}

void LinkWorkLedger::finish(Link link, Work work, std::string_view key) {
    std::lock_guard lock(lock_);
    PerLink& l = of(link);
    if (work == Work::appIcon) {
        const auto it = l.icons.find(key);
        if (it == l.icons.end()) return;
        l.keyBytes -= it->size();
        l.icons.erase(it);
    } else if (counted(work)) {
        size_t& count = l.counts[static_cast<size_t>(work)];
        if (count == 0) return;
        --count;
    } else {
        bool& kind = l.kinds[static_cast<size_t>(work)];
        if (!kind) return;
        kind = false;
    }
    --l.waiting;
}

size_t LinkWorkLedger::waiting(Link link) const {
    std::lock_guard lock(lock_);
    return links_[static_cast<size_t>(link)].waiting;
}
