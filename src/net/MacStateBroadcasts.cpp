/*
 * Reads the Mac's pointer, input source, volume and held modifiers and passes what changed to the
 * hub's send function. Each start call arms a repeating timer once. The first three ticks do
 * nothing until the hub is connected, then compare a reading with the remembered one and store the
 * new value just before sending it. Modifiers come from key events and a poll, which meet in one
 * function that compares whole flag words.
 */
#include "net/MacStateBroadcasts.h"

#include <cmath>

#include "core/log/LumaroGestureLog.h"

std::shared_ptr<MacStateBroadcasts> MacStateBroadcasts::make(Environment environment) {
    return std::shared_ptr<MacStateBroadcasts>(new MacStateBroadcasts(std::move(environment)));
}

MacStateBroadcasts::~MacStateBroadcasts() {
    for (auto* timer : {&cursorTimer_, &inputSourceTimer_, &volumeTimer_, &modifierPollTimer_}) {
        if (*timer) (*timer)->cancel();
    }
}

uint32_t MacStateBroadcasts::lastBroadcastModifierFlags() const { return lastBroadcastModifierFlags_; }

void MacStateBroadcasts::startCursorBroadcast() {
    if (cursorTimer_) return;
    std::weak_ptr<MacStateBroadcasts> weak = weak_from_this();
    // The closure holds a weak pointer because only the destructor cancels this timer; a strong
    // one would keep the object alive for good.
    cursorTimer_ = main().repeating(
        kCursorInterval,
        [weak] {
            if (auto self = weak.lock()) self->cursorTick();
        },
        0.0);
}

void MacStateBroadcasts::cursorTick() {
    if (!env_.isConnected()) return;
    const auto position = env_.cursorPosition ? env_.cursorPosition() : std::nullopt;
    if (!position) return;
    const auto [x, y] = *position;
    const double now = env_.clock.uptime();
    const auto last = remembered_.cursor();
    // A skipped tick leaves the remembered position alone, so slow drift adds up: from x 0.500, a
    // reading of 0.501 is skipped, and 0.503 is then 0.003 away and goes out.
    if (!(std::fabs(x - last.x) > kCursorStep || std::fabs(y - last.y) > kCursorStep ||
          now - last.sentAt > kCursorRefresh)) {
        return;
    }
    remembered_.setCursor({x, y, now});
    env_.sendToPeer(LumaroMessage::cursorPosition(CursorPosition{x, y}));
}

void MacStateBroadcasts::startInputSourceBroadcast() {
    if (inputSourceTimer_) return;
    std::weak_ptr<MacStateBroadcasts> weak = weak_from_this();
    inputSourceTimer_ = main().repeating(
        kInputSourceInterval,
        [weak] {
            if (auto self = weak.lock()) self->inputSourceTick();
        },
        0.0);
    inputSourceTick();
}

void MacStateBroadcasts::inputSourceTick() {
    // Returning before the remembered value is touched lets a switch made while disconnected still
    // count as a change on the first connected tick.
    if (!env_.isConnected()) return;
    const auto last = remembered_.isChinese();
    if (last && *last == env_.inputSources->currentInputSourceInfo().isChinese) return;
    // The second reading is the one sent, as the source may have moved on in between.
    const InputSourceInfo info = env_.inputSources->currentInputSourceInfo();
    remembered_.setIsChinese(info.isChinese);
    env_.sendToPeer(LumaroMessage::inputSource(info));
}

void MacStateBroadcasts::startVolumeBroadcast() {
    if (volumeTimer_) return;
    std::weak_ptr<MacStateBroadcasts> weak = weak_from_this();
    volumeTimer_ = main().repeating(
        kVolumeInterval,
        [weak] {
            if (auto self = weak.lock()) self->volumeTick();
        },
        0.0);
    // This first reading is the baseline volumeTick compares with; without one nothing is stored.
    if (const auto first = env_.volume->current()) {
        remembered_.setVolume(*first);
        env_.sendToPeer(LumaroMessage::volumeState(first->level, first->muted));
    }
}

void MacStateBroadcasts::volumeTick() {
    if (!env_.isConnected()) return;
    const auto now = env_.volume->current();
    if (!now) return;
    const auto last = remembered_.volume();
    // Written as "not below" so that a NaN difference counts as a change.
    const bool changed = !last || last->muted != now->muted || !(std::fabs(now->level - last->level) < kVolumeStep);
    if (!changed) return;
    // The second reading is both stored and sent, so the two agree. If it is missing, the old
    // value stays and the next tick compares again.
    const auto again = env_.volume->current();
    if (!again) return;
    remembered_.setVolume(*again);
    env_.sendToPeer(LumaroMessage::volumeState(again->level, again->muted));
}

void MacStateBroadcasts::startModifierBroadcast() {
    // The flag covers the time before the queued block runs, when the monitor is still empty;
    // without it a second call would queue another install and replace the poll timer.
    if (modifierMonitor_ || modifierMonitorScheduled_) return;
    modifierMonitorScheduled_ = true;
    std::weak_ptr<MacStateBroadcasts> weak = weak_from_this();
    main().async([weak] {
        auto self = weak.lock();
        if (!self || self->modifierMonitor_ || !self->env_.modifierEvents) return;
        platform::Queue* mainQueue = &self->main();
        self->modifierMonitor_ =
            self->env_.modifierEvents->install([weak, mainQueue](const platform::ModifierEvent& event) {
                // Events hop to the main queue before the weak pointer is locked, as the flag word
                // is used only there. The queue is held by raw pointer and must outlive the
                // monitor.
                mainQueue->async([weak, event] {
                    if (auto s = weak.lock()) s->onModifierEvent(event);
                });
            });
        if (self->modifierMonitor_) {
            LumaroGestureLog::write("修饰键广播：全局监视器已装（延迟到进程有窗口之后）");
        }
    });
    modifierPollTimer_ = main().repeating(
        kModifierPollInterval,
        [weak] {
            if (auto self = weak.lock()) self->modifierPollTick();
        },
        0.0);
}

void MacStateBroadcasts::modifierPollTick() {
    sendModifiersIfChanged(GestureTap::maskedModifiers(static_cast<uint32_t>(env_.modifiers->currentFlags())));
}

void MacStateBroadcasts::onModifierEvent(const platform::ModifierEvent& event) {
    using Type = platform::ModifierEvent::Type;
    if (event.type == Type::flagsChanged) {
        sendModifiersIfChanged(GestureTap::maskedModifiers(static_cast<uint32_t>(event.flags)));
        return;
    }
    // A globe key event tells of one key only, so it sets or clears that bit in the last word sent
    // and keeps the others: with shift held, shift stays set.
    if (event.keyCode != kGlobeKeyCode) return;
    uint32_t word = lastBroadcastModifierFlags_;
    if (event.type == Type::keyDown) {
        word |= GestureTap::globeFlag;
    } else {
        word &= ~GestureTap::globeFlag;
    }
    sendModifiersIfChanged(word);
}

void MacStateBroadcasts::sendModifiersIfChanged(uint32_t word) {
    // The poll and the monitor can both report one change; whichever comes second finds the word
    // equal and sends nothing.
    if (word == lastBroadcastModifierFlags_) return;
    lastBroadcastModifierFlags_ = word;
    env_.sendToPeer(LumaroMessage::modifierState(word));
}
