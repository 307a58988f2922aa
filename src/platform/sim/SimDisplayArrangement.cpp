/*
 * Scripts displays in memory behind the arrangement and virtual-display interfaces. One
 * mutex-guarded State holds the display list, the scripted answers and the call records;
 * configurations and virtual displays share ownership of it, so they still work after the
 * arrangement is gone. A configuration queues its changes and touches the list only in complete().
 * A virtual display is entered by create(), gets its modes, size and position from applySettings()
 * and can become active only through waitForRegistration(), so those calls come in that order;
 * destroying its handle takes it out again.
 */
#include "platform/sim/SimDisplayArrangement.h"

#include <algorithm>
#include <functional>

namespace platform {

// Named, not anonymous: SimDisplayArrangement::State, a class of the header, holds these.
namespace sim_arrangement {

struct SimMode {
    DisplayMode mode;
    // Set for the 1x twin of a HiDPI mode; allModes() leaves these out unless asked.
    bool lowResolutionDuplicate = false;
};

struct SimDisplay {
    uint32_t id = 0;
    Rect bounds;
    std::vector<SimMode> modes;
    std::optional<DisplayMode> current;
    uint32_t mirrorOf = 0;
    bool isVirtual = false;
    // True from the start for physical displays; create() sets this and `placed` to false, and
    // waitForRegistration() and applySettings() set them later.
    bool registered = true;
    bool placed = true;
    double registrationDelay = 0;
};

}  // namespace sim_arrangement

using sim_arrangement::SimDisplay;
using sim_arrangement::SimMode;

namespace {

// The last part is the pixel scale: 2184 pixels over a width of 1092 gives "1092x818@2". A width
// of 0 gives scale 0 instead of a division by zero.
std::string modeText(const DisplayMode& m) {
    return std::to_string(m.width) + "x" + std::to_string(m.height) + "@" +
           std::to_string(m.width > 0 ? m.pixelWidth / m.width : 0);
}

}  // namespace

// The methods here take no lock. Callers of find() and active() hold `mutex`, and must not call a
// locking method meanwhile, since std::mutex isn't recursive.
struct SimDisplayArrangement::State {
    mutable std::mutex mutex;
    TestClock* clock = nullptr;
    std::vector<SimDisplay> displays;
    std::deque<int32_t> refusals;
    bool beginFails = false;
    bool available = true;
    bool makeModeFails = false;
    int failCreations = 0;
    VirtualDisplayFailure failureCause = VirtualDisplayFailure::none;
    bool noIDOnce = false;
    std::deque<bool> settingsAnswers;
    double registrationDelay = 0;
    Landing landing = Landing::preferred;
    std::function<void()> duringWait;
    bool modesListed = true;
    std::vector<Completion> completions;
    size_t applyCalls = 0;
    size_t createCalls = 0;
    std::optional<VirtualDisplaySettings> lastSettings;
    std::optional<VirtualDisplayDescriptor> lastDescriptor;
    uint32_t nextVirtualID = 0x100;

