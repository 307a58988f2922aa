#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Displays.h"

namespace platform {

// Displays and virtual displays that a test scripts: modes with their low-resolution
// duplicates, mirror sets, refused configurations, refused settings, failed creation and slow
// registration. The main display is the one at the origin (the first when none is). Blocking
// waits move the test clock, as the time they would take passes.
class SimDisplayArrangement final : public DisplayArrangement, public VirtualDisplayFactory {
public:
    // Where a virtual display ends up after its settings are published.
    enum class Landing { preferred, lowResolution, unchanged };

    struct Completion {
        ConfigureScope scope;
        int32_t result;
        std::vector<std::string> changes;  // "origin 7 0,0", "mode 7 1092x818@2", "mirror 7 none"
    };

    explicit SimDisplayArrangement(TestClock* clock = nullptr);
    ~SimDisplayArrangement() override;

    // --- the test's side ---
    // A physical display with the given bounds and modes (its current mode the first).
    void addDisplay(uint32_t id, Rect bounds, std::vector<DisplayMode> modes = {});
    void removeDisplay(uint32_t id);
    void setMirror(uint32_t id, uint32_t mirrorOf);
    void setCurrentMode(uint32_t id, std::optional<DisplayMode> mode);
    // Errors that the next completions answer (changes dropped); then success.
    void refuseCompletions(std::vector<int32_t> errors);
    void setBeginFails(bool fails);
    void setAvailable(bool available);
    void setMakeModeFails(bool fails);
    // The next `count` creations give nothing / give a display without an id.
    void failCreations(int count);
    void giveNoIDOnce();
    // What `lastFailure()` answers, for the refusals scripted above.
    void setFailureCause(VirtualDisplayFailure cause);
    // The next published settings answer these, then true.
    void refuseSettings(std::vector<bool> answers);
    // Seconds the next created display takes to register (default 0); beyond the wait's
    // time-out it never registers within it.
    void setRegistrationDelay(double seconds);
    void setLanding(Landing landing);
    // Runs inside the next registration wait, as other work would arrive while it blocks.
    void setDuringWait(std::function<void()> work);
    // Whether the target modes appear in the mode list.
    void setModesListed(bool listed);

    std::vector<Completion> completions() const;
    size_t applySettingsCalls() const;
    std::optional<VirtualDisplaySettings> lastSettings() const;
    size_t liveVirtualDisplays() const;
    size_t createCalls() const;
    std::optional<VirtualDisplayDescriptor> lastDescriptor() const;

    // --- DisplayArrangement ---
    std::optional<DisplayInfo> mainDisplay() override;
    std::vector<DisplayInfo> activeDisplays() override;
    std::optional<DisplayMode> currentMode(uint32_t id) override;
    std::optional<std::vector<DisplayMode>> allModes(uint32_t id, bool withLowResolutionDuplicates) override;
    bool isInMirrorSet(uint32_t id) override;
    uint32_t mirrorsDisplay(uint32_t id) override;
    std::unique_ptr<DisplayConfiguration> beginConfiguration() override;

    // --- VirtualDisplayFactory ---
    bool isAvailable() override;
    std::optional<VirtualDisplayModeSpec> makeMode(int width, int height, double refreshRate) override;
    std::unique_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& descriptor) override;
    bool waitForRegistration(uint32_t id, double timeoutSeconds) override;
    VirtualDisplayFailure lastFailure() const override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform
