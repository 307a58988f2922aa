/*
 * Turns key transitions into posted key events on one serial queue, so the fields need no lock.
 * handle, releaseAll and the sweep only enqueue; handleOnQueue then takes a key through the
 * breaker, the Caps Lock branch, the trust check, the heal and the code table before posting it.
 * flags_ and heldKeys_ record what is pressed here, and the repeats, the heal and
 * releaseAllOnQueue work from them. A one-second tick on the same queue runs the heal and the
 * heartbeat while no key arrives. Queued blocks hold weak pointers, so the controller must be
 * owned by a shared_ptr, as make sees to.
 */
#include "input/system/KeyboardController.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include "core/log/LumaroGestureLog.h"
#include "platform/NumberText.h"
#include "platform/PointerEvents.h"

namespace {

constexpr double kTripWindow = 1.0;
// Key-downs and key-ups both count towards this, so 20 full key presses within one window reach
// it. Repeats made here do not count, because they bypass handleOnQueue.
constexpr int kTripThreshold = 40;
constexpr double kTripCooldown = 2.0;
// Limits the heal to these four bits; other bits in the system's flags can never look like a stuck
// modifier.
constexpr uint64_t kModifierMask = 0x1E0000;
// The heal waits for this time and for kStuckHealKeys as well, so a short lag between our posts
// and the system's state is not taken for a stuck key.
constexpr double kStuckHealAfter = 1.5;
constexpr int kStuckHealKeys = 2;
// Upper bound for one held key's repeat, in case its key-up never arrives.
constexpr double kRepeatValveSeconds = 10.0;
constexpr double kHeartbeatWindow = 20.0;
constexpr double kSilentHeartbeatEvery = 60.0;
constexpr double kSilenceNote = 60.0;
constexpr size_t kStatsCap = 400;
constexpr uint16_t kCapsLock = 0x39;
constexpr uint16_t kEscapeKeyCode = 53;
// Command, option, control, shift: the order the heal and the sweep let go of them in.
constexpr std::array<uint16_t, 4> kModifierKeyCodes{55, 58, 59, 56};
constexpr const char* kMasked = "••";

// A run of consecutive HID usages: codes[i] belongs to usage first + i.
struct TableRange {
    uint16_t first;
    std::vector<uint16_t> codes;
};

// Built once, on first use, and read-only afterwards. For the run starting at 0x04 the usages
// 0x04, 0x05 and 0x06 give the codes 0, 11 and 8. Usages between the runs, such as 0x32, have no
// entry and count as unmapped.
const std::map<uint16_t, uint16_t>& table() {
    static const std::map<uint16_t, uint16_t> map = [] {
        const std::vector<TableRange> ranges = {
            {0x04, {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6}},
            {0x1E, {18, 19, 20, 21, 23, 22, 26, 28, 25, 29}},
            {0x28, {36, 53, 51, 48, 49}},
            {0x2D, {27, 24, 33, 30, 42}},
            {0x33, {41, 39, 50, 43, 47, 44}},
            {0x39, {57}},
            {0x3A, {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111}},
            {0x4A, {115, 116, 117, 119, 121, 124, 123, 125, 126}},
            {0x53, {71, 75, 67, 78, 69, 76, 83, 84, 85, 86, 87, 88, 89, 91, 92, 82, 65}},
            {0x67, {81}},
            {0x68, {105, 107, 113, 106, 64, 79, 80, 90}},
            {0xE0, {59, 56, 58, 55, 62, 60, 61, 54}},
        };
        std::map<uint16_t, uint16_t> out;
        for (const auto& range : ranges) {
            for (size_t i = 0; i < range.codes.size(); ++i) {
                // emplace keeps the first entry when runs overlap, so a later run cannot replace
                // an earlier mapping.
                out.emplace(static_cast<uint16_t>(range.first + i), range.codes[i]);
            }
        }
        return out;
    }();
    return map;
}

// A 16-bit value takes at most four hex digits and the terminator, so eight bytes are enough.
std::string hex(uint16_t value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(value));
    return buffer;
}

// "0x4" for a key that types nothing, else the mask: typed text never reaches the log.
std::string traceHid(uint16_t usage) { return KeyboardController::isNamedInTrace(usage) ? "0x" + hex(usage) : kMasked; }

