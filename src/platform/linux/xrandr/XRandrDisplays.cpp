/*
 * Presents an X screen's RandR monitors as displays, and adds virtual ones by driving outputs that
 * nothing uses. create() only reserves an output and a CRTC under a name atom that serves as the
 * id; publish() then makes the modes, grows the screen, sets the CRTC and defines the monitor, and
 * release() undoes that. Helpers ending in Locked expect the caller to hold mutex_. virtuals_
 * records what is reserved or driven, while screenBefore_ and formerPrimary_ keep the state to put
 * back. Handles and configurations hold weak references, so they fail or do nothing once the owner
 * is gone.
 */
#include "platform/linux/xrandr/XRandrDisplays.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace platform::xrandr {

namespace {

// In seconds: the pause between two looks in waitForRegistration().
constexpr double kRegistrationPoll = 0.1;
// Assumes 96 dots per inch, so a screen 1920 pixels wide is reported as 508 mm.
constexpr double kMillimetresPerPixel = 25.4 / 96.0;

// XRRGetMonitors returns its whole array as one allocation, so a single free covers all the
// entries.
struct MonitorsDeleter {
    void operator()(XRRMonitorInfo* m) const {
        if (m) XRRFreeMonitors(m);
    }
};
struct ResourcesDeleter {
    void operator()(XRRScreenResources* r) const {
        if (r) XRRFreeScreenResources(r);
    }
};
struct OutputDeleter {
    void operator()(XRROutputInfo* o) const {
        if (o) XRRFreeOutputInfo(o);
    }
};
struct CrtcDeleter {
    void operator()(XRRCrtcInfo* c) const {
        if (c) XRRFreeCrtcInfo(c);
    }
};
using ResourcesPtr = std::unique_ptr<XRRScreenResources, ResourcesDeleter>;
using OutputPtr = std::unique_ptr<XRROutputInfo, OutputDeleter>;
using CrtcPtr = std::unique_ptr<XRRCrtcInfo, CrtcDeleter>;

// Holds the server for one change made of several requests, so no client sees it half done.
class ServerGrab {
public:
    explicit ServerGrab(Display* d) : d_(d) { XGrabServer(d_); }
    // The ungrab would otherwise wait in Xlib's output buffer with every other client still
    // blocked. XSync sends it and waits until the server has handled it.
    ~ServerGrab() {
        XUngrabServer(d_);
        XSync(d_, False);
    }
    // A copy would ungrab the server when it went, ending the hold while the first object still
    // relies on it.
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

private:
    Display* d_;
};

// Pixels per second over pixels per frame, blanking included: 138528000 / (2080 * 1110) is 60 Hz.
// A mode without totals gives 0 instead of a division by zero.
double refreshOf(const XRRModeInfo& m) {
    if (m.hTotal == 0 || m.vTotal == 0) return 0;
    return static_cast<double>(m.dotClock) / (static_cast<double>(m.hTotal) * static_cast<double>(m.vTotal));
}

// The result points into `res` and must not outlive it. Null when the id is not on the screen's
// list.
const XRRModeInfo* modeInfo(const XRRScreenResources& res, RRMode id) {
    for (int i = 0; i < res.nmode; ++i) {
        if (res.modes[i].id == id) return &res.modes[i];
    }
    return nullptr;
}

// The published modes as the display offers them. An output has no low-resolution duplicates:
// each mode is one RandR mode of its pixel size.
std::vector<DisplayMode> modesOf(const VirtualDisplaySettings& settings) {
    std::vector<DisplayMode> out;
    // Settings give sizes in points. With hiDPI a mode of 1280x800 points is 2560x1600 pixels, and
    // the pixel size is what the RandR mode gets.
    const int scale = settings.hiDPI ? 2 : 1;
    for (const auto& m : settings.modes) {
        out.push_back({m.width, m.height, m.width * scale, m.height * scale, m.refreshRate});
    }
    return out;
}

// Searching backwards from position 0 can match only at the start. An empty prefix matches every
// text, which switchOffLeftovers() has to rule out.
bool beginsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string outputNameOf(const XRROutputInfo& info) {
    return std::string(info.name, static_cast<size_t>(std::max(info.nameLen, 0)));
}

// The text belongs to Xlib, so it is copied before it is freed.
std::string atomName(Display* d, Atom atom) {
    char* text = XGetAtomName(d, atom);
    if (!text) return {};
    std::string out = text;
    XFree(text);
    return out;
}

// Our modes carry this in their name, so a leftover of an earlier run is known as ours.
constexpr const char* kModePrefix = "Corvix-";
// The outputs we ever switched on, kept on the root window for the life of the server. Some
// drivers (the dummy one) report an output connected once it has been driven, and an output
// we drove before is still ours to drive, not a monitor the user plugged in.
constexpr const char* kUsedOutputsProperty = "_LUMARO_VIRTUAL_OUTPUTS";

std::vector<unsigned long> usedOutputs(Display* d) {
    std::vector<unsigned long> out;
    const Atom property = XInternAtom(d, kUsedOutputsProperty, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Type and format are checked before the cast, as any client can write to the root window.
    // Format 32 items arrive as longs, whatever the size of a long.
    if (XGetWindowProperty(d, DefaultRootWindow(d), property, 0, 1024, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && data != nullptr) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        out.assign(values, values + count);
    }
    // Outside the check, since a property of another type can still come with a buffer.
    if (data) XFree(data);
    return out;
}

void noteUsedOutput(Display* d, unsigned long output) {
    const auto used = usedOutputs(d);
    // publish() comes here each time it succeeds, so without this test the list would grow with
    // every change of settings.
    if (std::find(used.begin(), used.end(), output) != used.end()) return;
    const Atom property = XInternAtom(d, kUsedOutputsProperty, False);
    // Xlib expects format 32 data as an array of long, even where a long has 64 bits; a 32-bit
    // variable here would be read past its end.
    const long value = static_cast<long>(output);
    XChangeProperty(d, DefaultRootWindow(d), property, XA_CARDINAL, 32, PropModeAppend,
                    reinterpret_cast<const unsigned char*>(&value), 1);
}

}  // namespace

// Null only when the connection fails. A server without RandR 1.5 still gives an object, whose
// create() and beginConfiguration() return null. It must be held by a shared_ptr, because both of
// those call weak_from_this().
std::shared_ptr<XRandrDisplays> XRandrDisplays::open(const std::string& name, std::string* reason) {
    auto connection = x11::XConnection::open(name, reason);
    if (!connection) return nullptr;
    return std::shared_ptr<XRandrDisplays>(new XRandrDisplays(std::move(connection)));
}

XRandrDisplays::XRandrDisplays(std::unique_ptr<x11::XConnection> connection) : connection_(std::move(connection)) {
    Display* d = connection_->display();
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (XRRQueryExtension(d, &event, &error) && XRRQueryVersion(d, &major, &minor)) {
        // Monitor objects came with RandR 1.5, and everything here is built on them: 1.4 is
        // refused, while 1.5 and 2.0 pass.
        available_ = major > 1 || (major == 1 && minor >= 5);
    }
    if (available_) {
        int minW = 0;
        int minH = 0;
        // The maximum is kept, as publish() and apply() check every planned screen size against it
        // before they change anything.
        if (!XRRGetScreenSizeRange(d, DefaultRootWindow(d), &minW, &minH, &maxWidth_, &maxHeight_)) {
            available_ = false;
        }
    }
}

// By now the handles' weak pointers no longer lock, so no release() or publish() can run beside
// this. The connection is a member and is still open here.
XRandrDisplays::~XRandrDisplays() {
    // The outputs of displays still held go off with the connection's owner.
    switchOffAll();
}

// create() and publish() reset this as they begin, so it speaks of the latest of those calls. A
// failed call can leave it at none, for instance when a name is empty or a mode is too large.
VirtualDisplayFailure XRandrDisplays::lastFailure() const {
    std::lock_guard lock(mutex_);
    return lastFailure_;
}

std::pair<int, int> XRandrDisplays::screenSizeLocked() {
    Display* d = connection_->display();
    XWindowAttributes attributes{};
    // The root window is asked because Xlib's DisplayWidth and DisplayHeight can still hold the
    // size from when the connection was opened, and this code resizes the screen itself.
    if (XGetWindowAttributes(d, DefaultRootWindow(d), &attributes)) return {attributes.width, attributes.height};
    return {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

std::vector<XRandrDisplays::Monitor> XRandrDisplays::monitorsLocked() {
    std::vector<Monitor> out;
    if (!available_) return out;
    Display* d = connection_->display();
    int count = 0;
    // True asks for active monitors only. The name atom becomes the id, and a monitor without
    // outputs gets output 0, which callers take as "none".
    std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> list(XRRGetMonitors(d, DefaultRootWindow(d), True, &count));
    if (!list) return out;
    for (int i = 0; i < count; ++i) {
        const auto& m = list.get()[i];
        out.push_back({static_cast<uint32_t>(m.name), m.x, m.y, m.width, m.height, m.primary != 0,
                       m.noutput > 0 ? m.outputs[0] : 0});
    }
    return out;
}

std::vector<DisplayInfo> XRandrDisplays::displaysLocked() {
    std::vector<DisplayInfo> out;
    const auto monitors = monitorsLocked();
    for (const auto& m : monitors) {
        out.push_back({m.id, {double(m.x), double(m.y), double(m.width), double(m.height)}, m.primary});
    }
    // Without any monitor the whole screen stands in as one main display, with the root window as
    // its id, so callers never get an empty list.
    if (out.empty()) {
        const auto [w, h] = screenSizeLocked();
        out.push_back(
            {static_cast<uint32_t>(DefaultRootWindow(connection_->display())), {0, 0, double(w), double(h)}, true});
        return out;
    }
    // One main display: the first primary one, else the one at the origin, else the first.
    auto main = std::find_if(out.begin(), out.end(), [](const DisplayInfo& i) { return i.isMain; });
    if (main == out.end()) {
        main = std::find_if(out.begin(), out.end(),
                            [](const DisplayInfo& i) { return i.bounds.x == 0 && i.bounds.y == 0; });
    }
    if (main == out.end()) main = out.begin();
    // Exactly one entry ends up as main, even if the server flagged several monitors as primary or
    // none.
    for (auto it = out.begin(); it != out.end(); ++it) it->isMain = it == main;
    return out;
}

std::optional<DisplayInfo> XRandrDisplays::mainDisplay() {
    std::lock_guard lock(mutex_);
    for (const auto& d : displaysLocked()) {
        if (d.isMain) return d;
    }
    return std::nullopt;
}

std::vector<DisplayInfo> XRandrDisplays::activeDisplays() {
    std::lock_guard lock(mutex_);
    return displaysLocked();
}

std::optional<DisplayMode> XRandrDisplays::currentMode(uint32_t id) {
    std::lock_guard lock(mutex_);
    Display* d = connection_->display();
    const auto virtualIt = virtuals_.find(id);
    unsigned long outputID = 0;
    if (virtualIt != virtuals_.end()) {
        // A display that is created but not yet published has an output reserved and no mode
        // running on it.
        if (!virtualIt->second.enabled) return std::nullopt;
        outputID = virtualIt->second.output;
    } else {
        for (const auto& m : monitorsLocked()) {
            if (m.id == id) outputID = m.output;
        }
    }
    if (outputID == 0) return std::nullopt;
    // The Current variant returns what the server already knows; the plain call may make it probe
    // the hardware, which is slow.
    ResourcesPtr res(XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)));
    if (!res) return std::nullopt;
    OutputPtr output(XRRGetOutputInfo(d, res.get(), outputID));
    if (!output || output->crtc == 0) return std::nullopt;
    CrtcPtr crtc(XRRGetCrtcInfo(d, res.get(), output->crtc));
    if (!crtc) return std::nullopt;
    const auto* info = modeInfo(*res, crtc->mode);
    if (!info) return std::nullopt;
    const int w = static_cast<int>(info->width);
    const int h = static_cast<int>(info->height);
    // One of ours reads as the published mode of that pixel size, with its size in points.
    if (virtualIt != virtuals_.end()) {
        // With hiDPI, a running mode of 2560x1600 pixels is returned as the published 1280x800
        // points. If no published mode has the running size, the plain pixel mode below is
        // returned.
        for (const auto& m : modesOf(virtualIt->second.settings)) {
            if (m.pixelWidth == w && m.pixelHeight == h) return m;
        }
    }
    return DisplayMode{w, h, w, h, refreshOf(*info)};
}

// The output behind a display, or 0 when the id is unknown, the monitor has no output or one of
// ours is not switched on.
unsigned long XRandrDisplays::outputOfLocked(uint32_t id) {
    if (auto it = virtuals_.find(id); it != virtuals_.end()) return it->second.enabled ? it->second.output : 0;
    for (const auto& m : monitorsLocked()) {
        if (m.id == id) return m.output;
    }
    return 0;
}

// Where the output's picture starts on the screen; empty for output 0 and for an output that no
// CRTC drives.
std::optional<std::pair<int, int>> XRandrDisplays::crtcOriginLocked(unsigned long outputID) {
    if (outputID == 0) return std::nullopt;
    Display* d = connection_->display();
    ResourcesPtr res(XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)));
    OutputPtr output(res ? XRRGetOutputInfo(d, res.get(), outputID) : nullptr);
    if (!output || output->crtc == 0) return std::nullopt;
    CrtcPtr crtc(XRRGetCrtcInfo(d, res.get(), output->crtc));
    if (!crtc || crtc->mode == None) return std::nullopt;
    return std::pair{crtc->x, crtc->y};
}

