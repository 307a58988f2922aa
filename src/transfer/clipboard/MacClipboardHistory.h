#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Pasteboard.h"
#include "seams/HubTransferSeams.h"

// The Mac's recent copied texts, for the tablet to list and paste back. A poll on the utility
// queue looks at the pasteboard's change count every 0.5 s (2 s at most while reads are slow)
// and keeps the newest 12 distinct texts; content the copying program marked as a password or
// transient is skipped. Nothing is kept across launches, and no text is ever logged.
class MacClipboardHistory final : public MacClipboardHistorySeam,
                                  public std::enable_shared_from_this<MacClipboardHistory> {
public:
    struct Environment {
        const platform::Clock& clock;
        platform::Executor& executor;
        std::shared_ptr<platform::GeneralPasteboard> pasteboard;
        // Sends the paste shortcut to the program in front; on the main queue.
        std::function<void()> paste{};
    };

    static constexpr size_t limit = 12;
    static constexpr size_t maxStoredCharacters = 2000;
    static constexpr size_t previewCharacters = 120;
    static constexpr double normalInterval = 0.5;
    static constexpr double slowestInterval = 2.0;
    static constexpr double slowReadSeconds = 0.4;

    // The pasteboard types that mark content as not to be remembered.
    static const std::vector<std::string>& privacyMarkerTypes();

    static std::shared_ptr<MacClipboardHistory> make(Environment environment);

    void start() override;
    std::vector<std::string> previewItems() override;
    void pasteItem(int index) override;

    // The stored texts, newest first.
    std::vector<std::string> storedTexts();
    double currentInterval() const { return currentInterval_; }

private:
    explicit MacClipboardHistory(Environment environment) : environment_(std::move(environment)) {}
    void scheduleNextPoll(double seconds);
    void pollOnce();
    void poll();

    Environment environment_;
    std::mutex stateLock_;
    int64_t lastChangeCount_ = -1;
    std::vector<std::string> stored_;
    bool polling_ = false;
    // Only the polling chain, one poll after another, touches it.
    double currentInterval_ = normalInterval;
};