// The posted code identifies a key as surely as its HID usage does, so it is masked by the same
// test.
std::string traceCg(uint16_t usage) {
    if (!KeyboardController::isNamedInTrace(usage)) return kMasked;
    const auto code = KeyboardController::hidToCG(usage);
    return code ? std::to_string(*code) : "?";
}

// Drops the oldest values once the cap is passed: the 401st push removes one from the front,
// leaving the latest 400.
void appendCapped(std::vector<double>& list, double value) {
    list.push_back(value);
    if (list.size() > kStatsCap) list.erase(list.begin(), list.end() - kStatsCap);
}

}  // namespace

std::optional<uint16_t> KeyboardController::hidToCG(uint16_t hidUsage) {
    const auto& map = table();
    const auto it = map.find(hidUsage);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

size_t KeyboardController::hidToCGCount() { return table().size(); }

// Left and right variants share one bit. Zero means "not a modifier", and handleOnQueue uses it as
// that test.
uint64_t KeyboardController::modifierFlag(uint16_t hidUsage) {
    switch (hidUsage) {
        case 0xE0:
        case 0xE4:
            return platform::ModifierFlag::control;
        case 0xE1:
        case 0xE5:
            return platform::ModifierFlag::shift;
        case 0xE2:
        case 0xE6:
            return platform::ModifierFlag::option;
        case 0xE3:
        case 0xE7:
            return platform::ModifierFlag::command;
        default:
            return 0;
    }
}

std::string KeyboardController::flagsDescription(uint64_t flags) {
    std::string out;
    if (flags & platform::ModifierFlag::command) out += "⌘";
    if (flags & platform::ModifierFlag::option) out += "⌥";
    if (flags & platform::ModifierFlag::control) out += "⌃";
    if (flags & platform::ModifierFlag::shift) out += "⇧";
    return out;
}

// Modifiers, Escape and the function keys fire once per press. Caps Lock is not ruled out here
// because handleOnQueue returns before it asks.
bool KeyboardController::isRepeatable(uint16_t hidUsage) {
    if (hidUsage >= 0xE0 && hidUsage <= 0xE7) return false;
    if (hidUsage == 0x29) return false;
    if (hidUsage >= 0x3A && hidUsage <= 0x45) return false;
    if (hidUsage >= 0x68 && hidUsage <= 0x6F) return false;
    return true;
}

// Keys left out, such as the space bar at 0x2C and the keypad, show up masked in the trace.
bool KeyboardController::isNamedInTrace(uint16_t hidUsage) {
    if (hidUsage >= 0xE0 && hidUsage <= 0xE7) return true;  // modifiers
    switch (hidUsage) {
        case 0x28:
        case 0x29:
        case 0x2A:
        case 0x2B:
        case 0x39:  // Return, Escape, Backspace, Tab, Caps Lock
            return true;
        default:
            break;
    }
    if (hidUsage >= 0x3A && hidUsage <= 0x45) return true;  // F1 to F12
    if (hidUsage >= 0x68 && hidUsage <= 0x6F) return true;  // F13 to F20
    if (hidUsage >= 0x4A && hidUsage <= 0x52) return true;  // navigation and arrows
    return false;
}

// 15 ticks give 0.25 s; 120 ticks would give 2 s and are cut to 1 s. A missing preference gives
// 0.5 s.
double KeyboardController::initialRepeatDelayFrom(std::optional<double> ticks) {
    if (!ticks) return 0.5;
    return std::clamp(*ticks / 60.0, 0.2, 1.0);
}

// 3 ticks give 0.05 s; 1 tick would give about 0.017 s and is raised to 0.025 s, which limits how
// fast repeats can be posted.
double KeyboardController::repeatIntervalFrom(std::optional<double> ticks) {
    if (!ticks) return 0.05;
    return std::clamp(*ticks / 60.0, 0.025, 0.12);
}

// Takes its own copy to sort and picks a real sample without interpolating. The index is
// truncated: for ten values and p = 0.95 it is 0.95 * 9 = 8.55, so index 8, the second largest. An
// empty list gives 0.
double KeyboardController::percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto last = static_cast<long>(values.size()) - 1;
    const long index = std::clamp(static_cast<long>(p * static_cast<double>(last)), 0L, last);
    return values[static_cast<size_t>(index)];
}