bool XRandrDisplays::anotherCrtcAtLocked(unsigned long outputID, std::pair<int, int> origin) {
    Display* d = connection_->display();
    ResourcesPtr res(XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)));
    if (!res) return false;
    for (int i = 0; i < res->ncrtc; ++i) {
        CrtcPtr crtc(XRRGetCrtcInfo(d, res.get(), res->crtcs[i]));
        if (!crtc || crtc->mode == None || crtc->noutput == 0) continue;
        // The output's own CRTC is at that origin by definition and must not count as its mirror.
        if (std::find(crtc->outputs, crtc->outputs + crtc->noutput, outputID) != crtc->outputs + crtc->noutput)
            continue;
        if (crtc->x == origin.first && crtc->y == origin.second) return true;
    }
    return false;
}

// Mirroring is judged by origin alone: two CRTCs both at 0,0 form a mirror set, while one at 0,0
// and one at 1920,0 do not.
bool XRandrDisplays::isInMirrorSet(uint32_t id) {
    std::lock_guard lock(mutex_);
    if (!available_) return false;
    const unsigned long output = outputOfLocked(id);
    const auto origin = crtcOriginLocked(output);
    return origin && anotherCrtcAtLocked(output, *origin);
}

// The id of the virtual display that starts at the same point as display `id`, or 0 when there is
// none. One of ours is never reported as the mirroring side.
uint32_t XRandrDisplays::mirrorsDisplay(uint32_t id) {
    std::lock_guard lock(mutex_);
    if (!available_ || virtuals_.count(id) != 0) return 0;
    const auto origin = crtcOriginLocked(outputOfLocked(id));
    if (!origin) return 0;
    for (const auto& [ours, v] : virtuals_) {
        // `origin` is known to be set here, so a virtual output that is dark, with an empty
        // origin, cannot compare equal.
        if (v.enabled && crtcOriginLocked(v.output) == origin) return ours;
    }
    return 0;
}

