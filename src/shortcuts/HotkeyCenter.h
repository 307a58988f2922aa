#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/JsonRecords.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/GlobalHotkeys.h"
#include "shortcuts/ShortcutActions.h"

// A binding text ("⌥1", "⇧⌘K", "a") as a Mac key code and its modifier flags.
struct HotkeyBinding {
    uint16_t keyCode = 0;
    uint64_t modifiers = 0;
    bool operator==(const HotkeyBinding&) const = default;
};

// Any order of ⌘ ⌥ ⌃ ⇧, then one letter or digit of the ANSI layout; nothing otherwise.
std::optional<HotkeyBinding> parseBinding(std::string_view text);

// The items' hotkeys: the map rebuilt from the merged items, the chords held on the session
// keyboard, and the key-downs of both monitors matched against the map on the main queue. A
// matched item runs on a serial queue of its own, whose waits would otherwise stall the main
// queue's watchdog.
class HotkeyCenter final : public HotkeyMap, public std::enable_shared_from_this<HotkeyCenter> {
public:
    static constexpr uint64_t kModifierMask = 0x1E0000;
    static constexpr double kRepeatWindow = 0.35;
    static constexpr const char* kQueueLabel = "com.lumaro.mac.shortcuts.hotkey";

    struct Environment {
        const platform::Clock& clock;  // the repeat rule counts on its uptime
        platform::Executor& executor;
        std::shared_ptr<platform::GlobalHotkeys> global;   // null: only our own windows
        std::shared_ptr<platform::LocalKeyMonitor> local;  // null: none
        std::function<std::string(const ShortcutsCenterItem&)> runItem;
    };

    struct Entry {
        ShortcutsCenterItem item;
        HotkeyBinding binding;
    };

    static std::shared_ptr<HotkeyCenter> make(Environment environment);

    void rebuild(const std::vector<ShortcutsCenterItem>& items) override;
    size_t entryCount() const override;
    void installMonitors() override;

    // One key-down of either monitor; main queue.
    void handleKeyDown(const platform::HotkeyKeyDown& event);
    std::vector<Entry> entries() const;

private:
    explicit HotkeyCenter(Environment environment);
    void applyChords(const std::vector<Entry>& entries);

    Environment env_;
    platform::QueuePtr queue_;

    mutable std::mutex lock_;
    std::vector<Entry> map_;
    bool monitorsInstalled_ = false;

    // Main queue only.
    struct Fire {
        uint16_t keyCode;
        uint64_t modifiers;
        double at;
    };
    std::optional<Fire> lastFire_;
    platform::Subscription globalMonitor_;
    platform::Subscription localMonitor_;
};
