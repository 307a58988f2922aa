#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Displays.h"
#include "platform/linux/x11/XConnection.h"

namespace platform::xrandr {

// The displays of one X screen through RandR 1.5 monitors, on a connection of their own. The
// global space is the screen in pixels; a display's id is its monitor's name atom, which stays
// the same for the life of the server. The main display is the primary monitor (the one at the
// origin, else the first, when none is).
//
// A virtual display is a monitor without outputs over a region right of the others, at its
// mode's pixel size; the screen is fitted to all monitors whenever one comes, changes or goes.
// X keeps no vendor, product, serial or colour primaries for a monitor: they stay with the
// descriptor. There are no mirrored monitors, so nothing is ever in a mirror set.
class XRandrDisplays final : public DisplayArrangement,
                             public VirtualDisplayFactory,
                             public std::enable_shared_from_this<XRandrDisplays> {
public:
    // Null when no server answers; `reason` says why. Without RandR 1.5 the displays read as
    // the whole screen and no virtual display can be made.
    static std::shared_ptr<XRandrDisplays> open(const std::string& name = {}, std::string* reason = nullptr);
    ~XRandrDisplays() override;

    std::optional<DisplayInfo> mainDisplay() override;
    std::vector<DisplayInfo> activeDisplays() override;
    std::optional<DisplayMode> currentMode(uint32_t id) override;
    std::optional<std::vector<DisplayMode>> allModes(uint32_t id, bool withLowResolutionDuplicates) override;
    bool isInMirrorSet(uint32_t) override { return false; }
    uint32_t mirrorsDisplay(uint32_t) override { return 0; }
    std::unique_ptr<DisplayConfiguration> beginConfiguration() override;

    bool isAvailable() override { return available_; }
    std::optional<VirtualDisplayModeSpec> makeMode(int width, int height, double refreshRate) override;
    std::unique_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& descriptor) override;
    bool waitForRegistration(uint32_t id, double timeoutSeconds) override;

    // Used by the virtual displays and configurations this object hands out.
    struct Change {
        std::optional<std::pair<int, int>> origin;
        std::optional<DisplayMode> mode;
    };
    bool publish(uint32_t id, const VirtualDisplaySettings& settings);
    void release(uint32_t id);
    int32_t apply(const std::map<uint32_t, Change>& changes);

private:
    struct Virtual {
        std::string name;
        uint32_t maxWidth = 0;
        uint32_t maxHeight = 0;
        int mmWidth = 0;
        int mmHeight = 0;
        VirtualDisplaySettings settings;
        std::optional<DisplayMode> current;
        bool onServer = false;
        int x = 0;
        int y = 0;
        bool primary = false;
    };
    struct Monitor {
        uint32_t id = 0;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool primary = false;
        unsigned long output = 0;  // the output of an output-based monitor, 0 for ours
    };

    explicit XRandrDisplays(std::unique_ptr<x11::XConnection> connection);
    std::vector<Monitor> monitorsLocked();
    std::vector<DisplayInfo> displaysLocked();
    // Sets the monitor of `v` (after deleting the old one) on the server.
    void putMonitorLocked(uint32_t id, const Virtual& v);
    void fitScreenLocked(int width, int height);
    std::pair<int, int> screenSizeLocked();

    std::unique_ptr<x11::XConnection> connection_;
    std::mutex mutex_;
    bool available_ = false;
    int maxWidth_ = 0;
    int maxHeight_ = 0;
    std::map<uint32_t, Virtual> virtuals_;
};

}  // namespace platform::xrandr