// For one of ours this is the list last published, empty before the first publish(). For another
// display it is what its output offers. The second argument has no effect.
std::optional<std::vector<DisplayMode>> XRandrDisplays::allModes(uint32_t id, bool) {
    std::lock_guard lock(mutex_);
    if (auto it = virtuals_.find(id); it != virtuals_.end()) return modesOf(it->second.settings);
    Display* d = connection_->display();
    for (const auto& m : monitorsLocked()) {
        if (m.id != id || m.output == 0) continue;
        ResourcesPtr res(XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)));
        if (!res) return std::nullopt;
        OutputPtr output(XRRGetOutputInfo(d, res.get(), m.output));
        if (!output) return std::nullopt;
        std::vector<DisplayMode> out;
        for (int i = 0; i < output->nmode; ++i) {
            // The output lists only mode ids; their sizes and timings are in the screen resources.
            // An id not found there is left out.
            if (const auto* info = modeInfo(*res, output->modes[i])) {
                const int w = static_cast<int>(info->width);
                const int h = static_cast<int>(info->height);
                out.push_back({w, h, w, h, refreshOf(*info)});
            }
        }
        return out;
    }
    return std::nullopt;
}

std::optional<VirtualDisplayModeSpec> XRandrDisplays::makeMode(int width, int height, double refreshRate) {
    // 8192 on a side is still accepted and 8193 is not. These are points, so hiDPI can double them
    // later; publish() checks the pixel size.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || refreshRate <= 0) return std::nullopt;
    return VirtualDisplayModeSpec{width, height, refreshRate};
}

