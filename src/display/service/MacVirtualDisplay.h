#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "display/service/DisplayServiceSeams.h"
#include "display/service/MacFlipCooldownPolicy.h"
#include "display/service/VirtualDisplaySeam.h"
#include "display/settings/DisplaySize.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/Executor.h"
#include "platform/Settings.h"

class MacPrimaryDisplay;

// The display of one tablet slot beside the Mac's own: made in software with a fixed identity,
// the tablet's panel size and orientation, kept in its target mode for a short while after it
// appears, and following the panel when the tablet rotates. Everything but the size fields runs
// on the main queue; the size fields are read and written from any thread under `targetLock_`.
// The session's seam is the service's with what stream setup needs besides, so one base serves
// both.
class MacVirtualDisplay final : public VirtualDisplaySeam, public std::enable_shared_from_this<MacVirtualDisplay> {
public:
    static constexpr int scale = 2;
    // Where the second slot's tablet model name is kept by the hub.
    static constexpr const char* secondPeerModelKey = "lm.panel.secondPeerModel";
    static constexpr const char* fpsKey = "lm.virtualDisplayFPS";
    static constexpr uint32_t serialBase = 0x4C4D0001;
    // How every slot's display name begins.
    static constexpr const char* namePrefix = "Corvix 虚拟屏（";
    static constexpr uint32_t productID = 0x4F53;
    static constexpr uint32_t vendorID = 0x4356;

    struct Environment {
        int slot = 0;
        platform::Clock& clock;
        platform::Executor& executor;
        platform::Settings& settings;
        std::shared_ptr<platform::DisplayArrangement> displays;
        std::shared_ptr<platform::VirtualDisplayFactory> factory;
        // Holds the calling thread for a while without serving any queue (the short waits of
        // the synchronous panel switch); a real sleep unless a test moves its clock.
        std::function<void(double seconds)> blockFor;
        // The main-display switch, given back before the display goes; none: never main.
        std::shared_ptr<MacPrimaryDisplay> primaryDisplay{};
    };

    static std::shared_ptr<MacVirtualDisplay> make(Environment environment);

    // The session's face of the display the service holds; null when it is not one of these.
    static std::shared_ptr<VirtualDisplaySeam> sessionFace(const std::shared_ptr<MacVirtualDisplaySeam>& display) {
        return std::dynamic_pointer_cast<MacVirtualDisplay>(display);
    }

    // "iPad" or "iPhone", from the model name the slot's tablet gave.
    static std::string panelLabel(const platform::Settings& settings, int slot);
    // "Corvix 虚拟屏（iPad）".
    static std::string panelName(const platform::Settings& settings, int slot);
    // A panel size that adaptation takes at all.
    static bool isValidPanel(int64_t w, int64_t h);

    // --- creation and modes ---
    bool ensureExists() override;
    bool applyDisplaySize(DisplaySize size) override;
    void downgradeToOneXIfNeeded();
    // Makes the display and waits for it to register (one look only on the main queue).
    bool createDisplay();
    // A stream of this display begins or ends (any thread). The display is switched off
    // `idleSwitchOffDelay` after the last one ended unless another began; the next
    // `ensureExists()` makes it again.
    void streamBegan() override;
    void streamEnded() override;
    static constexpr double idleSwitchOffDelay = 10.0;
    bool classesAvailable() const { return factory_->isAvailable(); }
    // The preferred mode first, then the same size at the other rate and the step-down size.
    std::vector<platform::VirtualDisplayModeSpec> modeList(const platform::VirtualDisplayModeSpec& primary);

    uint32_t displayID() const override { return displayID_.load(); }
    bool isAvailable() const { return isAvailable_; }
    int slot() const { return slot_; }
    uint32_t serialNumberForLog() const override { return serialNum_; }
    int64_t targetPixelWidth() const override;
    int64_t targetPixelHeight() const override;
    int targetWidth() const;
    int targetHeight() const;
    platform::Size sizeInMillimeters() const;
    double preferredRefreshRate() const;
    std::optional<StreamPlan::PixelSize> currentModePixels() const override;
    // The target mode, as the enforcement compares it.
    int effectiveScale() const { return effectiveScale_; }
    std::pair<int, int> effectivePointSize() const { return {effectivePointW_, effectivePointH_}; }
    std::pair<int64_t, int64_t> createdPixelSize() const;

    // --- enforcement ---
    void enforceModeOnce();
    bool enforceTargetMode(bool allowRepublish);
    bool waitForTargetMode(double timeout);
    void startGuardLoop();
    int modeRefusals() const { return modeRefusals_; }

