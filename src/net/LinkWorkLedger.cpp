#include "net/LinkWorkLedger.h"

namespace {
using Entry = std::pair<LinkWorkLedger::Work, std::string>;
}

LinkWorkLedger::Admission LinkWorkLedger::admit(Link link, Work work, std::string_view key) {
    std::lock_guard lock(lock_);
    PerLink& l = of(link);
    const bool folds = work != Work::inputSourceSwitch;
    Entry entry{work, std::string(key)};
    if (folds && l.folding.count(entry) != 0) return Admission::folded;
    if (l.folding.size() + l.switches >= kMaxWaiting || l.keyBytes + key.size() > kMaxKeyBytes) {
        return Admission::overBound;
    }
    if (folds) {
        l.keyBytes += key.size();
        l.folding.insert(std::move(entry));
    } else {
        ++l.switches;
    }
    return Admission::run;
}

void LinkWorkLedger::finish(Link link, Work work, std::string_view key) {
    std::lock_guard lock(lock_);
    PerLink& l = of(link);
    if (work == Work::inputSourceSwitch) {
        if (l.switches > 0) --l.switches;
        return;
    }
    const auto it = l.folding.find(Entry{work, std::string(key)});
    if (it == l.folding.end()) return;
    l.keyBytes -= it->second.size();
    l.folding.erase(it);
}

size_t LinkWorkLedger::waiting(Link link) const {
    std::lock_guard lock(lock_);
    const PerLink& l = links_[static_cast<size_t>(link)];
    return l.folding.size() + l.switches;
}