namespace {

// The caller's hold on one virtual display: dropping it switches the output off and frees the
// reservation. The reference is weak, so a handle kept for long does not keep the connection open,
// and applySettings() returns false once the owner is gone.
class XRandrVirtualDisplay final : public VirtualDisplay {
public:
    XRandrVirtualDisplay(std::weak_ptr<XRandrDisplays> owner, uint32_t id) : owner_(std::move(owner)), id_(id) {}
    ~XRandrVirtualDisplay() override {
        if (auto owner = owner_.lock()) owner->release(id_);
    }
    uint32_t displayID() const override { return id_; }
    bool applySettings(const VirtualDisplaySettings& settings) override {
        auto owner = owner_.lock();
        return owner && owner->publish(id_, settings);
    }

private:
    std::weak_ptr<XRandrDisplays> owner_;
    uint32_t id_;
};

// Gathers the changes by display and hands them to apply() in one go, so nothing reaches the
// server before complete(). Setting the same property twice for one display keeps the later value.
class XRandrConfiguration final : public DisplayConfiguration {
public:
    explicit XRandrConfiguration(std::weak_ptr<XRandrDisplays> owner) : owner_(std::move(owner)) {}
    void configureOrigin(uint32_t id, int x, int y) override { changes_[id].origin = std::pair{x, y}; }
    void configureMode(uint32_t id, const DisplayMode& mode) override { changes_[id].mode = mode; }
    // One of ours goes back right of the others; another display is left where it is, as the
    // move of ours already parts the two.
    void configureMirrorOfNone(uint32_t id) override { changes_[id].mirrorOfNone = true; }
    // X keeps no arrangement across sessions, so both scopes last as long as the server.
    int32_t complete(ConfigureScope) override {
        // One configuration can be completed once, whatever the first attempt returned.
        if (done_) return DisplayError::illegalArgument;
        done_ = true;
        auto owner = owner_.lock();
        return owner ? owner->apply(changes_) : DisplayError::failure;
    }

private:
    std::weak_ptr<XRandrDisplays> owner_;
    std::map<uint32_t, XRandrDisplays::Change> changes_;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<DisplayConfiguration> XRandrDisplays::beginConfiguration() {
    if (!available_) return nullptr;
    return std::make_unique<XRandrConfiguration>(weak_from_this());
}

// Reserves without switching anything on: the new entry in virtuals_ keeps the output and CRTC
// from later create() calls until the handle is dropped. Null on failure, with lastFailure()
// telling a lack of outputs from a lack of CRTCs.
std::unique_ptr<VirtualDisplay> XRandrDisplays::create(const VirtualDisplayDescriptor& descriptor) {
    std::lock_guard lock(mutex_);
    lastFailure_ = VirtualDisplayFailure::none;
    if (!available_ || descriptor.name.empty()) return nullptr;
    Display* d = connection_->display();
    const Window root = DefaultRootWindow(d);
    // Monitor names are unique on a screen; two tablets of one kind get the serial beside it.
    // A monitor of the name that no display of ours holds is an earlier run's: it goes first.
    const auto clearLeftover = [&](const std::string& candidate) {
        // True means "only if it exists". A name the server has never seen as an atom cannot
        // belong to a monitor, and asking this way does not create the atom.
        const Atom atom = XInternAtom(d, candidate.c_str(), True);
        if (atom == None || virtuals_.count(static_cast<uint32_t>(atom)) != 0) return;
        for (const auto& m : monitorsLocked()) {
            if (m.id != atom) continue;
            ServerGrab grab(d);
            dropLeftoverLocked(m.id, m.output);
            // No display has the id 0, so nothing is left out of the extents. If nothing is lit
            // any more they are zero, and the screen then keeps its size instead of shrinking to
            // one pixel.
            const auto [right, bottom] = extentsLocked(0);
            if (right > 0 && bottom > 0) fitScreenLocked(right, bottom);
            return;
        }
    };
    const auto taken = [&](const std::string& candidate) {
        const Atom atom = XInternAtom(d, candidate.c_str(), True);
        if (atom == None) return false;
        // Our own list comes first, because a display that is not yet published has no monitor on
        // the server to be found below.
        if (virtuals_.count(static_cast<uint32_t>(atom)) != 0) return true;
        for (const auto& m : monitorsLocked()) {
            if (m.id == atom) return true;
        }
        return false;
    };
    std::string name = descriptor.name;
    clearLeftover(name);
    // If "Tablet" is in use, a display with serial number 31 becomes "Tablet 1f". If that is taken
    // as well, the call gives up.
    if (taken(name)) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "%x", descriptor.serialNum);
        name += " ";
        name += serial;
        clearLeftover(name);
        if (taken(name)) return nullptr;
    }

    // A free output: not driven, not one of ours, and either disconnected or a driver's
    // VIRTUAL output (a connected monitor is the user's); with a CRTC nothing drives.
    ResourcesPtr res(XRRGetScreenResourcesCurrent(d, root));
    if (!res) return nullptr;
    // Either argument may be 0 to leave it out of the question. The server still shows the output
    // and CRTC of an unpublished display as free, so only this list protects them.
    const auto reserved = [&](unsigned long output, unsigned long crtc) {
        for (const auto& [id, v] : virtuals_) {
            if ((output != 0 && v.output == output) || (crtc != 0 && v.crtc == crtc)) return true;
        }
        return false;
    };
    const auto ours = usedOutputs(d);
    // Tells the two failures apart: an output was free but no CRTC for it, or no output was free
    // at all.
    bool anyOutput = false;
    RROutput chosenOutput = 0;
    RRCrtc chosenCrtc = 0;
    for (int i = 0; i < res->noutput && chosenOutput == 0; ++i) {
        const RROutput candidate = res->outputs[i];
        if (reserved(candidate, 0)) continue;
        OutputPtr info(XRRGetOutputInfo(d, res.get(), candidate));
        // An output with a CRTC is already showing something, whoever set it up.
        if (!info || info->crtc != 0) continue;
        const bool free = info->connection == RR_Disconnected || beginsWith(outputNameOf(*info), "VIRTUAL") ||
                          std::find(ours.begin(), ours.end(), candidate) != ours.end();
        if (!free) continue;
        anyOutput = true;
        // An output can use only the CRTCs on its own list. If all of those are busy, the outer
        // loop goes on to the next output.
        for (int c = 0; c < info->ncrtc; ++c) {
            if (reserved(0, info->crtcs[c])) continue;
            CrtcPtr crtc(XRRGetCrtcInfo(d, res.get(), info->crtcs[c]));
            if (crtc && crtc->noutput == 0 && crtc->mode == None) {
                chosenOutput = candidate;
                chosenCrtc = info->crtcs[c];
                break;
            }
        }
    }
    if (chosenOutput == 0) {
        lastFailure_ = anyOutput ? VirtualDisplayFailure::noFreeCrtc : VirtualDisplayFailure::noFreeOutput;
        return nullptr;
    }

    const Atom atom = XInternAtom(d, name.c_str(), False);
    // Ids are 32 bits wide while an Atom is an unsigned long, so a value that would be cut short
    // is refused.
    if (atom == None || atom > 0xFFFFFFFFul) return nullptr;
    Virtual v;
    v.name = name;
    v.maxWidth = descriptor.maxPixelsWide;
    v.maxHeight = descriptor.maxPixelsHigh;
    v.mmWidth = static_cast<int>(std::lround(descriptor.sizeInMillimeters.width));
    v.mmHeight = static_cast<int>(std::lround(descriptor.sizeInMillimeters.height));
    v.output = chosenOutput;
    v.crtc = chosenCrtc;
    const auto id = static_cast<uint32_t>(atom);
    virtuals_[id] = v;
    return std::make_unique<XRandrVirtualDisplay>(weak_from_this(), id);
}

