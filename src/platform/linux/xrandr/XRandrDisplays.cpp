#include "platform/linux/xrandr/XRandrDisplays.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace platform::xrandr {

namespace {

constexpr double kRegistrationPoll = 0.1;
constexpr double kMillimetresPerPixel = 25.4 / 96.0;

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
    ~ServerGrab() {
        XUngrabServer(d_);
        XSync(d_, False);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

private:
    Display* d_;
};

double refreshOf(const XRRModeInfo& m) {
    if (m.hTotal == 0 || m.vTotal == 0) return 0;
    return static_cast<double>(m.dotClock) / (static_cast<double>(m.hTotal) * static_cast<double>(m.vTotal));
}

const XRRModeInfo* modeInfo(const XRRScreenResources& res, RRMode id) {
    for (int i = 0; i < res.nmode; ++i) {
        if (res.modes[i].id == id) return &res.modes[i];
    }
    return nullptr;
}

std::vector<DisplayMode> modesOf(const VirtualDisplaySettings& settings, bool withDuplicates) {
    std::vector<DisplayMode> out;
    const int scale = settings.hiDPI ? 2 : 1;
    for (const auto& m : settings.modes) {
        out.push_back({m.width, m.height, m.width * scale, m.height * scale, m.refreshRate});
        if (settings.hiDPI && withDuplicates) out.push_back({m.width, m.height, m.width, m.height, m.refreshRate});
    }
    return out;
}

}  // namespace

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
        available_ = major > 1 || (major == 1 && minor >= 5);
    }
    if (available_) {
        int minW = 0;
        int minH = 0;
        if (!XRRGetScreenSizeRange(d, DefaultRootWindow(d), &minW, &minH, &maxWidth_, &maxHeight_)) {
            available_ = false;
        }
    }
}

XRandrDisplays::~XRandrDisplays() {
    // The monitors of displays still held go with the connection's owner.
    std::lock_guard lock(mutex_);
    Display* d = connection_->display();
    for (const auto& [id, v] : virtuals_) {
        if (v.onServer) XRRDeleteMonitor(d, DefaultRootWindow(d), static_cast<Atom>(id));
    }
    XSync(d, False);
}

std::pair<int, int> XRandrDisplays::screenSizeLocked() {
    Display* d = connection_->display();
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, DefaultRootWindow(d), &attributes)) return {attributes.width, attributes.height};
    return {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

std::vector<XRandrDisplays::Monitor> XRandrDisplays::monitorsLocked() {
    std::vector<Monitor> out;
    if (!available_) return out;
    Display* d = connection_->display();
    int count = 0;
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
    if (out.empty()) {
        const auto [w, h] = screenSizeLocked();
        out.push_back({static_cast<uint32_t>(DefaultRootWindow(connection_->display())), {0, 0, double(w), double(h)}, true});
        return out;
    }
    // One main display: the first primary one, else the one at the origin, else the first.
    auto main = std::find_if(out.begin(), out.end(), [](const DisplayInfo& i) { return i.isMain; });
    if (main == out.end()) {
        main = std::find_if(out.begin(), out.end(), [](const DisplayInfo& i) { return i.bounds.x == 0 && i.bounds.y == 0; });
    }
    if (main == out.end()) main = out.begin();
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
    if (auto it = virtuals_.find(id); it != virtuals_.end()) {
        return it->second.onServer ? it->second.current : std::nullopt;
    }
    Display* d = connection_->display();
    for (const auto& m : monitorsLocked()) {
        if (m.id != id || m.output == 0) continue;
        ResourcesPtr res(XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)));
        if (!res) return std::nullopt;
        OutputPtr output(XRRGetOutputInfo(d, res.get(), m.output));
        if (!output || output->crtc == 0) return std::nullopt;
        CrtcPtr crtc(XRRGetCrtcInfo(d, res.get(), output->crtc));
        if (!crtc) return std::nullopt;
        const auto* info = modeInfo(*res, crtc->mode);
        if (!info) return std::nullopt;
        const int w = static_cast<int>(info->width);
        const int h = static_cast<int>(info->height);
        return DisplayMode{w, h, w, h, refreshOf(*info)};
    }
    return std::nullopt;
}