std::shared_ptr<KeyboardController> KeyboardController::make(Environment environment) {
    std::shared_ptr<KeyboardController> controller(new KeyboardController(std::move(environment)));
    std::weak_ptr<KeyboardController> weak = controller;
    // The first tick is queued here and not in the constructor, because weak_from_this yields
    // nothing until a shared_ptr owns the object.
    controller->queue_->async([weak] {
        if (auto self = weak.lock()) self->scheduleHygieneTickOnQueue();
    });
    return controller;
}

KeyboardController::KeyboardController(Environment environment)
    : env_(std::move(environment)),
      queue_(env_.executor.makeSerialQueue("com.lumaro.keyboard", platform::Priority::userInteractive)) {
    std::optional<double> initial = globalDefault("InitialKeyRepeat");
    std::optional<double> interval = globalDefault("KeyRepeat");
    // Each value falls back by itself: a preference that is set wins, then the system's rate, then
    // the default inside the two conversion functions.
    if (!initial || !interval) {
        if (const auto system = env_.sink.systemRepeatRate()) {
            if (!initial) initial = system->initialDelayTicks;
            if (!interval) interval = system->intervalTicks;
        }
    }
    initialRepeatDelay_ = initialRepeatDelayFrom(initial);
    repeatInterval_ = repeatIntervalFrom(interval);
}

KeyboardController::~KeyboardController() {
    // A block already on its way holds only a weak pointer, so it finds no controller and does
    // nothing.
    hygieneTick_.cancel();
    for (auto& [usage, token] : repeatTimers_) token.cancel();
}

std::optional<double> KeyboardController::globalDefault(const std::string& key) const {
    const auto value = env_.preferences.object(key);
    // A preference stored as something other than a number is treated as missing.
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// Returns at once. The serial queue keeps transitions in the order of the calls, which the pairing
// of downs and ups relies on.
void KeyboardController::handle(uint16_t hidUsage, bool isKeyDown) {
    std::weak_ptr<KeyboardController> weak = weak_from_this();
    queue_->async([weak, hidUsage, isKeyDown] {
        if (auto self = weak.lock()) self->handleOnQueue(hidUsage, isKeyDown);
    });
}

void KeyboardController::releaseAll() {
    std::weak_ptr<KeyboardController> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->releaseAllOnQueue();
    });
}

void KeyboardController::sweepModifiersAfterShortcut() {
    std::weak_ptr<KeyboardController> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->sweepOnQueue();
    });
}

void KeyboardController::postKey(uint16_t cgKey, bool down, uint64_t flags) {
    // The flags are given outright with each event, so what the system thinks is held does not
    // decide what we send.
    env_.sink.post({cgKey, down, flags, platform::EventSourceKind::none});
}

void KeyboardController::trace(const std::string& text) {
    if (env_.keyTrace) LumaroGestureLog::write(text, true);
}