// Defines the monitor on the server from `v`. It does not replace an existing one itself: callers
// first delete any monitor of this id that is already there.
void XRandrDisplays::putMonitorLocked(uint32_t id, const Virtual& v) {
    Display* d = connection_->display();
    XRRMonitorInfo* m = XRRAllocateMonitor(d, 1);
    if (!m) return;
    m->name = static_cast<Atom>(id);
    m->primary = v.primary ? True : False;
    // Marks the monitor as set by a client, not derived by the server from a CRTC, so it carries
    // our name and physical size.
    m->automatic = False;
    m->x = v.x;
    m->y = v.y;
    m->width = v.current ? v.current->pixelWidth : 0;
    m->height = v.current ? v.current->pixelHeight : 0;
    m->mwidth = v.mmWidth;
    m->mheight = v.mmHeight;
    m->noutput = 1;
    // XRRAllocateMonitor was asked for one output, so there is room for exactly this entry.
    m->outputs[0] = v.output;
    XRRSetMonitor(d, DefaultRootWindow(d), m);
    XRRFreeMonitors(m);
}

void XRandrDisplays::fitScreenLocked(int width, int height) {
    Display* d = connection_->display();
    // X does not accept a size of zero, so each side is at least one pixel.
    width = std::max(width, 1);
    height = std::max(height, 1);
    const auto [w, h] = screenSizeLocked();
    // An unneeded resize would still make other clients react to a screen change.
    if (w == width && h == height) return;
    XRRSetScreenSize(d, DefaultRootWindow(d), width, height,
                     static_cast<int>(std::lround(width * kMillimetresPerPixel)),
                     static_cast<int>(std::lround(height * kMillimetresPerPixel)));
}

// The right and bottom edges of everything lit, leaving out the display `except`. A 1920x1080
// monitor at 0,0 and a 1280x1024 one at 1920,0 give 3200 and 1080. Passing 0 leaves nothing out.
std::pair<int, int> XRandrDisplays::extentsLocked(uint32_t except) {
    Display* d = connection_->display();
    int right = 0;
    int bottom = 0;
    unsigned long exceptCrtc = 0;
    // A display's CRTC has to be left out along with its monitor, or publishing it again would
    // count its old area as someone else's.
    if (auto it = virtuals_.find(except); it != virtuals_.end() && it->second.enabled) exceptCrtc = it->second.crtc;
    if (ResourcesPtr res{XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d))}) {
        for (int i = 0; i < res->ncrtc; ++i) {
            if (res->crtcs[i] == exceptCrtc) continue;
            CrtcPtr crtc(XRRGetCrtcInfo(d, res.get(), res->crtcs[i]));
            if (!crtc || crtc->mode == None) continue;
            right = std::max(right, crtc->x + static_cast<int>(crtc->width));
            bottom = std::max(bottom, crtc->y + static_cast<int>(crtc->height));
        }
    }
    // Monitors are counted beside the CRTCs, since a client can define one whose area is not that
    // of a CRTC.
    for (const auto& m : monitorsLocked()) {
        if (m.id == except) continue;
        right = std::max(right, m.x + m.width);
        bottom = std::max(bottom, m.y + m.height);
    }
    return {right, bottom};
}

// Finds or creates the RandR mode for a pixel size and returns its id. The rate is rounded, so
// 59.94 and 60 Hz at 1920x1080 both become "Corvix-1920x1080-60" and share one mode.
unsigned long XRandrDisplays::modeLocked(int width, int height, double refreshRate) {
    Display* d = connection_->display();
    const Window root = DefaultRootWindow(d);
    const int rate = static_cast<int>(std::lround(refreshRate));
    std::string name =
        std::string(kModePrefix) + std::to_string(width) + "x" + std::to_string(height) + "-" + std::to_string(rate);
    if (ResourcesPtr res{XRRGetScreenResourcesCurrent(d, root)}) {
        for (int i = 0; i < res->nmode; ++i) {
            const auto& m = res->modes[i];
            // Mode names are unique on a screen and creating a second of the same name is an
            // error, so a mode left by another display or an earlier run is used again. The name
            // has no terminator to rely on, hence the length.
            if (m.name && std::string(m.name, m.nameLength) == name) return m.id;
        }
    }
    // Reduced blanking, as a panel that only a capture reads needs no more.
    XRRModeInfo info{};
    info.width = static_cast<unsigned int>(width);
    info.height = static_cast<unsigned int>(height);
    // For 1920x1080 at 60 Hz the totals are 2080 and 1110, and the dot clock is 2080 * 1110 * 60 =
    // 138528000, from which refreshOf() gets 60 back.
    info.hSyncStart = info.width + 48;
    info.hSyncEnd = info.width + 80;
    info.hTotal = info.width + 160;
    info.vSyncStart = info.height + 3;
    info.vSyncEnd = info.height + 8;
    info.vTotal = info.height + 30;
    info.dotClock =
        static_cast<unsigned long>(info.hTotal) * info.vTotal * static_cast<unsigned long>(std::max(rate, 1));
    info.name = name.data();
    info.nameLength = static_cast<unsigned int>(name.size());
    return XRRCreateMode(d, root, &info);
}