    // The pointer goes stale once `displays` grows or shrinks, so use it within the same locked
    // section.
    SimDisplay* find(uint32_t id) {
        for (auto& d : displays) {
            if (d.id == id) return &d;
        }
        return nullptr;
    }
    bool active(const SimDisplay& d) const { return d.registered && d.bounds.width > 0; }
    void advance(double seconds) {
        if (clock && seconds > 0) clock->advance(seconds);
    }
};

namespace {

// Changes are kept twice: as text for the test's record and as closures that alter State. A
// closure looks its display up when it runs, so one removed in the meantime is skipped.
class SimConfiguration final : public DisplayConfiguration {
public:
    explicit SimConfiguration(std::shared_ptr<SimDisplayArrangement::State> state) : state_(std::move(state)) {}
    void configureOrigin(uint32_t id, int x, int y) override {
        changes_.push_back("origin " + std::to_string(id) + " " + std::to_string(x) + "," + std::to_string(y));
        apply_.push_back([id, x, y](SimDisplayArrangement::State& s) {
            if (auto* d = s.find(id)) {
                d->bounds.x = x;
                d->bounds.y = y;
            }
        });
    }
    void configureMode(uint32_t id, const DisplayMode& mode) override {
        changes_.push_back("mode " + std::to_string(id) + " " + modeText(mode));
        apply_.push_back([id, mode](SimDisplayArrangement::State& s) {
            if (auto* d = s.find(id)) {
                d->current = mode;
                d->bounds.width = mode.width;
                d->bounds.height = mode.height;
            }
        });
    }
    void configureMirrorOfNone(uint32_t id) override {
        changes_.push_back("mirror " + std::to_string(id) + " none");
        apply_.push_back([id](SimDisplayArrangement::State& s) {
            if (auto* d = s.find(id)) d->mirrorOf = 0;
        });
    }
    // Uses up one scripted refusal if there is one and drops the queued changes; otherwise applies
    // them in the order they were configured, under one lock, so no other caller sees half of
    // them. Both outcomes are recorded.
    int32_t complete(ConfigureScope scope) override {
        std::lock_guard lock(state_->mutex);
        int32_t result = DisplayError::success;
        if (!state_->refusals.empty()) {
            result = state_->refusals.front();
            state_->refusals.pop_front();
        } else {
            for (auto& f : apply_) f(*state_);
        }
        state_->completions.push_back({scope, result, changes_});
        apply_.clear();
        return result;
    }

private:
    std::shared_ptr<SimDisplayArrangement::State> state_;
    std::vector<std::string> changes_;
    std::vector<std::function<void(SimDisplayArrangement::State&)>> apply_;
};

class SimVirtualDisplay final : public VirtualDisplay {
public:
    SimVirtualDisplay(std::shared_ptr<SimDisplayArrangement::State> state, uint32_t id)
        : state_(std::move(state)), id_(id) {}
    // Only a virtual entry is removed, so a physical display with the same id stays. A handle with
    // id 0 was never entered in the list.
    ~SimVirtualDisplay() override {
        std::lock_guard lock(state_->mutex);
        std::erase_if(state_->displays, [&](const SimDisplay& d) { return d.id == id_ && d.isVirtual; });
    }
    uint32_t displayID() const override { return id_; }
    // The call is counted and its settings stored before any refusal, so a test sees rejected
    // attempts too. A scripted `true` only lets the call go on to the checks below.
    bool applySettings(const VirtualDisplaySettings& settings) override {
        std::lock_guard lock(state_->mutex);
        auto& s = *state_;
        ++s.applyCalls;
        s.lastSettings = settings;
        if (!s.settingsAnswers.empty()) {
            const bool answer = s.settingsAnswers.front();
            s.settingsAnswers.pop_front();
            if (!answer) return false;
        }
        if (id_ == 0) return true;  // a display the system gave no id: nothing to show
        auto* d = s.find(id_);
        if (!d || settings.modes.empty()) return false;
        d->modes.clear();
        // With hiDPI a 1092x818 spec yields two entries: one of 2184x1636 pixels, then a twin of
        // 1092x818 pixels marked as the low-resolution duplicate. Without it there is one entry at
        // scale 1.
        const int scale = settings.hiDPI ? 2 : 1;
        for (const auto& m : settings.modes) {
            d->modes.push_back({{m.width, m.height, m.width * scale, m.height * scale, m.refreshRate}, false});
            if (settings.hiDPI) {
                d->modes.push_back({{m.width, m.height, m.width, m.height, m.refreshRate}, true});
            }
        }
        // The first spec is the preferred one. With Landing::unchanged neither branch runs, so a
        // new display keeps no current mode and its registration wait fails.
        const auto& p = settings.modes.front();
        if (s.landing == SimDisplayArrangement::Landing::preferred) {
            d->current = DisplayMode{p.width, p.height, p.width * scale, p.height * scale, p.refreshRate};
        } else if (s.landing == SimDisplayArrangement::Landing::lowResolution) {
            d->current = DisplayMode{p.width, p.height, p.width, p.height, p.refreshRate};
        }
        if (d->current) {
            d->bounds.width = d->current->width;
            d->bounds.height = d->current->height;
        }
        // Placed once, so a later applySettings() keeps an origin set through a configuration. The
        // display goes to the right edge of the active ones: with one at x 0, width 1440 and one
        // at x 1440, width 1920, it lands at 3360. As `right` starts at 0, x is never negative.
        if (!d->placed) {
            double right = 0;
            for (const auto& o : s.displays) {
                if (o.id != id_ && s.active(o)) right = std::max(right, o.bounds.x + o.bounds.width);
            }
            d->bounds.x = right;
            d->bounds.y = 0;
            d->placed = true;
        }
        return true;
    }

private:
    std::shared_ptr<SimDisplayArrangement::State> state_;
    uint32_t id_;
};

}  // namespace

SimDisplayArrangement::SimDisplayArrangement(TestClock* clock) : state_(std::make_shared<State>()) {
    state_->clock = clock;
}
SimDisplayArrangement::~SimDisplayArrangement() = default;

// The bounds are taken as given, not from the first mode. Without modes the display has no current
// mode but can still be active.
void SimDisplayArrangement::addDisplay(uint32_t id, Rect bounds, std::vector<DisplayMode> modes) {
    std::lock_guard lock(state_->mutex);
    SimDisplay d;
    d.id = id;
    d.bounds = bounds;
    for (const auto& m : modes) d.modes.push_back({m, false});
    if (!modes.empty()) d.current = modes.front();
    state_->displays.push_back(d);
}
// Virtual displays can go this way too; their handle then gets false from applySettings().
void SimDisplayArrangement::removeDisplay(uint32_t id) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->displays, [&](const SimDisplay& d) { return d.id == id; });
}
void SimDisplayArrangement::setMirror(uint32_t id, uint32_t mirrorOf) {
    std::lock_guard lock(state_->mutex);
    if (auto* d = state_->find(id)) d->mirrorOf = mirrorOf;
}
void SimDisplayArrangement::setCurrentMode(uint32_t id, std::optional<DisplayMode> mode) {
    std::lock_guard lock(state_->mutex);
    if (auto* d = state_->find(id)) d->current = mode;
}
void SimDisplayArrangement::refuseCompletions(std::vector<int32_t> errors) {
    std::lock_guard lock(state_->mutex);
    state_->refusals.assign(errors.begin(), errors.end());
}
void SimDisplayArrangement::setBeginFails(bool fails) {
    std::lock_guard lock(state_->mutex);
    state_->beginFails = fails;
}
void SimDisplayArrangement::setAvailable(bool available) {
    std::lock_guard lock(state_->mutex);
    state_->available = available;
}
void SimDisplayArrangement::setMakeModeFails(bool fails) {
    std::lock_guard lock(state_->mutex);
    state_->makeModeFails = fails;
}
void SimDisplayArrangement::failCreations(int count) {
    std::lock_guard lock(state_->mutex);
    state_->failCreations = count;
}
void SimDisplayArrangement::setFailureCause(VirtualDisplayFailure cause) {
    std::lock_guard lock(state_->mutex);
    state_->failureCause = cause;
}
VirtualDisplayFailure SimDisplayArrangement::lastFailure() const {
    std::lock_guard lock(state_->mutex);
    return state_->failureCause;
}
void SimDisplayArrangement::giveNoIDOnce() {
    std::lock_guard lock(state_->mutex);
    state_->noIDOnce = true;
}
void SimDisplayArrangement::refuseSettings(std::vector<bool> answers) {
    std::lock_guard lock(state_->mutex);
    state_->settingsAnswers.assign(answers.begin(), answers.end());
}
void SimDisplayArrangement::setRegistrationDelay(double seconds) {
    std::lock_guard lock(state_->mutex);
    state_->registrationDelay = seconds;
}
void SimDisplayArrangement::setLanding(Landing landing) {
    std::lock_guard lock(state_->mutex);
    state_->landing = landing;
}
void SimDisplayArrangement::setDuringWait(std::function<void()> work) {
    std::lock_guard lock(state_->mutex);
    state_->duringWait = std::move(work);
}
void SimDisplayArrangement::setModesListed(bool listed) {
    std::lock_guard lock(state_->mutex);
    state_->modesListed = listed;
}

