/*
 * Decides which display and normalised rectangle input is meant for. A context installed on the
 * calling thread wins and is read without a lock; otherwise the process-wide pair is read under
 * one mutex. A Scope installs its context for its own lifetime, and the main display lookup
 * answers while no display is set.
 */
#include "display/session/DisplayInputContext.h"

namespace {

struct Shared {
    std::mutex lock;
    std::optional<uint32_t> displayID;
    platform::Rect inputRect{0, 0, 1, 1};
    std::function<uint32_t()> mainLookup;
};

Shared& shared() {
    static Shared* state = new Shared;  // lives as long as the process; threads read it at exit
    return *state;
}

}  // namespace

const DisplayInputContext::Context*& DisplayInputContext::threadContext() {
    thread_local const Context* context = nullptr;
    return context;
}

DisplayInputContext::Scope::Scope(Context context) : previous_(threadContext()), context_(context) {
    // The pointer refers to this Scope's own member, so it stays valid exactly until the
    // destructor puts the outer context back; nested scopes must therefore unwind in reverse order
    // on the same thread.
    threadContext() = &context_;
}

DisplayInputContext::Scope::~Scope() { threadContext() = previous_; }

uint32_t DisplayInputContext::displayID() {
    if (const Context* context = threadContext()) return context->displayID;
    auto& state = shared();
    {
        std::lock_guard lock(state.lock);
        if (state.displayID) return *state.displayID;
    }
    // Called after the block has released the lock: `mainDisplayID` takes the same non-recursive
    // mutex and would deadlock under it.
    return mainDisplayID();
}

void DisplayInputContext::setDisplayID(uint32_t id) {
    auto& state = shared();
    std::lock_guard lock(state.lock);
    state.displayID = id;
}

platform::Rect DisplayInputContext::inputRect() {
    if (const Context* context = threadContext()) return context->inputRect;
    auto& state = shared();
    std::lock_guard lock(state.lock);
    return state.inputRect;
}

void DisplayInputContext::setInputRect(platform::Rect rect) {
    auto& state = shared();
    std::lock_guard lock(state.lock);
    state.inputRect = rect;
}

void DisplayInputContext::setMainDisplayLookup(std::function<uint32_t()> lookup) {
    auto& state = shared();
    std::lock_guard lock(state.lock);
    state.mainLookup = std::move(lookup);
}

uint32_t DisplayInputContext::mainDisplayID() {
    std::function<uint32_t()> lookup;
    {
        auto& state = shared();
        std::lock_guard lock(state.lock);
        // Copied out so the lookup runs unlocked and may itself call into this class.
        lookup = state.mainLookup;
    }
    return lookup ? lookup() : 0;
}

std::recursive_mutex& DisplayInputContext::inputLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

void DisplayInputContext::resetForTesting() {
    auto& state = shared();
    std::lock_guard lock(state.lock);
    state.displayID.reset();
    state.inputRect = {0, 0, 1, 1};
    state.mainLookup = nullptr;
}
