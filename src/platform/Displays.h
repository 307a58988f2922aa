#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"

namespace platform {

// One screen area the window system shows, in global display points (origin at the top left
// of the main display, y downward).
struct DisplayInfo {
    uint32_t id = 0;
    Rect bounds;
    bool isMain = false;
    bool operator==(const DisplayInfo&) const = default;
};

// The displays of the desktop. The main display is the one whose top left is the origin of the
// global coordinates; input clamps to it and reports positions relative to it.
class Displays {
public:
    virtual ~Displays() = default;
    // Empty when the window system cannot be asked.
    virtual std::optional<DisplayInfo> mainDisplay() = 0;
    // Every active display, the main one among them.
    virtual std::vector<DisplayInfo> activeDisplays() = 0;
    // Forgets a layout kept from an earlier reading, after the window system announced a change.
    virtual void invalidateLayout() {}
};

// One mode of a display: its size in points and in pixels (twice the points for a HiDPI mode,
// the same for a low-resolution one) at a refresh rate in hertz.
struct DisplayMode {
    int width = 0;
    int height = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    double refreshRate = 0;
    bool operator==(const DisplayMode&) const = default;
};

// What completing a display configuration answers; callers log the number.
namespace DisplayError {
inline constexpr int32_t success = 0;
inline constexpr int32_t failure = 1000;
inline constexpr int32_t illegalArgument = 1001;
inline constexpr int32_t cannotComplete = 1004;
inline constexpr int32_t rangeCheck = 1007;
}  // namespace DisplayError

// How long a completed configuration lasts.
enum class ConfigureScope { forSession, permanently };

// A set of display changes applied together. Dropping it without `complete` cancels it.
class DisplayConfiguration {
public:
    virtual ~DisplayConfiguration() = default;
    // The display's top left in global coordinates.
    virtual void configureOrigin(uint32_t id, int x, int y) = 0;
    virtual void configureMode(uint32_t id, const DisplayMode& mode) = 0;
    // The display mirrors nothing afterwards.
    virtual void configureMirrorOfNone(uint32_t id) = 0;
    // Applies every change; `DisplayError::success` or the error. Once only.
    virtual int32_t complete(ConfigureScope scope) = 0;
};

// The displays with their modes, mirror sets and the configuration transaction. Ids are the
// window system's; 0 never names a display.
class DisplayArrangement : public Displays {
public:
    // The display's current mode; empty when it has none or is not there.
    virtual std::optional<DisplayMode> currentMode(uint32_t id) = 0;
    // Every mode the display offers, in the system's order; with the low-resolution duplicates
    // of the HiDPI modes when asked. Empty when the list cannot be read.
    virtual std::optional<std::vector<DisplayMode>> allModes(uint32_t id, bool withLowResolutionDuplicates) = 0;
    virtual bool isInMirrorSet(uint32_t id) = 0;
    // The display that `id` mirrors; 0 when none.
    virtual uint32_t mirrorsDisplay(uint32_t id) = 0;
    // Null when no configuration can be begun.
    virtual std::unique_ptr<DisplayConfiguration> beginConfiguration() = 0;

    uint32_t mainDisplayID() {
        const auto main = mainDisplay();
        return main ? main->id : 0;
    }
    // Zero bounds for a display that is not active.
    Rect bounds(uint32_t id) {
        for (const auto& d : activeDisplays()) {
            if (d.id == id) return d.bounds;
        }
        return {};
    }
};

// What a virtual display is made from: its name, its largest size and the identity that the
// system shows for it.
struct VirtualDisplayDescriptor {
    std::string name;
    uint32_t maxPixelsWide = 0;
    uint32_t maxPixelsHigh = 0;
    Size sizeInMillimeters;
    uint32_t serialNum = 0;
    uint32_t productID = 0;
    uint32_t vendorID = 0;
    Point redPrimary;
    Point greenPrimary;
    Point bluePrimary;
    Point whitePoint;
};

// One mode offered by a virtual display, in points.
struct VirtualDisplayModeSpec {
    int width = 0;
    int height = 0;
    double refreshRate = 0;
    bool operator==(const VirtualDisplayModeSpec&) const = default;
};

// The modes a virtual display offers, the first preferred; HiDPI modes have twice the points
// in pixels.
struct VirtualDisplaySettings {
    bool hiDPI = true;
    std::vector<VirtualDisplayModeSpec> modes;
};

// A virtual display that exists while this object does.
class VirtualDisplay {
public:
    virtual ~VirtualDisplay() = default;
    // 0 when the system gave the display no id.
    virtual uint32_t displayID() const = 0;
    // Publishes the modes; the display takes the preferred one. False when refused.
    virtual bool applySettings(const VirtualDisplaySettings& settings) = 0;
};

// Why the last creation or publication of a virtual display was refused, when the system can
// tell: no output left to give it, an output but no CRTC to drive it, or a screen that cannot
// grow to hold it.
enum class VirtualDisplayFailure { none, noFreeOutput, noFreeCrtc, screenAtMaximum };

// Makes virtual displays.
class VirtualDisplayFactory {
public:
    virtual ~VirtualDisplayFactory() = default;
    // Set by each `create` and each `applySettings` of its displays; `none` after a success or
    // when the system gave no reason.
    virtual VirtualDisplayFailure lastFailure() const { return VirtualDisplayFailure::none; }
    // Whether virtual displays can be made here at all.
    virtual bool isAvailable() = 0;
    // Empty when the system cannot offer such a mode.
    virtual std::optional<VirtualDisplayModeSpec> makeMode(int width, int height, double refreshRate) = 0;
    // Null when the display cannot be made.
    virtual std::unique_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& descriptor) = 0;
    // Blocks until the display `id` has bounds wider than 0 or `timeoutSeconds` have passed.
    // It serves no queue while it waits, so nothing queued meanwhile can run inside it.
    virtual bool waitForRegistration(uint32_t id, double timeoutSeconds) = 0;
};

// A fixed layout that tests set.
class FixedDisplays final : public Displays {
public:
    explicit FixedDisplays(std::vector<DisplayInfo> displays = {{1, {0, 0, 1440, 900}, true}})
        : displays_(std::move(displays)) {}

    std::optional<DisplayInfo> mainDisplay() override {
        std::lock_guard lock(mutex_);
        for (const auto& d : displays_) {
            if (d.isMain) return d;
        }
        return std::nullopt;
    }
    std::vector<DisplayInfo> activeDisplays() override {
        std::lock_guard lock(mutex_);
        return displays_;
    }
    void set(std::vector<DisplayInfo> displays) {
        std::lock_guard lock(mutex_);
        displays_ = std::move(displays);
    }

private:
    std::mutex mutex_;
    std::vector<DisplayInfo> displays_;
};

}  // namespace platform