// The steps are ordered: arrivals are counted before anything can reject the key, the breaker
// comes before any posting, and the heal comes before this key changes flags_.
void KeyboardController::handleOnQueue(uint16_t hidUsage, bool isKeyDown) {
    const double now = env_.clock.uptime();
    // Each return path calls this, so rejected keys are timed too and can also trigger the
    // heartbeat.
    const auto finish = [&] {
        appendCapped(handleDurationsMs_, (env_.clock.uptime() - now) * 1000.0);
        reportHeartbeatIfNeeded();
    };

    // 1. A long silence before this key says keys stopped arriving, not that they were lost here.
    if (lastKeyArrivalAt_ > 0 && now - lastKeyArrivalAt_ > kSilenceNote) {
        LumaroGestureLog::write("⌨️ 键盘：静默 " +
                                std::to_string(static_cast<long long>(now - lastKeyArrivalAt_)) + " 秒后" +
                                "重新收到按键（⇒ 那段是「键没到 Mac」，不是「到了被吞」）");
    }

    // 2. Arrival bookkeeping.
    if (isKeyDown) {
        if (lastKeyDownArrivalAt_ > 0) {
            const double gap = (now - lastKeyDownArrivalAt_) * 1000.0;
            // Gaps of two seconds or more are pauses, not typing rhythm, and are left out. Once
            // 400 gaps are stored new ones are ignored until the next heartbeat clears the list.
            if (gap < 2000.0 && keyDownGapsMs_.size() < kStatsCap) keyDownGapsMs_.push_back(gap);
        }
        lastKeyDownArrivalAt_ = now;
        // Counted before the heal further down, so the current key already helps to satisfy
        // kStuckHealKeys.
        if (modifierFlag(hidUsage) == 0 && stuckSince_ > 0) ++normalKeysSinceStuck_;
    }
    lastKeyArrivalAt_ = now;
    // Counts arrivals, including keys that the breaker or the trust check drops below.
    ++keysSinceHeartbeat_;

    // 3. Key trace.
    std::string seq;
    if (env_.keyTrace) {
        ++keyTraceSeq_;
        seq = "[KeyTrace] #" + std::to_string(keyTraceSeq_);
        const double t = env_.clock.uptime();
        const double gap = lastKeyEventUptime_ > 0 ? t - lastKeyEventUptime_ : 0;
        lastKeyEventUptime_ = t;
        std::string line = seq + " " + (isKeyDown ? "DOWN" : "UP  ") + " hid=" + traceHid(hidUsage) +
                           " cg=" + traceCg(hidUsage) + " flags=[" + flagsDescription(flags_) + "]" +
                           " gap=" + platform::fixedText(gap, 3) + "s";
        // Works only because the key is inserted into heldKeys_ later, in the posting step.
        if (isKeyDown && heldKeys_.count(hidUsage) != 0) line += "  ⚠️重复keydown(上次未抬起)";
        trace(line);
    }

    // 4. Circuit breaker, in fixed windows.
    const double t = env_.clock.uptime();
    if (tripped_) {
        // Keys during the cooldown are dropped and not counted. After a trip at 100.0 a key at
        // 101.9 is dropped, while one at 102.0 closes the breaker, opens a new window and is
        // handled as its first event.
        if (t - trippedAt_ < kTripCooldown) {
            releaseAllOnQueue();
            finish();
            return;
        }
        tripped_ = false;
        eventCount_ = 0;
        windowStart_ = t;
    }
    // A window starts with the first event after the old one ran out, so counts do not carry over:
    // 39 events just before the change and 39 just after do not trip the breaker.
    if (t - windowStart_ >= kTripWindow) {
        windowStart_ = t;
        eventCount_ = 0;
    }
    ++eventCount_;
    if (eventCount_ >= kTripThreshold) {
        tripped_ = true;
        trippedAt_ = t;
        eventCount_ = 0;
        // Held keys must be let go here, because their own key-ups may fall into the cooldown and
        // be dropped. The event that trips the breaker is not posted either.
        releaseAllOnQueue();
        LumaroGestureLog::write(std::string("⌨️ 键盘：⚠️ 熔断触发（") +
                                platform::fixedText(kTripWindow, 1) + "s 内 " + std::to_string(kTripThreshold) +
                                "+ 次）" + "⇒ 已停止注入并释放所有按住的键，冷却 " +
                                platform::fixedText(kTripCooldown, 1) + "s");
        finish();
        return;
    }

    // 5. Caps Lock switches the input source and types nothing; it needs no trust.
    if (hidUsage == kCapsLock) {
        // Only the key-down switches; acting on the key-up as well would switch straight back. The
        // key never enters heldKeys_, so releaseAllOnQueue has nothing to post for it.
        if (isKeyDown) {
            trace(seq + " → CapsLock/TIS 切换（走主线程）");
            if (env_.toggleInputSource) env_.executor.mainQueue().async(env_.toggleInputSource);
        }
        finish();
        return;
    }

    // 6. Trust.
    if (!env_.isTrusted || !env_.isTrusted()) {
        // A callback that was not supplied counts as no trust, so nothing is posted.
        finish();
        return;
    }
    healStuckModifiersOnQueue();

    // 7. The table.
    const auto code = hidToCG(hidUsage);
    if (!code) {
        if (env_.debugLogging) {
            std::printf("[Lumaro] keyEvent 未映射 hid=0x%X\n", static_cast<unsigned>(hidUsage));
            std::fflush(stdout);
        }
        finish();
        return;
    }

    // 8. Post, with our own flags.
    const uint64_t bit = modifierFlag(hidUsage);
    // The flags change before the post, so a modifier's key-down already carries its own bit and
    // its key-up no longer does.
    if (bit != 0) {
        if (isKeyDown) {
            flags_ |= bit;
        } else {
            flags_ &= ~bit;
        }
    }
    if (isKeyDown) {
        heldKeys_.insert(hidUsage);
        // The guard is asked only for Escape, as the earlier tests cut the expression short. A
        // consumed Escape starts no repeat, since isRepeatable refuses it.
        const bool consumed = *code == kEscapeKeyCode && env_.handleEscape && env_.handleEscape();
        if (!consumed) {
            if (env_.noteRemoteInput) env_.noteRemoteInput();
            postKey(*code, true, flags_);
            lastInjectionAt_ = env_.clock.uptime();
        }
        if (isRepeatable(hidUsage)) {
            startRepeat(hidUsage, *code);
        } else {
            trace(seq + " → 不重复键，未起重复定时器");
        }
    } else {
        // Has to be read before stopRepeat removes the timer entry.
        const bool wasRepeating = repeatTimers_.count(hidUsage) != 0;
        heldKeys_.erase(hidUsage);
        stopRepeat(hidUsage);
        postKey(*code, false, flags_);
        if (wasRepeating) trace(seq + " → 停重复 hid=" + traceHid(hidUsage));
    }
    finish();
}

