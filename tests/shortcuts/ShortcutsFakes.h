/*
 * Supplies the shortcuts tests with two recording fakes: one stands in for the runner and notes
 * each call as a line of text, the other keeps the shortcuts envelopes that are sent. Both lock a
 * mutex while they record, so several threads may call them at once.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/protocol/LumaroMessage.h"
#include "shortcuts/ShortcutActions.h"

// Records what the store asks of the runner and answers with fixed texts.
class RecordingRunner final : public ItemRunner {
public:
    std::string runItem(const ShortcutsCenterItem& item) override {
        std::lock_guard lock(mutex_);
        calls.push_back("run " + item.id);
        return runText;
    }
    std::string testRun(const ShortcutsCenterItem& item) override {
        std::lock_guard lock(mutex_);
        calls.push_back("test " + item.id + " " + item.script.value_or(""));
        return "tested";
    }
    std::string runSystem(const std::string& name) override {
        std::lock_guard lock(mutex_);
        calls.push_back("system " + name);
        return "system ran";
    }
    // Lines look like "run u1", "test t echo 1" or "system Morning". Tests read this without the
    // lock, so no call may be under way at that time.
    std::vector<std::string> calls;
    std::string runText;

private:
    std::mutex mutex_;
};

// The envelopes sent to the tablet, in order.
class SentEnvelopes {
public:
    // The returned function holds this object's address, so the object must stay in place and
    // outlive whoever keeps the function. Messages of other kinds are dropped and not counted.
    std::function<void(const LumaroMessage&)> sender() {
        return [this](const LumaroMessage& message) {
            std::lock_guard lock(mutex_);
            if (const auto* envelope = message.as<ShortcutsCenterEnvelope>()) sent_.push_back(*envelope);
        };
    }
    std::vector<ShortcutsCenterEnvelope> all() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Gives a default envelope when nothing was sent, so a comparison fails on its values instead
    // of reading an empty vector.
    ShortcutsCenterEnvelope last() const {
        std::lock_guard lock(mutex_);
        return sent_.empty() ? ShortcutsCenterEnvelope{} : sent_.back();
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return sent_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<ShortcutsCenterEnvelope> sent_;
};