// Switches the display on with the first mode of `settings` and attaches the others to its output;
// called again, it replaces the earlier list. A true result means the server lists the monitor at
// the wanted size.
bool XRandrDisplays::publish(uint32_t id, const VirtualDisplaySettings& settings) {
    std::lock_guard lock(mutex_);
    lastFailure_ = VirtualDisplayFailure::none;
    auto it = virtuals_.find(id);
    if (it == virtuals_.end() || settings.modes.empty()) return false;
    // All work is done on a copy, which goes back into virtuals_ only after the server has
    // accepted the CRTC. Until then the entry describes what is really running.
    Virtual next = it->second;
    const auto offered = modesOf(settings);
    const DisplayMode mode = offered.front();
    // The limits are in pixels, so 2048 points with hiDPI need a maximum of 4096. The sign is
    // tested first, because a negative number would turn into a huge unsigned one.
    if (mode.pixelWidth <= 0 || mode.pixelHeight <= 0 || static_cast<uint32_t>(mode.pixelWidth) > next.maxWidth ||
        static_cast<uint32_t>(mode.pixelHeight) > next.maxHeight) {
        return false;
    }
    Display* d = connection_->display();
    const Window root = DefaultRootWindow(d);
    const auto [right, bottom] = extentsLocked(id);
    // A first publication goes to the right of everything lit; a later one keeps the place the
    // display has now.
    if (!next.enabled) {
        next.x = right;
        next.y = 0;
    }
    const auto [screenW, screenH] = screenSizeLocked();
    // The size from before the first of ours came on, or the present size if this is the first.
    // The screen is not made smaller than this while ours are on.
    const auto before = screenBefore_.value_or(std::pair{screenW, screenH});
    // With a 1920x1080 monitor on a screen of that size, a new 1280x800 display starts at x = 1920
    // and the screen has to be 3200x1080.
    const int fitW = std::max({before.first, right, next.x + mode.pixelWidth});
    const int fitH = std::max({before.second, bottom, next.y + mode.pixelHeight});
    // A screen that cannot grow to hold it is a refusal; nothing is changed.
    if (fitW > maxWidth_ || fitH > maxHeight_) {
        lastFailure_ = VirtualDisplayFailure::screenAtMaximum;
        return false;
    }

    bool ok = false;
    {
        ServerGrab grab(d);
        std::vector<unsigned long> modes;
        unsigned long preferred = 0;
        for (const auto& m : offered) {
            const unsigned long x = modeLocked(m.pixelWidth, m.pixelHeight, m.refreshRate);
            // A mode the server refused is skipped. Only a missing first size makes the whole call
            // fail, as `preferred` then stays 0.
            if (x == 0) continue;
            // Two offered modes can come down to one RandR mode, for instance when their rates
            // round to the same number.
            if (std::find(modes.begin(), modes.end(), x) == modes.end()) modes.push_back(x);
            if (preferred == 0 && m.pixelWidth == mode.pixelWidth && m.pixelHeight == mode.pixelHeight) preferred = x;
        }
        for (const unsigned long m : modes) {
            // Modes the output has from an earlier publication are already attached.
            if (std::find(next.modes.begin(), next.modes.end(), m) == next.modes.end()) {
                XRRAddOutputMode(d, next.output, m);
            }
        }
        const bool firstOn = !screenBefore_.has_value();
        if (preferred != 0) {
            // Recorded before the screen grows; taken later, it would include our own area and the
            // old size could not be restored.
            if (firstOn) screenBefore_ = before;
            // The screen grows before the CRTC moves onto the new area, and shrinks after.
            fitScreenLocked(std::max(screenW, fitW), std::max(screenH, fitH));
            // Fetched only now because the request carries the configuration timestamp, and the
            // server refuses one older than its last change. Making modes and resizing may both
            // have moved it on.
            ResourcesPtr res(XRRGetScreenResourcesCurrent(d, root));
            RROutput outputs[] = {next.output};
            ok = res && XRRSetCrtcConfig(d, res.get(), next.crtc, CurrentTime, next.x, next.y, preferred, RR_Rotate_0,
                                         outputs, 1) == RRSetConfigSuccess;
        }
        if (ok) {
            // Noted only after success, so the list names outputs that were really driven.
            noteUsedOutput(d, next.output);
            // Modes of an earlier publication that this one does not offer go.
            for (const unsigned long m : next.modes) {
                if (std::find(modes.begin(), modes.end(), m) != modes.end()) continue;
                XRRDeleteOutputMode(d, next.output, m);
                bool shared = false;
                // Modes belong to the screen and are found by name, so two displays of one size
                // use the same one. It is destroyed only when no other entry lists it.
                for (const auto& [otherID, other] : virtuals_) {
                    if (otherID != id && std::find(other.modes.begin(), other.modes.end(), m) != other.modes.end()) {
                        shared = true;
                    }
                }
                if (!shared) XRRDestroyMode(d, m);
            }
            next.modes = modes;
            next.settings = settings;
            next.current = mode;
            next.enabled = true;
            // The monitor is deleted only if an earlier publication defined it, since deleting an
            // unknown one is an error. The new definition then takes over the same name, and with
            // it the id.
            if (it->second.enabled) XRRDeleteMonitor(d, root, static_cast<Atom>(id));
            putMonitorLocked(id, next);
            // By now the CRTC shows its new mode, so the screen can give up area that only the old
            // mode needed.
            fitScreenLocked(fitW, fitH);
            it->second = next;
        } else {
            // Refused: the output keeps what it had, the screen its size.
            for (const unsigned long m : modes) {
                // Only the modes attached in this call are taken off again; those of an earlier
                // publication may be in use.
                if (std::find(next.modes.begin(), next.modes.end(), m) == next.modes.end()) {
                    XRRDeleteOutputMode(d, next.output, m);
                }
            }
            fitScreenLocked(screenW, screenH);
            // Nothing of ours came on, so the next first publication has to record the screen size
            // afresh.
            if (firstOn) screenBefore_.reset();
        }
    }
    if (!ok) return false;
    // The server's own list decides, not the values sent: the monitor must be there with the pixel
    // size asked for.
    for (const auto& m : monitorsLocked()) {
        if (m.id == id) return m.width == mode.pixelWidth && m.height == mode.pixelHeight;
    }
    return false;
}