    // --- panel adaptation ---
    AdaptTargetResult adaptTargetAsync(int64_t pixelWidth, int64_t pixelHeight, ReadyHandler onReady) override;
    void cancelPendingTransitions() override;
    // The synchronous form: the aspect once the display has the panel's size; nothing while
    // it is held back or failed (a retry is scheduled and `onDeferredFlipReady` told).
    std::optional<double> adaptTarget(int64_t pixelWidth, int64_t pixelHeight);
    bool applyPanelSize(int64_t pixelWidth, int64_t pixelHeight);
    void cancelDeferredFlip();
    std::function<void(int64_t, int64_t)> onDeferredFlipReady;

private:
    using PixelPair = std::pair<int64_t, int64_t>;

    explicit MacVirtualDisplay(Environment environment);

    void log(const std::string& text) const;
    void runOnMain(const std::function<void()>& work);
    platform::Queue& main() { return executor_.mainQueue(); }
    double now() const { return clock_.uptime(); }
    PixelPair requested() const;
    bool showsTarget() const;
    platform::DisplayMode currentOrZero() const;
    void checkModeNow();
    // Steps of the creation: making it on the main queue (its id, or nothing after the failure
    // line), and taking it once registered or dropping it (main queue again).
    std::optional<uint32_t> beginCreation();
    bool finishCreation(uint32_t id, bool registered);
    // The platform's reason for the last refusal, when it gave one.
    void logFailureCause() const;
    void switchOff();
    platform::VirtualDisplayDescriptor makeDescriptor() const;

    void performAsyncPanelAdaptation(int64_t w, int64_t h, ReadyHandler onReady);
    void scheduleAsyncDeferredAdaptation(int64_t w, int64_t h, ReadyHandler onReady, double after);
    void applyPanelSizeAsync(int64_t w, int64_t h, bool isFlip, int64_t keptW, int64_t keptH, uint64_t generation);
    void pollForTargetModeAsync(int64_t w, int64_t h, bool isFlip, int64_t keptW, int64_t keptH, uint64_t generation,
                                double startedAt, bool didRepublish);
    ReadyHandler takeInFlight();
    void scheduleDeferredFlip(int64_t w, int64_t h, double after);
    bool isFlip(int64_t w, int64_t h) const;
    // The cooldown's answer for a flip to `asked`, remembering a first refusal of that size.
    MacFlipCooldownPolicy::Decision flipCooldownDecision(const PixelPair& asked, double sinceFlip);

    const int slot_;
    platform::Clock& clock_;
    platform::Executor& executor_;
    platform::Settings& settings_;
    std::shared_ptr<platform::DisplayArrangement> displays_;
    std::shared_ptr<platform::VirtualDisplayFactory> factory_;
    std::function<void(double)> blockFor_;
    const std::shared_ptr<MacPrimaryDisplay> primaryDisplay_;

    std::atomic<uint32_t> displayID_{0};
    bool isAvailable_ = false;

    mutable std::mutex targetLock_;
    int64_t requestedPixelW_ = 2732;
    int64_t requestedPixelH_ = 2048;
    std::optional<PixelPair> latestRequestedSize_;
    int64_t createdPixelW_ = 0;
    int64_t createdPixelH_ = 0;
    // The switch under way; kept with the size fields, as a request from any thread asks
    // whether one is in flight.
    std::optional<PixelPair> inFlightPanelTarget_;

    std::optional<platform::CancelToken> pendingFlipWork_;
    uint64_t panelTransitionGeneration_ = 0;
    std::optional<platform::CancelToken> panelPollWork_;
    ReadyHandler inFlightOnReady_;
    double resizeRetryAfter_;
    double lastFlipAcceptedAt_;
    std::optional<PixelPair> flipRejectedSize_;
    double flipRejectedAt_;
    std::optional<PixelPair> resizeFailedSize_;

    std::unique_ptr<platform::VirtualDisplay> display_;
    std::optional<platform::VirtualDisplayDescriptor> descriptor_;
    std::optional<platform::VirtualDisplaySettings> settingsObject_;
    std::optional<platform::VirtualDisplayModeSpec> mode_;
    int effectiveScale_ = 2;
    int effectivePointW_ = 1366;
    int effectivePointH_ = 1024;

    std::optional<platform::CancelToken> guardTimer_;
    // Creation: one caller off the main queue at a time; `creating_` (main queue) while the
    // registration of a made display is waited for.
    std::mutex creationTurn_;
    bool creating_ = false;
    std::pair<int64_t, int64_t> creationPixels_{0, 0};
    // Streams of this display under way, and the switch-off after the last (main queue).
    int streams_ = 0;
    std::optional<platform::CancelToken> switchOffWork_;
    int modeRefusals_ = 0;
    double modeRetryAfter_;
    const uint32_t serialNum_;
};
