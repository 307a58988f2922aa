#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/DisplayPower.h"
#include "platform/InputSources.h"
#include "platform/ModifierState.h"
#include "platform/linux/x11/XConnection.h"

namespace platform::x11 {

// The keyboard's held modifiers from the server's XKB state (Shift, Control, Alt as option,
// Super as command, Lock as Caps Lock).
class X11ModifierState final : public ModifierState {
public:
    explicit X11ModifierState(std::unique_ptr<XConnection> connection) : connection_(std::move(connection)) {}
    uint64_t currentFlags() override;

private:
    std::mutex mutex_;
    std::unique_ptr<XConnection> connection_;
};

// Each change of the held modifiers as a flags-changed event, from XkbStateNotify on a
// connection and thread of its own. X has no globe key, so no key-down or key-up comes.
class X11ModifierEventMonitor final : public ModifierEventMonitor {
public:
    // Null without the display or its XKB extension; `reason` says which.
    static std::shared_ptr<X11ModifierEventMonitor> open(const std::string& displayName = {},
                                                         std::string* reason = nullptr);
    Subscription install(Handler handler) override;

private:
    explicit X11ModifierEventMonitor(std::string displayName) : displayName_(std::move(displayName)) {}
    std::string displayName_;
};

// One input source per XKB group: its name ("English (US)"), ASCII-capable when the key
// <AC01> types a Latin letter in that group. The identifier is the group's number.
class XkbInputSources final : public InputSources {
public:
    explicit XkbInputSources(std::unique_ptr<XConnection> connection) : connection_(std::move(connection)) {}
    std::vector<InputSourceDescription> enabledKeyboardSources() override;
    std::optional<std::string> currentSourceID() override;
    int select(const std::string& id) override;

private:
    std::mutex mutex_;
    std::unique_ptr<XConnection> connection_;
};

// The display sleeps while the screen saver is on or DPMS has it off; declaring activity
// resets the screen saver and forces DPMS on. X hands out no assertion to release.
class X11DisplayPower final : public DisplayPower {
public:
    explicit X11DisplayPower(std::unique_ptr<XConnection> connection) : connection_(std::move(connection)) {}
    bool isDisplayAsleep() override;
    Declaration declareUserActivity(const std::string& name) override;
    void releaseAssertion(uint32_t) override {}

private:
    std::mutex mutex_;
    std::unique_ptr<XConnection> connection_;
    uint32_t nextID_ = 1;
};

}  // namespace platform::x11