// Turns the output off and clears the entry's running state, but keeps its output, CRTC and
// settings. The display stays reserved and can be published again until release() erases it.
void XRandrDisplays::switchOffLocked(uint32_t id, Virtual& v) {
    if (!v.enabled) return;
    Display* d = connection_->display();
    const Window root = DefaultRootWindow(d);
    {
        ServerGrab grab(d);
        if (ResourcesPtr res{XRRGetScreenResourcesCurrent(d, root)}) {
            // No mode and no outputs turn the CRTC off. This has to come before the modes are
            // removed, because the server does not let go of a mode that a CRTC still runs.
            XRRSetCrtcConfig(d, res.get(), v.crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
        }
        XRRDeleteMonitor(d, root, static_cast<Atom>(id));
        for (const unsigned long m : v.modes) {
            XRRDeleteOutputMode(d, v.output, m);
            bool shared = false;
            // When two displays share a mode, the first to go off only detaches it from its
            // output, and the second destroys it.
            for (const auto& [otherID, other] : virtuals_) {
                if (otherID != id && other.enabled &&
                    std::find(other.modes.begin(), other.modes.end(), m) != other.modes.end()) {
                    shared = true;
                }
            }
            if (!shared) XRRDestroyMode(d, m);
        }
        // The primary flag goes back to the output that had it before apply() gave it to one of
        // ours.
        if (v.primary && formerPrimary_ != 0) {
            XRRSetOutputPrimary(d, root, formerPrimary_);
            formerPrimary_ = 0;
        }
        // The entry is marked off before the screen shrinks, because shrinkScreenLocked() counts
        // the enabled entries to see whether this was the last one.
        v.enabled = false;
        v.primary = false;
        v.modes.clear();
        v.current.reset();
        shrinkScreenLocked();
    }
}

void XRandrDisplays::shrinkScreenLocked() {
    const auto [right, bottom] = extentsLocked(0);
    bool anyOn = false;
    for (const auto& [id, v] : virtuals_) anyOn = anyOn || v.enabled;
    if (anyOn) {
        // With 1920x1080 before ours and one 1280x800 display still on at x = 1920, the screen
        // becomes 3200x1080.
        const auto before = screenBefore_.value_or(std::pair{0, 0});
        fitScreenLocked(std::max(before.first, right), std::max(before.second, bottom));
        return;
    }
    // The last of ours is off: back to the size from before, or what the outputs left need.
    if (screenBefore_) {
        // The old size is the least it goes back to. A monitor that came on in the meantime and
        // reaches further still keeps its area.
        fitScreenLocked(std::max(screenBefore_->first, right), std::max(screenBefore_->second, bottom));
    }
    screenBefore_.reset();
}

// Erasing the entry is what lets create() use the output and CRTC again. An unknown id is ignored.
void XRandrDisplays::release(uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = virtuals_.find(id);
    if (it == virtuals_.end()) return;
    switchOffLocked(id, it->second);
    virtuals_.erase(it);
}

void XRandrDisplays::switchOffAll() {
    std::lock_guard lock(mutex_);
    for (auto& [id, v] : virtuals_) switchOffLocked(id, v);
    // Waits until the server has handled the requests, as the destructor closes the connection
    // soon after this call.
    XSync(connection_->display(), False);
}

void XRandrDisplays::switchOffLeftovers(const std::string& namePrefix) {
    std::lock_guard lock(mutex_);
    // An empty prefix would match every monitor and switch off the user's own.
    if (!available_ || namePrefix.empty()) return;
    Display* d = connection_->display();
    bool changed = false;
    {
        ServerGrab grab(d);
        // The list is a copy made before the first drop, so deleting monitors does not disturb the
        // loop. Displays held in virtuals_ are skipped even if their name matches.
        for (const auto& m : monitorsLocked()) {
            if (virtuals_.count(m.id) != 0 || !beginsWith(atomName(d, static_cast<Atom>(m.id)), namePrefix)) continue;
            dropLeftoverLocked(m.id, m.output);
            changed = true;
        }
        // The screen is fitted once, after all the leftovers are gone, so other clients see at
        // most one resize.
        if (changed) {
            const auto [right, bottom] = extentsLocked(0);
            if (right > 0 && bottom > 0) fitScreenLocked(right, bottom);
        }
    }
}

// Removes a monitor that no entry in virtuals_ stands for, working only from what the server
// reports. The caller holds the server grab and fits the screen afterwards.
void XRandrDisplays::dropLeftoverLocked(uint32_t id, unsigned long outputID) {
    Display* d = connection_->display();
    const Window root = DefaultRootWindow(d);
    if (outputID != 0) {
        ResourcesPtr res(XRRGetScreenResourcesCurrent(d, root));
        OutputPtr output(res ? XRRGetOutputInfo(d, res.get(), outputID) : nullptr);
        if (output && output->crtc != 0) {
            XRRSetCrtcConfig(d, res.get(), output->crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
        }
        for (int i = 0; output && i < output->nmode; ++i) {
            const auto* info = modeInfo(*res, output->modes[i]);
            // Only modes with our prefix come off the output; the rest are the driver's or another
            // client's.
            if (info && info->name && beginsWith(std::string(info->name, info->nameLength), kModePrefix)) {
                XRRDeleteOutputMode(d, outputID, output->modes[i]);
            }
        }
    }
    XRRDeleteMonitor(d, root, static_cast<Atom>(id));
}

// Answers only for displays in virtuals_, published or not; any other id gives an empty name.
std::string XRandrDisplays::outputName(uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = virtuals_.find(id);
    if (it == virtuals_.end() || it->second.output == 0) return {};
    Display* d = connection_->display();
    ResourcesPtr res(XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)));
    OutputPtr info(res ? XRRGetOutputInfo(d, res.get(), it->second.output) : nullptr);
    return info ? outputNameOf(*info) : std::string();
}

bool XRandrDisplays::waitForRegistration(uint32_t id, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    {
        std::lock_guard lock(mutex_);
        // Gets the requests sent so far handled before the first look.
        XSync(connection_->display(), False);
    }
    for (;;) {
        {
            // The lock is held for each look but not during the sleep, so other threads can use
            // the object while this one waits.
            std::lock_guard lock(mutex_);
            for (const auto& m : monitorsLocked()) {
                if (m.id == id && m.width > 0) return true;
            }
        }
        // Tested after the look, so a timeout of 0 still looks once. A timeout of 0.25 seconds
        // looks at about 0, 0.1, 0.2 and 0.3 seconds and then gives up.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::duration<double>(kRegistrationPoll));
    }
}