void KeyboardController::healStuckModifiersOnQueue() {
    // Bits the system reports as down and we do not: with Shift and Command down there and only
    // Shift here, Command is left as stuck.
    const uint64_t stuck = (env_.systemModifiers.currentFlags() & ~flags_) & kModifierMask;
    const double now = env_.clock.uptime();
    if (stuck == 0) {
        stuckModifiers_ = 0;
        stuckSince_ = 0;
        normalKeysSinceStuck_ = 0;
        return;
    }
    // A first sighting, or a different set of bits, starts the wait again, so only an unchanged
    // state gets healed.
    if (stuck != stuckModifiers_) {
        stuckModifiers_ = stuck;
        stuckSince_ = now;
        normalKeysSinceStuck_ = 0;
        return;
    }
    // Seen at 10.0 with normal key-downs at 10.4 and 11.0, the state is healed by the first check
    // from 11.5 on. With only one such key-down it stays, however long it lasts.
    if (now - stuckSince_ < kStuckHealAfter || normalKeysSinceStuck_ < kStuckHealKeys) return;
    // Lets go of all four, not just the stuck ones. flags_ stays as it is, so a modifier still
    // held on the tablet goes along with later keys.
    for (const uint16_t key : kModifierKeyCodes) postKey(key, false, 0);
    LumaroGestureLog::write("⌨️ 键盘：" + std::string("系统修饰键卡住（") + flagsDescription(stuck) +
                            "）但我们这边没按" + " ⇒ 已补发四颗修饰键的 keyUp");
    stuckModifiers_ = 0;
    stuckSince_ = 0;
    normalKeysSinceStuck_ = 0;
}

void KeyboardController::releaseAllOnQueue() {
    // Comes before the empty check, so timers are stopped in any case. During a cooldown this runs
    // for each dropped key, and after the first pass the check below keeps it from posting again.
    stopAllRepeats();
    if (heldKeys_.empty()) return;
    env_.sink.releasingAll();
    if (env_.keyTrace) {
        std::string list;
        for (const uint16_t usage : heldKeys_) {  // a std::set: ascending
            if (!list.empty()) list += ",";
            list += traceHid(usage);
        }
        trace("[KeyTrace] releaseAll 释放 " + std::to_string(heldKeys_.size()) + " 键 [" + list + "]");
    }
    // Ascending usages put the modifiers, from 0xE0 up, last. With 0x06 and Command (0xE3) held,
    // 0x06 goes up still carrying Command, and then Command goes up with no flags.
    for (const uint16_t usage : heldKeys_) {
        const auto code = hidToCG(usage);
        if (!code) continue;
        flags_ &= ~modifierFlag(usage);
        postKey(*code, false, flags_);
    }
    heldKeys_.clear();
    flags_ = 0;
}

