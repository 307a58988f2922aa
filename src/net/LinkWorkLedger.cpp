/*
 * Under one lock, admit either books a piece of work or changes nothing, and finish takes one
 * booking back. A caller pairs each `run` with one finish of the same work and key.
 */
#include "net/LinkWorkLedger.h"

LinkWorkLedger::Admission LinkWorkLedger::admit(Work work, std::string_view key) {
    std::lock_guard lock(lock_);
    bool& kind = kinds_[static_cast<size_t>(work)];
    if (work == Work::appIcon) {
        if (icons_.find(key) != icons_.end()) return Admission::folded;
    } else if (!counted(work) && kind) {
        return Admission::folded;
    }
    // Folding is tried first, so a repeat still folds at the bound. Nothing is booked yet, so a
    // refusal needs no finish.
    if (waiting_ >= kMaxWaiting || keyBytes_ + key.size() > kMaxKeyBytes) return Admission::overBound;
    ++waiting_;
    if (work == Work::appIcon) {
        keyBytes_ += key.size();
        icons_.emplace(key);
    } else if (counted(work)) {
        ++counts_[static_cast<size_t>(work)];
    } else {
        kind = true;
    }
    return Admission::run;
}

void LinkWorkLedger::finish(Work work, std::string_view key) {
    std::lock_guard lock(lock_);
    if (work == Work::appIcon) {
        const auto it = icons_.find(key);
        // A finish without a booking returns here, so `waiting_` cannot wrap below zero.
        if (it == icons_.end()) return;
        keyBytes_ -= it->size();
        icons_.erase(it);
    } else if (counted(work)) {
        size_t& count = counts_[static_cast<size_t>(work)];
        if (count == 0) return;
        --count;
    } else {
        bool& kind = kinds_[static_cast<size_t>(work)];
        if (!kind) return;
        kind = false;
    }
    --waiting_;
}

size_t LinkWorkLedger::waiting() const {
    std::lock_guard lock(lock_);
    return waiting_;
}
