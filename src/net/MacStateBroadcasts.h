#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/protocol/LumaroMessage.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/ModifierState.h"
#include "seams/HubServices.h"
#include "seams/RememberedMacState.h"

// The four samplers that keep the tablet's picture of the Mac current without being asked:
// the pointer every 1/30 s, the input source and the volume every second, and the held
// modifiers from a session-wide key monitor plus a 0.5 s poll. Each sends through the hub's
// fan-out only when its value changed (the pointer also every 0.35 s at rest). Everything
// runs on the main queue; the remembered values are shared with the dispatcher.
class MacStateBroadcasts final : public StateBroadcastsSeam, public std::enable_shared_from_this<MacStateBroadcasts> {
public:
    static constexpr double kCursorInterval = 1.0 / 30.0;
    static constexpr double kCursorRefresh = 0.35;
    static constexpr float kCursorStep = 0.002f;
    static constexpr double kInputSourceInterval = 1.0;
    static constexpr double kVolumeInterval = 1.0;
    static constexpr float kVolumeStep = 0.002f;
    static constexpr double kModifierPollInterval = 0.5;
    static constexpr uint16_t kGlobeKeyCode = 255;

    struct Environment {
        platform::Clock& clock;
        platform::Executor& executor;
        // The hub's published state is `connected`.
        std::function<bool()> isConnected;
        std::function<void(const LumaroMessage&)> sendToPeer;
        // (x, y) fractions of the main display, or nothing.
        std::function<std::optional<std::pair<float, float>>()> cursorPosition;
        std::shared_ptr<SystemVolumeServiceSeam> volume;
        std::shared_ptr<InputSourceSwitcherSeam> inputSources;
        std::shared_ptr<platform::ModifierState> modifiers;
        std::shared_ptr<platform::ModifierEventMonitor> modifierEvents;  // may be null
    };

    static std::shared_ptr<MacStateBroadcasts> make(Environment environment);
    ~MacStateBroadcasts() override;

    void startCursorBroadcast() override;
    void startInputSourceBroadcast() override;
    void startVolumeBroadcast() override;
    void startModifierBroadcast() override;
    RememberedMacState& remembered() override { return remembered_; }

    uint32_t lastBroadcastModifierFlags() const;

private:
    explicit MacStateBroadcasts(Environment environment) : env_(std::move(environment)) {}

    platform::Queue& main() { return env_.executor.mainQueue(); }
    void cursorTick();
    void inputSourceTick();
    void volumeTick();
    void modifierPollTick();
    void onModifierEvent(const platform::ModifierEvent& event);
    void sendModifiersIfChanged(uint32_t word);

    Environment env_;
    RememberedMacState remembered_;

    // Main queue only.
    std::optional<platform::CancelToken> cursorTimer_;
    std::optional<platform::CancelToken> inputSourceTimer_;
    std::optional<platform::CancelToken> volumeTimer_;
    std::optional<platform::CancelToken> modifierPollTimer_;
    bool modifierMonitorScheduled_ = false;
    platform::Subscription modifierMonitor_;
    uint32_t lastBroadcastModifierFlags_ = 0;
};
