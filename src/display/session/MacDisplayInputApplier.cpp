#include "display/session/MacDisplayInputApplier.h"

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

const MacDisplayInputApplier::Context*& MacDisplayInputApplier::threadContext() {
    thread_local const Context* context = nullptr;
    return context;
}

MacDisplayInputApplier::Scope::Scope(Context context)
    : previous_(threadContext()), context_(context) {
    threadContext() = &context_;
}

MacDisplayInputApplier::Scope::~Scope() { threadContext() = previous_; }

uint32_t MacDisplayInputApplier::displayID() {
    if (const Context* context = threadContext()) return context->displayID;
    auto& state = shared();
    {
        std::lock_guard lock(state.lock);
        if (state.displayID) return *state.displayID;
    }
    return mainDisplayID();
}

void MacDisplayInputApplier::setDisplayID(uint32_t id) {
    auto& state = shared();
    std::lock_guard lock(state.lock);
    state.displayID = id;
}

platform::Rect MacDisplayInputApplier::inputRect() {
    if (const Context* context = threadContext()) return context->inputRect;
    auto& state = shared();
    std::lock_guard lock(state.lock);
    return state.inputRect;
}

void MacDisplayInputApplier::setInputRect(platform::Rect rect) {
    auto& state = shared();
    std::lock_guard lock(state.lock);
    state.inputRect = rect;
}

void MacDisplayInputApplier::setMainDisplayLookup(std::function<uint32_t()> lookup) {
    auto& state = shared();
    std::lock_guard lock(state.lock);
    state.mainLookup = std::move(lookup);
}

uint32_t MacDisplayInputApplier::mainDisplayID() {
    std::function<uint32_t()> lookup;
    {
        auto& state = shared();
        std::lock_guard lock(state.lock);
        lookup = state.mainLookup;
    }
    return lookup ? lookup() : 0;
}

std::recursive_mutex& MacDisplayInputApplier::inputLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

void MacDisplayInputApplier::resetForTesting() {
    auto& state = shared();
    std::lock_guard lock(state.lock);
    state.displayID.reset();
    state.inputRect = {0, 0, 1, 1};
    state.mainLookup = nullptr;
}