// Works in two stages: a plan of every monitor with its new place and size is built and checked
// first, and only then is the server changed. A bad id, origin or mode, or a screen too large, is
// therefore refused with everything as it was.
int32_t XRandrDisplays::apply(const std::map<uint32_t, Change>& changes) {
    std::lock_guard lock(mutex_);
    Display* d = connection_->display();
    const Window root = DefaultRootWindow(d);
    const auto monitors = monitorsLocked();
    ResourcesPtr res(XRRGetScreenResourcesCurrent(d, root));
    if (!res) return DisplayError::failure;

    struct Planned {
        Monitor monitor;
        int x, y, width, height;
        RRMode mode = 0;  // the new mode of its output
        bool changed = false;
    };
    std::vector<Planned> plan;
    for (const auto& m : monitors) plan.push_back({m, m.x, m.y, m.width, m.height});
    for (const auto& [id, change] : changes) {
        auto p = std::find_if(plan.begin(), plan.end(), [id = id](const Planned& e) { return e.monitor.id == id; });
        // Also the answer for one of ours that is not published yet, as it has no monitor.
        if (p == plan.end()) return DisplayError::illegalArgument;
        const bool ours = virtuals_.count(id) != 0;
        // Leaves `changed` unset, so this display's CRTC is not touched.
        if (change.mirrorOfNone && !ours && !change.origin && !change.mode) continue;
        // An origin given in the same configuration wins over this default place.
        if (change.mirrorOfNone && ours && !change.origin) {
            // Out of the clone: right of everything else, where it came on.
            const auto [right, bottom] = extentsLocked(id);
            (void)bottom;
            p->x = right;
            p->y = 0;
        }
        if (change.origin) {
            // The screen starts at 0,0 and nothing can be shown left of it or above it.
            if (change.origin->first < 0 || change.origin->second < 0) return DisplayError::illegalArgument;
            p->x = change.origin->first;
            p->y = change.origin->second;
        }
        if (change.mode) {
            if (p->monitor.output == 0) return DisplayError::illegalArgument;
            if (auto v = virtuals_.find(id); v != virtuals_.end()) {
                const auto offered = modesOf(v->second.settings);
                // For one of ours the whole mode has to equal a published one, points and rate
                // included, not just its pixel size.
                if (std::find(offered.begin(), offered.end(), *change.mode) == offered.end()) {
                    return DisplayError::illegalArgument;
                }
            }
            OutputPtr output(XRRGetOutputInfo(d, res.get(), p->monitor.output));
            if (!output) return DisplayError::failure;
            for (int i = 0; i < output->nmode && p->mode == 0; ++i) {
                const auto* info = modeInfo(*res, output->modes[i]);
                // The output's first mode with the wanted pixel size is taken.
                if (info && static_cast<int>(info->width) == change.mode->pixelWidth &&
                    static_cast<int>(info->height) == change.mode->pixelHeight) {
                    p->mode = output->modes[i];
                }
            }
            if (p->mode == 0) return DisplayError::illegalArgument;
            p->width = change.mode->pixelWidth;
            p->height = change.mode->pixelHeight;
        }
        p->changed = true;
    }
    int fitW = 0;
    int fitH = 0;
    // The box around all monitors, moved or not. With 1920x1080 at 0,0 and a 1280x800 display
    // moved to 0,1080 it is 1920x1880.
    for (const auto& p : plan) {
        fitW = std::max(fitW, p.x + p.width);
        fitH = std::max(fitH, p.y + p.height);
    }
    // While this is set, the screen stays at least as large as before the first of ours came on.
    if (screenBefore_) {
        fitW = std::max(fitW, screenBefore_->first);
        fitH = std::max(fitH, screenBefore_->second);
    }
    if (fitW > maxWidth_ || fitH > maxHeight_) return DisplayError::rangeCheck;
    // The display at the origin is the main one; without one the primary stays.
    const auto atOrigin = std::find_if(plan.begin(), plan.end(), [](const Planned& p) { return p.x == 0 && p.y == 0; });

    int32_t result = DisplayError::success;
    {
        ServerGrab grab(d);
        const auto [curW, curH] = screenSizeLocked();
        // Grown first, so that every CRTC has room both where it was and where it goes. The exact
        // size is set at the end, when nothing needs the old area.
        fitScreenLocked(std::max(curW, fitW), std::max(curH, fitH));
        // Read again after the resize, as the first copy may carry a timestamp the server no
        // longer accepts.
        ResourcesPtr fresh(XRRGetScreenResourcesCurrent(d, root));
        if (!fresh) return DisplayError::failure;
        for (auto& p : plan) {
            if (!p.changed || p.monitor.output == 0) continue;
            OutputPtr output(XRRGetOutputInfo(d, fresh.get(), p.monitor.output));
            if (!output || output->crtc == 0) {
                // One display that fails does not stop the others; the caller learns of it from
                // the result.
                result = DisplayError::cannotComplete;
                continue;
            }
            CrtcPtr crtc(XRRGetCrtcInfo(d, fresh.get(), output->crtc));
            if (!crtc) {
                result = DisplayError::cannotComplete;
                continue;
            }
            // Without a new mode the running one stays. Rotation and the CRTC's full list of
            // outputs are passed back too, so a plain move changes neither.
            const RRMode mode = p.mode != 0 ? p.mode : crtc->mode;
            if (XRRSetCrtcConfig(d, fresh.get(), output->crtc, CurrentTime, p.x, p.y, mode, crtc->rotation,
                                 crtc->outputs, crtc->noutput) != RRSetConfigSuccess) {
                result = DisplayError::cannotComplete;
            }
        }
        // The monitors of ours follow their outputs and take or lose the primary flag.
        unsigned long primaryOutput = 0;
        for (auto& p : plan) {
            auto v = virtuals_.find(p.monitor.id);
            if (v == virtuals_.end()) continue;
            Virtual next = v->second;
            next.x = p.x;
            next.y = p.y;
            if (auto c = changes.find(p.monitor.id); c != changes.end() && c->second.mode)
                next.current = c->second.mode;
            // With no display at the origin, each of ours keeps the flag it had.
            if (atOrigin != plan.end()) next.primary = atOrigin->monitor.id == p.monitor.id;
            // The monitor is defined anew only if it was changed or its primary flag flips, and
            // left alone otherwise.
            if (!p.changed && next.primary == v->second.primary) continue;
            XRRDeleteMonitor(d, root, static_cast<Atom>(p.monitor.id));
            putMonitorLocked(p.monitor.id, next);
            v->second = next;
        }
        if (atOrigin != plan.end()) primaryOutput = atOrigin->monitor.output;
        if (primaryOutput != 0) {
            const RROutput former = XRRGetOutputPrimary(d, root);
            const bool oursNow = std::any_of(virtuals_.begin(), virtuals_.end(),
                                             [&](const auto& e) { return e.second.output == primaryOutput; });
            const bool oursBefore = std::any_of(virtuals_.begin(), virtuals_.end(),
                                                [&](const auto& e) { return e.second.output == former; });
            // Remembered only when the flag passes from a foreign output to one of ours. If it
            // then moves on to a second one of ours, the foreign output stays the one that
            // switchOffLocked() restores.
            if (oursNow && !oursBefore && former != 0) formerPrimary_ = former;
            // The flag is with an output that is not ours again, so nothing is left to restore.
            if (!oursNow) formerPrimary_ = 0;
            XRRSetOutputPrimary(d, root, primaryOutput);
        }
        fitScreenLocked(fitW, fitH);
    }
    return result;
}

}  // namespace platform::xrandr
