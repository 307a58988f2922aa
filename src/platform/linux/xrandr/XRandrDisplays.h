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
// A virtual display is a real output: a free one (disconnected, or a driver's VIRTUAL output)
// with a free CRTC is reserved when the display is made, given the published modes as RandR
// modes and switched on right of the others, the screen grown to hold it. A monitor named as
// the display is laid on that output, so its id is its name and its area is the CRTC's: the
// server keeps the pointer inside CRTC areas, and a monitor without one could never be reached.
// Dropping the display switches the output off, takes its modes away and shrinks the screen back
// to what it was. No other output is ever changed but by a configuration the caller completes.
// X keeps no vendor, product, serial or colour primaries for an output: they stay with the
// descriptor. X has no mirror sets of its own: a display mirrors another when a CRTC of another
// output scans out from the same origin (what `xrandr --same-as` makes), and one of ours taken
// out of that goes back right of the others.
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
    bool isInMirrorSet(uint32_t id) override;
    // For a display that is not ours: the display of ours it shows the area of; 0 when none.
    uint32_t mirrorsDisplay(uint32_t id) override;
    std::unique_ptr<DisplayConfiguration> beginConfiguration() override;

    bool isAvailable() override { return available_; }
    VirtualDisplayFailure lastFailure() const override;
    std::optional<VirtualDisplayModeSpec> makeMode(int width, int height, double refreshRate) override;
    std::unique_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& descriptor) override;
    bool waitForRegistration(uint32_t id, double timeoutSeconds) override;

    // Used by the virtual displays and configurations this object hands out.
    struct Change {
        std::optional<std::pair<int, int>> origin;
        std::optional<DisplayMode> mode;
        bool mirrorOfNone = false;
    };
    bool publish(uint32_t id, const VirtualDisplaySettings& settings);
    void release(uint32_t id);
    int32_t apply(const std::map<uint32_t, Change>& changes);

    // Switches off every output this object switched on, for a process on its way out; the
    // displays it handed out then read as gone.
    void switchOffAll();
    // Switches off the outputs under monitors whose name begins with `namePrefix` that no display
    // of this object holds: what an earlier run that ended without its clean-up left behind.
    void switchOffLeftovers(const std::string& namePrefix);
    // The RandR name of the output a display of this object drives ("DUMMY1"); empty when none.
    std::string outputName(uint32_t id);

private:
    struct Virtual {
        std::string name;
        uint32_t maxWidth = 0;
        uint32_t maxHeight = 0;
        int mmWidth = 0;
        int mmHeight = 0;
        VirtualDisplaySettings settings;
        std::optional<DisplayMode> current;
        unsigned long output = 0;  // reserved when the display is made
        unsigned long crtc = 0;
        std::vector<unsigned long> modes;  // the RandR modes we gave the output
        bool enabled = false;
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
        unsigned long output = 0;  // the first output of the monitor, 0 for one without
    };

    explicit XRandrDisplays(std::unique_ptr<x11::XConnection> connection);
    std::vector<Monitor> monitorsLocked();
    std::vector<DisplayInfo> displaysLocked();
    // Sets the monitor of `v` on its output (after deleting the old one) on the server.
    void putMonitorLocked(uint32_t id, const Virtual& v);
    void fitScreenLocked(int width, int height);
    std::pair<int, int> screenSizeLocked();
    // The output behind display `id` (ours or a monitor's first), 0 when none.
    unsigned long outputOfLocked(uint32_t id);
    // The origin the output's CRTC scans out from; empty when it is off.
    std::optional<std::pair<int, int>> crtcOriginLocked(unsigned long output);
    // Whether a CRTC that drives another output than `output` scans out from `origin`.
    bool anotherCrtcAtLocked(unsigned long output, std::pair<int, int> origin);
    // The right and bottom edges of every CRTC that scans out and every monitor, leaving out
    // the display `except`.
    std::pair<int, int> extentsLocked(uint32_t except);
    // The RandR mode of this pixel size and rate, made when missing; 0 when refused.
    unsigned long modeLocked(int width, int height, double refreshRate);
    void switchOffLocked(uint32_t id, Virtual& v);
    void shrinkScreenLocked();
    // Switches off the output under an earlier run's monitor, takes our modes off it and
    // deletes the monitor.
    void dropLeftoverLocked(uint32_t id, unsigned long output);

    std::unique_ptr<x11::XConnection> connection_;
    mutable std::mutex mutex_;
    bool available_ = false;
    int maxWidth_ = 0;
    int maxHeight_ = 0;
    std::map<uint32_t, Virtual> virtuals_;
    // The screen's size before the first of ours came on, while any is on.
    std::optional<std::pair<int, int>> screenBefore_;
    // The output that was primary before one of ours was made so.
    unsigned long formerPrimary_ = 0;
    VirtualDisplayFailure lastFailure_ = VirtualDisplayFailure::none;
};

}  // namespace platform::xrandr
