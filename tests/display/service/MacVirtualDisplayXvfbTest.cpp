/*
 * Checks MacVirtualDisplay and MacPrimaryDisplay against a live Xvfb server instead of a fake.
 * Requests go in through XRandrDisplays, and the outcome is read back through a separate path, the
 * text of the xrandr tool, so a wrong belief held inside the display code still shows. The
 * fixture's tests share one server and one setup connection, while displays, settings, logs and
 * the virtual clock are new for each test. A test therefore depends on the ones before it having
 * removed their monitors. The last test starts its own, smaller server.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "display/service/MacPrimaryDisplay.h"
#include "display/service/MacVirtualDisplay.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/xrandr/XRandrDisplays.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "support/RequireServer.h"
#include "support/XvfbServer.h"

namespace {

using lumaro::test::XvfbServer;

// What `xrandr` prints for the server: the monitors and the first line with the screen size.
std::string xrandr(const XvfbServer& server, const std::string& arguments) {
    // Error output is merged in, so a failing check that prints this text also shows why xrandr
    // failed.
    const std::string command = "DISPLAY=" + server.displayName() + " xrandr " + arguments + " 2>&1";
    std::string out;
    // If the pipe cannot be opened the result is empty. An empty text passes a check that
    // something is absent, so keep those checks next to one that expects some text.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    return out;
}
std::string screenLine(const XvfbServer& server) {
    const auto all = xrandr(server, "--current");
    // Without a newline, find gives npos and substr returns the whole text, so a one-line error
    // message survives intact.
    return all.substr(0, all.find('\n'));
}
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Gives the server's one output a 1920 x 1080 mode and fits the screen to it. The connection
// stays open for the suite, as the mode belongs to the client that made it.
Display* giveOutputFullHd(const std::string& name) {
    Display* d = XOpenDisplay(name.c_str());
    if (!d) return nullptr;
    const Window root = DefaultRootWindow(d);
    // From here on the connection is returned even when no output is found; null means only that
    // it could not be opened. The caller has to close whatever it gets.
    XRRScreenResources* res = XRRGetScreenResources(d, root);
    if (!res || res->noutput < 1) return d;
    XRRModeInfo info{};
    std::string modeName = "1920x1080";
    info.width = 1920;
    info.height = 1080;
    // The refresh rate follows from the totals: 148500000 / (2200 × 1125) = 60 Hz.
    info.dotClock = 148500000;
    info.hTotal = 2200;
    info.vTotal = 1125;
    // The structure only points at the characters, so modeName has to outlive XRRCreateMode.
    info.name = modeName.data();
    info.nameLength = static_cast<unsigned int>(modeName.size());
    const RRMode mode = XRRCreateMode(d, root, &info);
    const RROutput output = res->outputs[0];
    XRRAddOutputMode(d, output, mode);
    XRROutputInfo* out = XRRGetOutputInfo(d, res, output);
    RROutput outputs[] = {output};
    // The CRTC has to take the smaller mode before the screen shrinks: the server refuses a screen
    // size that does not contain an active CRTC.
    XRRSetCrtcConfig(d, res, out->crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, outputs, 1);
    // The millimetres correspond to 96 dpi: 1920 × 25.4 / 96 = 508 and 1080 × 25.4 / 96 ≈ 286.
    XRRSetScreenSize(d, root, 1920, 1080, 508, 286);
    XRRFreeOutputInfo(out);
    XRRFreeScreenResources(res);
    // Waits until the server has handled the requests, so connections opened later see the final
    // layout.
    XSync(d, False);
    return d;
}

class MacVirtualDisplayXvfb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        XvfbServer::Options options;
        // Sets how far the screen can grow later. giveOutputFullHd shrinks it to 1920 x 1080,
        // which leaves 4224 pixels of width to the right of the output.
        options.screen = "6144x2304x24";
        // The static pointer takes ownership from the smart pointer; TearDownTestSuite deletes it.
        server_ = XvfbServer::start(options, &reason_).release();
        if (server_) setup_ = giveOutputFullHd(server_->displayName());
    }
    static void TearDownTestSuite() {
        // Has to come before the server is deleted, since Xlib by default ends the process when it
        // talks to a server that has gone.
        if (setup_) XCloseDisplay(setup_);
        setup_ = nullptr;
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // displays stays null without a server, and each test hands that condition and reason_ to
        // LUMARO_REQUIRE_SERVER first.
        if (!server_) return;
        displays = platform::xrandr::XRandrDisplays::open(server_->displayName(), &reason_);
    }

    std::shared_ptr<MacVirtualDisplay> make(int slot) {
        // One XRandrDisplays object serves as both the reader and the factory, so the ids a test
        // gets from the display can be looked up directly in displays.
        MacVirtualDisplay::Environment e{.slot = slot,
                                         .clock = clock,
                                         .executor = executor,
                                         .settings = settings,
                                         .displays = displays,
                                         .factory = displays,
                                         .blockFor = {}};
        return MacVirtualDisplay::make(std::move(e));
    }

    static XvfbServer* server_;
    static Display* setup_;
    static std::string reason_;

    LogCapture logs;
    // Has to be declared before executor, whose initializer takes it.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::MemorySettings settings;
    std::shared_ptr<platform::xrandr::XRandrDisplays> displays;
};

XvfbServer* MacVirtualDisplayXvfb::server_ = nullptr;
Display* MacVirtualDisplayXvfb::setup_ = nullptr;
std::string MacVirtualDisplayXvfb::reason_;

TEST_F(MacVirtualDisplayXvfb, EnsureExistsAddsTheMonitorRightOfTheOutputAndReleaseRemovesIt) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    ASSERT_TRUE(displays->isAvailable());
    {
        auto display = make(0);
        ASSERT_TRUE(display->ensureExists()) << logs.dump();
        executor.runUntilIdle();
        const auto monitors = xrandr(*server_, "--listmonitors");
        EXPECT_TRUE(contains(monitors, "Monitors: 2")) << monitors;
        // xrandr prints width/mm x height/mm + x + y. The x of 1920 is the right edge of the
        // output.
        EXPECT_TRUE(contains(monitors, "Corvix 虚拟屏（iPad） 2184/262x1636/197+1920+0")) << monitors;
        // The screen grows to enclose both monitors: 1920 + 2184 = 4104 wide, and the taller 1636
        // high.
        EXPECT_TRUE(contains(screenLine(*server_), "current 4104 x 1636")) << screenLine(*server_);
        EXPECT_EQ(display->currentModePixels(), (StreamPlan::PixelSize{2184, 1636}));
        EXPECT_EQ(logs.countContaining("，桌面位置 1920,0 2184×1636 点 —— 12.9\"/13\" 兜底尺寸"), 1u) << logs.dump();
        // The input side's reader of the displays knows it by the same id.
        auto inputDisplays = platform::x11::X11Displays::open(clock, server_->displayName());
        ASSERT_TRUE(inputDisplays);
        const auto all = inputDisplays->activeDisplays();
        const auto same = std::find_if(all.begin(), all.end(),
                                       [&](const platform::DisplayInfo& i) { return i.id == display->displayID(); });
        // Stops the test before the iterator is dereferenced below.
        ASSERT_NE(same, all.end());
        EXPECT_EQ(same->bounds.width, 2184);
        EXPECT_EQ(displays->bounds(display->displayID()), (platform::Rect{1920, 0, 2184, 1636}));
        // The enforcement finds its target in place.
        EXPECT_FALSE(display->enforceTargetMode(true));
        EXPECT_EQ(display->modeRefusals(), 0);
    }
    // The display went out of scope above, which has to take its monitor away and shrink the
    // screen back to the output alone.
    const auto monitors = xrandr(*server_, "--listmonitors");
    EXPECT_TRUE(contains(monitors, "Monitors: 1")) << monitors;
    EXPECT_TRUE(contains(screenLine(*server_), "current 1920 x 1080")) << screenLine(*server_);
}

TEST_F(MacVirtualDisplayXvfb, RotationTurnsTheMonitorAndCallsBackOnce) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    auto display = make(0);
    ASSERT_TRUE(display->ensureExists()) << logs.dump();
    int calls = 0;
    // The callback reports the requested panel size, 2048 x 2732, not the 1636 x 2184 the monitor
    // ends up with.
    const auto result = display->adaptTargetAsync(2048, 2732, [&](int64_t w, int64_t h, double) {
        ++calls;
        EXPECT_EQ(w, 2048);
        EXPECT_EQ(h, 2732);
    });
    EXPECT_TRUE(result.pending);
    executor.runUntilIdle();
    executor.advance(2.0);
    EXPECT_EQ(calls, 1) << logs.dump();
    const auto monitors = xrandr(*server_, "--listmonitors");
    // The pixel sizes swap, but the millimetres stay 262 and 197. The screen becomes 1920 + 1636 =
    // 3556 wide.
    EXPECT_TRUE(contains(monitors, "Corvix 虚拟屏（iPad） 1636/262x2184/197+1920+0")) << monitors;
    EXPECT_TRUE(contains(screenLine(*server_), "current 3556 x 2184")) << screenLine(*server_);
    // Moves virtual time on to catch a late second callback.
    executor.advance(5.0);
    EXPECT_EQ(calls, 1);
}

TEST_F(MacVirtualDisplayXvfb, SetMainMakesItPrimaryAtTheOriginAndRestoreUndoesIt) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    auto display = make(0);
    ASSERT_TRUE(display->ensureExists()) << logs.dump();
    MacPrimaryDisplay primary(displays);
    ASSERT_TRUE(primary.setMain(display->displayID())) << logs.dump();
    EXPECT_TRUE(primary.isMain(display->displayID()));
    auto monitors = xrandr(*server_, "--listmonitors");
    // An asterisk before the name marks the primary monitor.
    EXPECT_TRUE(contains(monitors, "*Corvix 虚拟屏（iPad） 2184/262x1636/197+0+0")) << monitors;
    // The plus sign marks a monitor the server derives from an output. With the name directly
    // after it there is no asterisk, so the output is no longer primary. It now begins at 2184,
    // the right edge of the virtual monitor.
    EXPECT_TRUE(contains(monitors, "+screen 1920/")) << monitors;
    EXPECT_TRUE(contains(monitors, "+2184+0  screen")) << monitors;
    EXPECT_FALSE(contains(monitors, "*screen")) << monitors;

    // Takes a callable rather than an id, so the id is looked up when restore asks for it.
    ASSERT_TRUE(primary.restore([&] { return display->displayID(); })) << logs.dump();
    EXPECT_FALSE(primary.hasSavedLayout());
    monitors = xrandr(*server_, "--listmonitors");
    EXPECT_TRUE(contains(monitors, "Corvix 虚拟屏（iPad） 2184/262x1636/197+1920+0")) << monitors;
    EXPECT_FALSE(contains(monitors, "*Corvix")) << monitors;
    EXPECT_TRUE(contains(monitors, "*screen")) << monitors;
    EXPECT_TRUE(contains(monitors, "+0+0  screen")) << monitors;
    EXPECT_FALSE(primary.isMain(display->displayID()));
}

TEST_F(MacVirtualDisplayXvfb, EnforcementTakesTheMonitorOutOfItsLowResolutionDuplicate) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    auto display = make(0);
    ASSERT_TRUE(display->ensureExists()) << logs.dump();
    const uint32_t id = display->displayID();
    const auto modes = displays->allModes(id, true);
    ASSERT_TRUE(modes);
    // Half the target on each side: 2184 / 2 = 1092 and 1636 / 2 = 818. It matches the 1092×818@2x
    // target in points but has a quarter of its pixels, and is listed only when allModes gets
    // true.
    const platform::DisplayMode duplicate{1092, 818, 1092, 818, 60};
    EXPECT_NE(std::find(modes->begin(), modes->end(), duplicate), modes->end());
    const auto plain = displays->allModes(id, false);
    EXPECT_EQ(std::find(plain->begin(), plain->end(), duplicate), plain->end());

    auto config = displays->beginConfiguration();
    ASSERT_TRUE(config);
    config->configureMode(id, duplicate);
    ASSERT_EQ(config->complete(platform::ConfigureScope::permanently), platform::DisplayError::success);
    EXPECT_TRUE(contains(xrandr(*server_, "--listmonitors"), "Corvix 虚拟屏（iPad） 1092/262x818/197+1920+0"));
    // The width is 1920 + 1092 = 3012; the height falls back to the output's 1080, now taller than
    // 818.
    EXPECT_TRUE(contains(screenLine(*server_), "current 3012 x 1080")) << screenLine(*server_);

    // The result is false here as well as in the first test, where nothing had to change, so it
    // does not tell whether a switch took place. The log line and the xrandr text do.
    EXPECT_FALSE(display->enforceTargetMode(true));
    EXPECT_EQ(logs.count("🖥 虚拟屏：模式已切回 1092×818@2x（2184×1636 像素）"), 1u) << logs.dump();
    EXPECT_TRUE(contains(xrandr(*server_, "--listmonitors"), "Corvix 虚拟屏（iPad） 2184/262x1636/197+1920+0"));

    // A region the screen cannot grow to is refused and changes nothing.
    auto tooFar = displays->beginConfiguration();
    // The right edge would be 5000 + 2184 = 7184, beyond the server's 6144.
    tooFar->configureOrigin(id, 5000, 0);
    EXPECT_EQ(tooFar->complete(platform::ConfigureScope::forSession), platform::DisplayError::rangeCheck);
    EXPECT_EQ(displays->bounds(id), (platform::Rect{1920, 0, 2184, 1636}));
}

TEST_F(MacVirtualDisplayXvfb, SecondSlotGetsAMonitorOfItsOwn) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    auto first = make(0);
    auto second = make(1);
    // The second tablet's smaller panel, so both fit beside the output.
    EXPECT_FALSE(second->adaptTargetAsync(2388, 1668, {}).pending);
    // The second monitor is expected at 1920 + 2184 = 4104 and ends at 4104 + 1908 = 6012, within
    // 6144. At the default width it would end at 6288.
    ASSERT_TRUE(first->ensureExists()) << logs.dump();
    ASSERT_TRUE(second->ensureExists()) << logs.dump();
    EXPECT_NE(first->displayID(), second->displayID());
    const auto monitors = xrandr(*server_, "--listmonitors");
    EXPECT_TRUE(contains(monitors, "Monitors: 3")) << monitors;
    EXPECT_TRUE(contains(monitors, "Corvix 虚拟屏（iPhone） 1908/229x1332/160+4104+0")) << monitors;
    EXPECT_EQ(logs.countStartingWith("🖥 虚拟屏[第二屏]：已创建 display "), 1u) << logs.dump();
}

TEST_F(MacVirtualDisplayXvfb, TwoTabletsOfOneKindGetDistinctMonitorsAndALeftoverIsReplaced) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    // A monitor of the name that an earlier run left at x 4000.
    {
        // Made on the setup connection with no outputs attached, so it is independent of the
        // connection that displays already holds.
        XRRMonitorInfo* m = XRRAllocateMonitor(setup_, 0);
        m->name = XInternAtom(setup_, "Corvix 虚拟屏（iPad）", False);
        m->x = 4000;
        m->width = 640;
        m->height = 480;
        m->mwidth = 100;
        m->mheight = 80;
        // Widens the screen to the leftover's right edge, 4000 + 640.
        XRRSetScreenSize(setup_, DefaultRootWindow(setup_), 4640, 1080, 1227, 286);
        XRRSetMonitor(setup_, DefaultRootWindow(setup_), m);
        XRRFreeMonitors(m);
        XSync(setup_, False);
    }
    // Makes the second slot an iPad too. RandR tells monitors apart by name, so the second one
    // needs the suffix expected below.
    settings.setString("lm.panel.secondPeerModel", "iPad Air");
    auto first = make(0);
    auto second = make(1);
    EXPECT_FALSE(second->adaptTargetAsync(2388, 1668, {}).pending);
    ASSERT_TRUE(first->ensureExists()) << logs.dump();
    ASSERT_TRUE(second->ensureExists()) << logs.dump();
    const auto monitors = xrandr(*server_, "--listmonitors");
    // The output and the two new monitors make three; a surviving leftover would make four.
    EXPECT_TRUE(contains(monitors, "Monitors: 3")) << monitors;
    EXPECT_TRUE(contains(monitors, "Corvix 虚拟屏（iPad） 2184/262x1636/197+1920+0")) << monitors;
    EXPECT_TRUE(contains(monitors, "Corvix 虚拟屏（iPad） 4c4d0002 1908/229x1332/160+4104+0")) << monitors;
}

TEST(MacVirtualDisplayXvfbSmall, AScreenTooSmallFallsBackAndLeavesNoMonitor) {
    std::string reason;
    XvfbServer::Options options;
    options.screen = "1920x1080x24";
    auto server = XvfbServer::start(options, &reason);
    LUMARO_REQUIRE_SERVER(server != nullptr, reason);
    auto displays = platform::xrandr::XRandrDisplays::open(server->displayName(), &reason);
    ASSERT_TRUE(displays) << reason;
    LogCapture logs;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::MemorySettings settings;
    auto display = MacVirtualDisplay::make({.slot = 0,
                                            .clock = clock,
                                            .executor = executor,
                                            .settings = settings,
                                            .displays = displays,
                                            .factory = displays,
                                            .blockFor = {}});
    // The monitor would need a screen 1920 + 2184 = 4104 wide and 1636 high, while this server
    // stops at 1920 x 1080. Failure has to leave the id at 0 and only the output's own monitor.
    EXPECT_FALSE(display->ensureExists());
    EXPECT_EQ(display->displayID(), 0u);
    EXPECT_EQ(logs.count("🖥 虚拟屏：applySettings 返回 false → 回退镜像模式"), 1u) << logs.dump();
    const auto monitors = xrandr(*server, "--listmonitors");
    EXPECT_TRUE(contains(monitors, "Monitors: 1")) << monitors;
    EXPECT_FALSE(contains(monitors, "Corvix")) << monitors;
}

}  // namespace