std::vector<SimDisplayArrangement::Completion> SimDisplayArrangement::completions() const {
    std::lock_guard lock(state_->mutex);
    return state_->completions;
}
size_t SimDisplayArrangement::applySettingsCalls() const {
    std::lock_guard lock(state_->mutex);
    return state_->applyCalls;
}
std::optional<VirtualDisplaySettings> SimDisplayArrangement::lastSettings() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastSettings;
}
size_t SimDisplayArrangement::liveVirtualDisplays() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<size_t>(std::count_if(state_->displays.begin(), state_->displays.end(),
                                             [](const SimDisplay& d) { return d.isVirtual; }));
}
size_t SimDisplayArrangement::createCalls() const {
    std::lock_guard lock(state_->mutex);
    return state_->createCalls;
}
std::optional<VirtualDisplayDescriptor> SimDisplayArrangement::lastDescriptor() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastDescriptor;
}

// Takes no lock itself: activeDisplays() locks the same mutex, which one thread can't lock twice.
std::optional<DisplayInfo> SimDisplayArrangement::mainDisplay() {
    const auto all = activeDisplays();
    for (const auto& d : all) {
        if (d.isMain) return d;
    }
    return std::nullopt;
}

std::vector<DisplayInfo> SimDisplayArrangement::activeDisplays() {
    std::lock_guard lock(state_->mutex);
    std::vector<DisplayInfo> out;
    for (const auto& d : state_->displays) {
        if (state_->active(d)) out.push_back({d.id, d.bounds, false});
    }
    // Chosen among the active displays, so an inactive one at the origin can't be main. The break
    // and the fallback to the first together give a non-empty list exactly one main display.
    bool found = false;
    for (auto& d : out) {
        if (d.bounds.x == 0 && d.bounds.y == 0) {
            d.isMain = true;
            found = true;
            break;
        }
    }
    if (!found && !out.empty()) out.front().isMain = true;
    return out;
}