void KeyboardController::sweepOnQueue() {
    // Posted whether or not a modifier looks held, since a shortcut made elsewhere leaves no trace
    // in flags_ or heldKeys_; neither of them is changed here.
    for (const uint16_t key : kModifierKeyCodes) postKey(key, false, 0);
    if (stuckModifiers_ != 0 || stuckSince_ > 0) {
        LumaroGestureLog::write("⌨️ 键盘：合成快捷键之后清扫修饰位" + std::string("（原掩码 ") +
                                flagsDescription(stuckModifiers_) + "）");
    }
    // Forgetting the stuck state makes the heal start a fresh wait and not release the same
    // modifiers a second time.
    stuckModifiers_ = 0;
    stuckSince_ = 0;
    normalKeysSinceStuck_ = 0;
}

void KeyboardController::startRepeat(uint16_t hidUsage, uint16_t cgKey) {
    // A second key-down without a key-up replaces the running timer; otherwise the old one would
    // go on with no token left to cancel it.
    stopRepeat(hidUsage);
    repeatStartedAt_[hidUsage] = env_.clock.uptime();
    repeatTick_[hidUsage] = 0;
    trace("[KeyTrace] repeat START hid=" + traceHid(hidUsage) +
          " delay=" + platform::fixedText(initialRepeatDelay_, 3) + "s " +
          "interval=" + platform::fixedText(repeatInterval_, 3) + "s");
    std::weak_ptr<KeyboardController> weak = weak_from_this();
    repeatTimers_[hidUsage] = queue_->repeating(
        repeatInterval_,
        [weak, hidUsage, cgKey] {
            if (auto self = weak.lock()) self->repeatFired(hidUsage, cgKey);
        },
        initialRepeatDelay_);
}

void KeyboardController::repeatFired(uint16_t hidUsage, uint16_t cgKey) {
    const double now = env_.clock.uptime();
    const auto started = repeatStartedAt_.find(hidUsage);
    // Only the repeat ends here. The key stays in heldKeys_, so a late key-up or releaseAllOnQueue
    // still posts its release.
    if (started != repeatStartedAt_.end() && now - started->second > kRepeatValveSeconds) {
        trace("[KeyTrace] repeat ⚠️安全阀超时停 hid=" + traceHid(hidUsage) + " 已持续 " +
              platform::fixedText(now - started->second, 1) + "s");
        // This erases the entry that started points to, so the trace line comes first and the
        // method returns right after.
        stopRepeat(hidUsage);
        return;
    }
    if (env_.noteRemoteInput) env_.noteRemoteInput();
    // Uses the flags of this moment, so a modifier pressed or let go during the repeat affects the
    // following ticks.
    postKey(cgKey, true, flags_);
    lastInjectionAt_ = env_.clock.uptime();
    if (env_.keyTrace) {
        const int n = ++repeatTick_[hidUsage];
        const double elapsed = started != repeatStartedAt_.end() ? env_.clock.uptime() - started->second : 0;
        trace("[KeyTrace] repeat tick hid=" + traceHid(hidUsage) + " n=" + std::to_string(n) +
              " elapsed=" + platform::fixedText(elapsed, 2) + "s " + "flags=[" + flagsDescription(flags_) + "]");
    }
}

// Harmless for a key without a timer, so callers need not check first.
void KeyboardController::stopRepeat(uint16_t hidUsage) {
    const auto it = repeatTimers_.find(hidUsage);
    if (it != repeatTimers_.end()) {
        it->second.cancel();
        repeatTimers_.erase(it);
    }
    repeatStartedAt_.erase(hidUsage);
    repeatTick_.erase(hidUsage);
}

void KeyboardController::stopAllRepeats() {
    for (auto& [usage, token] : repeatTimers_) token.cancel();
    repeatTimers_.clear();
    repeatStartedAt_.clear();
    repeatTick_.clear();
}

void KeyboardController::scheduleHygieneTickOnQueue() {
    std::weak_ptr<KeyboardController> weak = weak_from_this();
    // One-shot and re-armed from its own block, so ticks cannot pile up; the chain ends when the
    // controller is gone.
    hygieneTick_ = queue_->asyncAfter(1.0, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->healStuckModifiersOnQueue();
        self->reportHeartbeatIfNeeded();
        self->scheduleHygieneTickOnQueue();
    });
}

