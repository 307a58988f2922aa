#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/InputSources.h"

namespace platform {

// Input sources that a test lists. A selection becomes current after `reads` further reads of
// the current identifier (0: at once), or never when the test says the system ignores it.
class ScriptedInputSources final : public InputSources {
public:
    std::vector<InputSourceDescription> enabledKeyboardSources() override {
        std::lock_guard lock(mutex_);
        return sources_;
    }
    std::optional<std::string> currentSourceID() override {
        std::lock_guard lock(mutex_);
        if (pending_) {
            if (pendingReads_ == 0) {
                current_ = *pending_;
                pending_.reset();
            } else {
                --pendingReads_;
            }
        }
        ++currentReads_;
        return current_;
    }
    int select(const std::string& id) override {
        std::lock_guard lock(mutex_);
        selections_.push_back(id);
        if (!ignoresSelection_) {
            pending_ = id;
            pendingReads_ = selectionDelayReads_;
        }
        return selectStatus_;
    }

    void setSources(std::vector<InputSourceDescription> sources) {
        std::lock_guard lock(mutex_);
        sources_ = std::move(sources);
    }
    void setCurrent(std::optional<std::string> id) {
        std::lock_guard lock(mutex_);
        current_ = std::move(id);
        pending_.reset();
    }
    // Makes a pending change (from `select` or from outside) take effect after `reads` reads.
    void changeLater(const std::string& id, int reads) {
        std::lock_guard lock(mutex_);
        pending_ = id;
        pendingReads_ = reads;
    }
    void setSelectionDelayReads(int reads) { selectionDelayReads_ = reads; }
    void setIgnoresSelection(bool ignores) { ignoresSelection_ = ignores; }
    void setSelectStatus(int status) { selectStatus_ = status; }
    std::vector<std::string> selections() const {
        std::lock_guard lock(mutex_);
        return selections_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<InputSourceDescription> sources_;
    std::optional<std::string> current_;
    std::optional<std::string> pending_;
    int pendingReads_ = 0;
    int selectionDelayReads_ = 0;
    int currentReads_ = 0;
    bool ignoresSelection_ = false;
    int selectStatus_ = 0;
    std::vector<std::string> selections_;
};

}  // namespace platform
