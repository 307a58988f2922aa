#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/system/SystemVolume.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/KeyEvents.h"
#include "platform/Workspace.h"
#include "seams/HubInputSeams.h"

// The tablet's whole actions: Spotlight and screenshot shortcuts, show desktop, the screen
// lock, volume up and mute, key combinations, and the volume-down hold, which steps the volume
// on "com.lumaro.volumehold" until it is let go, reaches zero or runs for 6 s.
class SystemShortcutController final : public SystemShortcutControllerSeam,
                                       public std::enable_shared_from_this<SystemShortcutController> {
public:
    struct Environment {
        const platform::Clock& clock;
        platform::Executor& executor;
        platform::KeyEventSink& keys;
        platform::Workspace& workspace;
        std::shared_ptr<SystemVolumeService> volume;
        platform::ProcessRunner& processes;
        // The cached accessibility check.
        std::function<bool()> isTrustedCached;
        // The keyboard's modifier sweep after a shortcut (it runs on the keyboard's queue).
        std::function<void()> sweepModifiers;
        // Never hidden by show desktop.
        std::string ownBundleID = "com.lumaro.mac";
    };

    static constexpr float volumeStep = 0.05f;
    static constexpr double volumeRepeatInterval = 0.12;
    static constexpr double volumeHoldSafety = 6.0;

    static std::shared_ptr<SystemShortcutController> make(Environment environment);
    ~SystemShortcutController() override;

    void perform(SystemAction action) override;
    void press(uint16_t keyCode, uint64_t flags, std::string_view label) override;
    void setVolumeHold(bool holding) override;
    void endVolumeHold() override { setVolumeHold(false); }
    void lockScreen(std::string_view reason) override;

    // What the last show desktop hid; empty while the desktop is not being shown.
    std::vector<platform::RunningApplication> appsHiddenForDesktop() const { return appsHiddenForDesktop_; }

private:
    explicit SystemShortcutController(Environment environment);
    void pressShortcut(uint16_t keyCode, uint64_t flags, const std::string& label);
    void toggleShowDesktop();
    void volumeUp();
    void toggleMute();
    void startVolumeHoldOnQueue();
    void stopVolumeHoldOnQueue();
    void holdTick(double started);

    Environment env_;
    platform::QueuePtr volumeHoldQueue_;
    std::optional<platform::CancelToken> volumeHoldTimer_;
    std::vector<platform::RunningApplication> appsHiddenForDesktop_;
};

// Answers a haptic request with the system beep, every style alike.
class HapticPlayer final : public HapticPlayerSeam {
public:
    explicit HapticPlayer(std::function<void()> beep) : beep_(std::move(beep)) {}
    void play(HapticStyle) override {
        if (beep_) beep_();
    }

private:
    std::function<void()> beep_;
};