// Unregistered or zero-width displays report no mode even if one is set; allModes() has no such
// check.
std::optional<DisplayMode> SimDisplayArrangement::currentMode(uint32_t id) {
    std::lock_guard lock(state_->mutex);
    const auto* d = state_->find(id);
    if (!d || !state_->active(*d)) return std::nullopt;
    return d->current;
}

// nullopt means the id is unknown; an empty list can mean that listing is switched off or that the
// display has no modes.
std::optional<std::vector<DisplayMode>> SimDisplayArrangement::allModes(uint32_t id, bool withLowResolutionDuplicates) {
    std::lock_guard lock(state_->mutex);
    const auto* d = state_->find(id);
    if (!d) return std::nullopt;
    std::vector<DisplayMode> out;
    if (!state_->modesListed) return out;
    for (const auto& m : d->modes) {
        if (!m.lowResolutionDuplicate || withLowResolutionDuplicates) out.push_back(m.mode);
    }
    return out;
}

// True for both sides: if 7 mirrors 3, the first test matches 7 and the second matches 3.
bool SimDisplayArrangement::isInMirrorSet(uint32_t id) {
    std::lock_guard lock(state_->mutex);
    for (const auto& d : state_->displays) {
        if ((d.id == id && d.mirrorOf != 0) || (d.id != id && d.mirrorOf == id)) return true;
    }
    return false;
}

uint32_t SimDisplayArrangement::mirrorsDisplay(uint32_t id) {
    std::lock_guard lock(state_->mutex);
    const auto* d = state_->find(id);
    return d ? d->mirrorOf : 0;
}

std::unique_ptr<DisplayConfiguration> SimDisplayArrangement::beginConfiguration() {
    std::lock_guard lock(state_->mutex);
    if (state_->beginFails) return nullptr;
    return std::make_unique<SimConfiguration>(state_);
}

bool SimDisplayArrangement::isAvailable() {
    std::lock_guard lock(state_->mutex);
    return state_->available;
}

std::optional<VirtualDisplayModeSpec> SimDisplayArrangement::makeMode(int width, int height, double refreshRate) {
    std::lock_guard lock(state_->mutex);
    if (state_->makeModeFails || width < 0 || height < 0) return std::nullopt;
    return VirtualDisplayModeSpec{width, height, refreshRate};
}

// Scripted failures come before the missing id. On a new arrangement with failCreations(2) and
// giveNoIDOnce(), two calls return null, the third gives a display with id 0 and the fourth the
// first real one, id 256.
std::unique_ptr<VirtualDisplay> SimDisplayArrangement::create(const VirtualDisplayDescriptor& descriptor) {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    ++s.createCalls;
    s.lastDescriptor = descriptor;
    if (s.failCreations > 0) {
        --s.failCreations;
        return nullptr;
    }
    if (s.noIDOnce) {
        s.noIDOnce = false;
        return std::make_unique<SimVirtualDisplay>(state_, 0);
    }
    uint32_t id = s.nextVirtualID++;
    SimDisplay d;
    d.id = id;
    d.isVirtual = true;
    d.registered = false;
    d.placed = false;
    d.registrationDelay = s.registrationDelay;
    s.displays.push_back(d);
    return std::make_unique<SimVirtualDisplay>(state_, id);
}

// Nothing really blocks: the clock moves by the display's delay on success and by the whole
// time-out on failure. A 2 s delay with a 5 s time-out returns true and moves it by 2; with a 1 s
// time-out it returns false and moves it by 1. The display needs a current mode, so
// applySettings() must come first.
bool SimDisplayArrangement::waitForRegistration(uint32_t id, double timeoutSeconds) {
    double wait = timeoutSeconds;
    bool registered = false;
    std::function<void()> during;
    {
        std::lock_guard lock(state_->mutex);
        // Taken out under the lock so that it runs once; the reset is explicit because a
        // moved-from std::function has an unspecified value.
        during = std::move(state_->duringWait);
        state_->duringWait = nullptr;
    }
    // Runs unlocked, since the work may call this class's locking methods, and before the lookup,
    // so what it changes, such as removing the display, decides the result.
    if (during) during();
    {
        std::lock_guard lock(state_->mutex);
        if (auto* d = state_->find(id); d && d->current && d->registrationDelay <= timeoutSeconds) {
            wait = d->registrationDelay;
            d->registered = true;
            registered = true;
        }
    }
    state_->advance(wait);
    return registered;
}

}  // namespace platform