void KeyboardController::reportHeartbeatIfNeeded() {
    const double now = env_.clock.uptime();
    // The first call only starts the window, so the first report comes no earlier than 20 s later.
    if (lastHeartbeatAt_ == 0) lastHeartbeatAt_ = now;
    if (now - lastHeartbeatAt_ < kHeartbeatWindow) return;
    const int n = keysSinceHeartbeat_;
    lastHeartbeatAt_ = now;
    keysSinceHeartbeat_ = 0;
    // An idle keyboard reports at most once in 60 s. An open breaker or a stuck modifier keeps the
    // 20 s rhythm even without keys.
    if (n == 0 && !tripped_ && stuckModifiers_ == 0) {
        if (now - lastSilentHeartbeatAt_ < kSilentHeartbeatEvery) return;
        lastSilentHeartbeatAt_ = now;
    }
    const uint64_t system = env_.systemModifiers.currentFlags();
    std::string line = "⌨️ 键盘心跳：20s 收到 " + std::to_string(n) + " 键";
    line += "｜本地 flags=[" + flagsDescription(flags_) + "]";
    line += "｜系统 flags=[" + flagsDescription(system) + "]";
    line += std::string("｜熔断=") + (tripped_ ? "是" : "否");
    line += "｜距上次注入 " +
            (lastInjectionAt_ > 0 ? platform::fixedText(now - lastInjectionAt_, 1) : std::string("—")) + "s";
    // With fewer than three samples the percentiles would say nothing, so that part is left out.
    if (keyDownGapsMs_.size() >= 3) {
        // Gaps under 4 ms are counted as clustered: keys that came in a burst and not at typing
        // pace.
        const auto clustered =
            std::count_if(keyDownGapsMs_.begin(), keyDownGapsMs_.end(), [](double g) { return g < 4.0; });
        line += "｜按键节奏 p50 " + platform::fixedText(percentile(keyDownGapsMs_, 0.5), 0) + " / p95 " +
                platform::fixedText(percentile(keyDownGapsMs_, 0.95), 0) + " / max " +
                platform::fixedText(*std::max_element(keyDownGapsMs_.begin(), keyDownGapsMs_.end()), 0) + " ms、成簇 " +
                std::to_string(clustered) + "/" + std::to_string(keyDownGapsMs_.size());
    }
    const std::vector<double> rtts = env_.takePingRTTMillis ? env_.takePingRTTMillis() : std::vector<double>{};
    if (rtts.size() >= 3) {
        line += "｜链路 RTT p50 " + platform::fixedText(percentile(rtts, 0.5), 0) + " / p95 " +
                platform::fixedText(percentile(rtts, 0.95), 0) + " / max " +
                platform::fixedText(*std::max_element(rtts.begin(), rtts.end()), 0) + " ms（" +
                std::to_string(rtts.size()) + " 次）";
    }
    if (handleDurationsMs_.size() >= 3) {
        line += "｜注入耗时 p50 " + platform::fixedText(percentile(handleDurationsMs_, 0.5), 1) + " / p95 " +
                platform::fixedText(percentile(handleDurationsMs_, 0.95), 1) + " / max " +
                platform::fixedText(*std::max_element(handleDurationsMs_.begin(), handleDurationsMs_.end()), 1) + " ms";
    }
    if (n == 0) {
        line += "｜⚠️ 没有键到达 Mac（iPad 没发 / 键盘没报键）";
        if (lastKeyArrivalAt_ > 0) {
            line += "；距上次收到键 " + std::to_string(static_cast<long long>(now - lastKeyArrivalAt_)) + "s";
        } else {
            line += "；本次启动以来一个键都没收到";
        }
    }
    if (stuckModifiers_ != 0) line += "｜⚠️ 正观察到「系统按着而我们没按」的修饰位";
    LumaroGestureLog::write(line);
    // Each report covers its own window only. lastKeyDownArrivalAt_ is kept, so a gap that spans
    // two windows is still measured.
    keyDownGapsMs_.clear();
    handleDurationsMs_.clear();
}