std::optional<std::vector<DisplayMode>> XRandrDisplays::allModes(uint32_t id, bool withLowResolutionDuplicates) {
    std::lock_guard lock(mutex_);
    if (auto it = virtuals_.find(id); it != virtuals_.end()) {
        return modesOf(it->second.settings, withLowResolutionDuplicates);
    }
    Display* d = connection_->display();
    for (const auto& m : monitorsLocked()) {
        if (m.id != id || m.output == 0) continue;
        ResourcesPtr res(XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)));
        if (!res) return std::nullopt;
        OutputPtr output(XRRGetOutputInfo(d, res.get(), m.output));
        if (!output) return std::nullopt;
        std::vector<DisplayMode> out;
        for (int i = 0; i < output->nmode; ++i) {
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
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || refreshRate <= 0) return std::nullopt;
    return VirtualDisplayModeSpec{width, height, refreshRate};
}

namespace {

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

class XRandrConfiguration final : public DisplayConfiguration {
public:
    explicit XRandrConfiguration(std::weak_ptr<XRandrDisplays> owner) : owner_(std::move(owner)) {}
    void configureOrigin(uint32_t id, int x, int y) override { changes_[id].origin = std::pair{x, y}; }
    void configureMode(uint32_t id, const DisplayMode& mode) override { changes_[id].mode = mode; }
    // X has no mirrored monitors: there is nothing to undo.
    void configureMirrorOfNone(uint32_t) override {}
    // X keeps no arrangement across sessions, so both scopes last as long as the server.
    int32_t complete(ConfigureScope) override {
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

std::unique_ptr<VirtualDisplay> XRandrDisplays::create(const VirtualDisplayDescriptor& descriptor) {
    std::lock_guard lock(mutex_);
    if (!available_ || descriptor.name.empty()) return nullptr;
    Display* d = connection_->display();
    // A monitor of ours that a previous run left behind (it ended without releasing it) goes
    // first, so the name is ours again and no stale region stays on the screen.
    const auto removeLeftover = [&](const std::string& candidate) {
        const Atom atom = XInternAtom(d, candidate.c_str(), True);
        if (atom == None || virtuals_.count(static_cast<uint32_t>(atom)) != 0) return;
        for (const auto& m : monitorsLocked()) {
            if (m.id == atom && m.output == 0) {
                ServerGrab grab(d);
                XRRDeleteMonitor(d, DefaultRootWindow(d), atom);
                return;
            }
        }
    };
    // Monitor names are unique on a screen; two tablets of one kind get the serial beside it.
    std::string name = descriptor.name;
    const auto taken = [&](const std::string& candidate) {
        const Atom atom = XInternAtom(d, candidate.c_str(), True);
        if (atom == None) return false;
        if (virtuals_.count(static_cast<uint32_t>(atom)) != 0) return true;
        for (const auto& m : monitorsLocked()) {
            if (m.id == atom) return true;
        }
        return false;
    };
    removeLeftover(name);
    if (taken(name)) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "%x", descriptor.serialNum);
        name += " ";
        name += serial;
        removeLeftover(name);
        if (taken(name)) return nullptr;
    }
    const Atom atom = XInternAtom(d, name.c_str(), False);
    if (atom == None || atom > 0xFFFFFFFFul) return nullptr;
    Virtual v;
    v.name = name;
    v.maxWidth = descriptor.maxPixelsWide;
    v.maxHeight = descriptor.maxPixelsHigh;
    v.mmWidth = static_cast<int>(std::lround(descriptor.sizeInMillimeters.width));
    v.mmHeight = static_cast<int>(std::lround(descriptor.sizeInMillimeters.height));
    const auto id = static_cast<uint32_t>(atom);
    virtuals_[id] = v;
    return std::make_unique<XRandrVirtualDisplay>(weak_from_this(), id);
}

void XRandrDisplays::putMonitorLocked(uint32_t id, const Virtual& v) {
    Display* d = connection_->display();
    XRRMonitorInfo* m = XRRAllocateMonitor(d, 0);
    if (!m) return;
    m->name = static_cast<Atom>(id);
    m->primary = v.primary ? True : False;
    m->automatic = False;
    m->x = v.x;
    m->y = v.y;
    m->width = v.current ? v.current->pixelWidth : 0;
    m->height = v.current ? v.current->pixelHeight : 0;
    m->mwidth = v.mmWidth;
    m->mheight = v.mmHeight;
    XRRSetMonitor(d, DefaultRootWindow(d), m);
    XRRFreeMonitors(m);
}

void XRandrDisplays::fitScreenLocked(int width, int height) {
    Display* d = connection_->display();
    width = std::max(width, 1);
    height = std::max(height, 1);
    XRRSetScreenSize(d, DefaultRootWindow(d), width, height, static_cast<int>(std::lround(width * kMillimetresPerPixel)),
                     static_cast<int>(std::lround(height * kMillimetresPerPixel)));
}

bool XRandrDisplays::publish(uint32_t id, const VirtualDisplaySettings& settings) {
    std::lock_guard lock(mutex_);
    auto it = virtuals_.find(id);
    if (it == virtuals_.end() || settings.modes.empty()) return false;
    Virtual next = it->second;
    const auto& p = settings.modes.front();
    const int scale = settings.hiDPI ? 2 : 1;
    const DisplayMode mode{p.width, p.height, p.width * scale, p.height * scale, p.refreshRate};
    if (mode.pixelWidth <= 0 || mode.pixelHeight <= 0 || static_cast<uint32_t>(mode.pixelWidth) > next.maxWidth ||
        static_cast<uint32_t>(mode.pixelHeight) > next.maxHeight) {
        return false;
    }
    const auto monitors = monitorsLocked();
    int right = 0;
    int fitW = 0;
    int fitH = 0;
    for (const auto& m : monitors) {
        if (m.id == id) continue;
        right = std::max(right, m.x + m.width);
        fitW = std::max(fitW, m.x + m.width);
        fitH = std::max(fitH, m.y + m.height);
    }
    if (!next.onServer) {
        next.x = right;
        next.y = 0;
    }
    fitW = std::max(fitW, next.x + mode.pixelWidth);
    fitH = std::max(fitH, next.y + mode.pixelHeight);
    // A region the screen cannot grow to is a refusal; nothing is changed.
    if (fitW > maxWidth_ || fitH > maxHeight_) return false;
    next.settings = settings;
    next.current = mode;
    {
        // Xvfb refuses a monitor whose name is in use, so a change is a delete and a set.
        ServerGrab grab(connection_->display());
        Display* d = connection_->display();
        if (next.onServer) XRRDeleteMonitor(d, DefaultRootWindow(d), static_cast<Atom>(id));
        fitScreenLocked(fitW, fitH);
        putMonitorLocked(id, next);
    }
    next.onServer = true;
    it->second = next;
    for (const auto& m : monitorsLocked()) {
        if (m.id == id) return m.width == mode.pixelWidth && m.height == mode.pixelHeight;
    }
    return false;
}

void XRandrDisplays::release(uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = virtuals_.find(id);
    if (it == virtuals_.end()) return;
    const bool onServer = it->second.onServer;
    virtuals_.erase(it);
    if (!onServer) return;
    ServerGrab grab(connection_->display());
    Display* d = connection_->display();
    XRRDeleteMonitor(d, DefaultRootWindow(d), static_cast<Atom>(id));
    int fitW = 0;
    int fitH = 0;
    for (const auto& m : monitorsLocked()) {
        if (m.id == id) continue;
        fitW = std::max(fitW, m.x + m.width);
        fitH = std::max(fitH, m.y + m.height);
    }
    if (fitW > 0 && fitH > 0) fitScreenLocked(fitW, fitH);
}

bool XRandrDisplays::waitForRegistration(uint32_t id, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    {
        std::lock_guard lock(mutex_);
        XSync(connection_->display(), False);
    }
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            for (const auto& m : monitorsLocked()) {
                if (m.id == id && m.width > 0) return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::duration<double>(kRegistrationPoll));
    }
}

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
        RRMode mode = 0;  // a new mode of an output-based monitor
        bool changed = false;
    };
    std::vector<Planned> plan;
    for (const auto& m : monitors) plan.push_back({m, m.x, m.y, m.width, m.height});
    for (const auto& [id, change] : changes) {
        auto p = std::find_if(plan.begin(), plan.end(), [id = id](const Planned& e) { return e.monitor.id == id; });
        if (p == plan.end()) return DisplayError::illegalArgument;
        if (change.origin) {
            if (change.origin->first < 0 || change.origin->second < 0) return DisplayError::illegalArgument;
            p->x = change.origin->first;
            p->y = change.origin->second;
        }
        if (change.mode) {
            if (p->monitor.output == 0) {
                auto v = virtuals_.find(id);
                if (v == virtuals_.end()) return DisplayError::illegalArgument;
                const auto offered = modesOf(v->second.settings, true);
                if (std::find(offered.begin(), offered.end(), *change.mode) == offered.end()) {
                    return DisplayError::illegalArgument;
                }
            } else {
                OutputPtr output(XRRGetOutputInfo(d, res.get(), p->monitor.output));
                if (!output) return DisplayError::failure;
                for (int i = 0; i < output->nmode && p->mode == 0; ++i) {
                    const auto* info = modeInfo(*res, output->modes[i]);
                    if (info && static_cast<int>(info->width) == change.mode->pixelWidth &&
                        static_cast<int>(info->height) == change.mode->pixelHeight) {
                        p->mode = output->modes[i];
                    }
                }
                if (p->mode == 0) return DisplayError::illegalArgument;
            }
            p->width = change.mode->pixelWidth;
            p->height = change.mode->pixelHeight;
        }
        p->changed = true;
    }
    int fitW = 0;
    int fitH = 0;
    for (const auto& p : plan) {
        fitW = std::max(fitW, p.x + p.width);
        fitH = std::max(fitH, p.y + p.height);
    }
    if (fitW > maxWidth_ || fitH > maxHeight_) return DisplayError::rangeCheck;
    // The display at the origin is the main one; without one the primary stays.
    const auto atOrigin =
        std::find_if(plan.begin(), plan.end(), [](const Planned& p) { return p.x == 0 && p.y == 0; });

    int32_t result = DisplayError::success;
    {
        ServerGrab grab(d);
        const auto [curW, curH] = screenSizeLocked();
        fitScreenLocked(std::max(curW, fitW), std::max(curH, fitH));
        for (auto& p : plan) {
            if (!p.changed || p.monitor.output == 0) continue;
            OutputPtr output(XRRGetOutputInfo(d, res.get(), p.monitor.output));
            if (!output || output->crtc == 0) {
                result = DisplayError::cannotComplete;
                continue;
            }
            CrtcPtr crtc(XRRGetCrtcInfo(d, res.get(), output->crtc));
            if (!crtc) {
                result = DisplayError::cannotComplete;
                continue;
            }
            const RRMode mode = p.mode != 0 ? p.mode : crtc->mode;
            if (XRRSetCrtcConfig(d, res.get(), output->crtc, CurrentTime, p.x, p.y, mode, crtc->rotation,
                                 crtc->outputs, crtc->noutput) != RRSetConfigSuccess) {
                result = DisplayError::cannotComplete;
            }
        }
        // Ours move, change mode and take or lose the primary flag; one monitor alone is primary.
        for (auto& p : plan) {
            if (p.monitor.output != 0) continue;
            auto v = virtuals_.find(p.monitor.id);
            if (v == virtuals_.end()) continue;
            Virtual next = v->second;
            next.x = p.x;
            next.y = p.y;
            if (auto c = changes.find(p.monitor.id); c != changes.end() && c->second.mode) next.current = c->second.mode;
            if (atOrigin != plan.end()) next.primary = atOrigin->monitor.id == p.monitor.id;
            if (!p.changed && next.primary == v->second.primary) continue;
            XRRDeleteMonitor(d, root, static_cast<Atom>(p.monitor.id));
            putMonitorLocked(p.monitor.id, next);
            v->second = next;
        }
        if (atOrigin != plan.end()) {
            XRRSetOutputPrimary(d, root, atOrigin->monitor.output);  // None for one of ours
        }
        fitScreenLocked(fitW, fitH);
    }
    return result;
}

}  // namespace platform::xrandr
