/*
 * Checks virtual displays on real X servers: an Xorg dummy server with spare outputs, and an Xvfb
 * server without one. Results are read from outside the code under test, over the `probe_`
 * connection and with the `xrandr` program. The Xorg server lives for the whole suite while each
 * test opens its own XRandrDisplays, so a test has to leave the screen as it found it. The
 * executor runs on a test clock, so guard checks and the delayed switch-off happen when a test
 * advances it. Positions and sizes on the server are in pixels.
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <gtest/gtest.h>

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
#include "support/ScopedLocalization.h"
#include "support/XorgDummyServer.h"
#include "support/XvfbServer.h"
#include "ui/panel/FakePanelServices.h"
#include "ui/panel/PanelModel.h"

namespace {

using lumaro::test::XorgDummyServer;
using lumaro::test::XvfbServer;

// What `xrandr` prints for the server.
std::string xrandr(const std::string& display, const std::string& arguments) {
    // Error output is taken in too, so a failed command shows up in the message of the check that
    // reads it. If the pipe can't be opened the result is empty.
    const std::string command = "DISPLAY=" + display + " xrandr " + arguments + " 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        // 512 doesn't limit a line: `fgets` hands over a longer one in pieces, and these are
        // joined in `out`.
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    return out;
}
std::string screenLine(const std::string& display) {
    // The first line carries the size of the whole screen, such as `current 1024 x 768`.
    // `--current` reports what the server already knows instead of probing the outputs again.
    const auto all = xrandr(display, "--current");
    return all.substr(0, all.find('\n'));
}
// The line `xrandr` prints for one output ("DUMMY1 disconnected 2184x1636+1024+0 ...").
std::string outputLine(const std::string& display, const std::string& output) {
    const auto all = xrandr(display, "--current");
    // The newline before and the blank after tie the match to a whole name at the start of a line,
    // so `DUMMY1` is found neither inside a monitor's description nor in a longer name such as
    // `DUMMY10`.
    const auto at = all.find("\n" + output + " ");
    if (at == std::string::npos) return {};
    // `at` is the newline before the wanted line, hence the + 1 and the - 1. If no newline
    // follows, `find` gives `npos` and `substr` takes the rest.
    return all.substr(at + 1, all.find('\n', at + 1) - at - 1);
}
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The area the output's CRTC scans out, read straight from the server.
struct CrtcArea {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    // Stays false, with the sizes at zero, for an output without a CRTC or mode, and also for a
    // name that the server doesn't list.
    bool on = false;
    bool operator==(const CrtcArea&) const = default;
};
CrtcArea crtcOf(Display* d, const std::string& outputName) {
    CrtcArea area;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    for (int i = 0; res && i < res->noutput; ++i) {
        XRROutputInfo* out = XRRGetOutputInfo(d, res, res->outputs[i]);
        if (out && std::string(out->name, out->nameLen) == outputName && out->crtc != 0) {
            XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, out->crtc);
            if (crtc && crtc->mode != None) area = {crtc->x, crtc->y, crtc->width, crtc->height, true};
            if (crtc) XRRFreeCrtcInfo(crtc);
        }
        if (out) XRRFreeOutputInfo(out);
    }
    if (res) XRRFreeScreenResources(res);
    return area;
}

// The server, the probe and the reason are static and shared by the tests; the other members are
// new for each. If no server started, `SetUp` and the checks in `TearDown` do nothing, and
// LUMARO_REQUIRE_SERVER at the top of the test deals with it.
class MacVirtualDisplayXorg : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // `release` hands the server over to a raw pointer, so `TearDownTestSuite` has to delete
        // it.
        server_ = XorgDummyServer::start(&reason_).release();
        if (server_) probe_ = XOpenDisplay(server_->displayName().c_str());
    }
    static void TearDownTestSuite() {
        // Closed before the server goes, because Xlib by default ends the process when a
        // connection is lost.
        if (probe_) XCloseDisplay(probe_);
        probe_ = nullptr;
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_) return;
        displays = platform::xrandr::XRandrDisplays::open(server_->displayName(), &reason_);
    }
    void TearDown() override {
        displays.reset();
        // Every test leaves the server as it found it.
        if (server_) {
            // The objects local to the test body are already destroyed here, so this sees the
            // server after their release. The next test starts from this state.
            EXPECT_TRUE(contains(screenLine(name()), "current 1024 x 768")) << screenLine(name());
            EXPECT_TRUE(contains(xrandr(name(), "--listmonitors"), "Monitors: 1"));
        }
    }
    const std::string& name() const { return server_->displayName(); }

    std::shared_ptr<MacVirtualDisplay> make(int slot) {
        // XRandrDisplays plays both parts, reading the arrangement and making displays.
        // `primaryDisplay` is copied at this moment, so a test that wants one must set it before
        // it calls `make`.
        MacVirtualDisplay::Environment e{.slot = slot,
                                         .clock = clock,
                                         .executor = executor,
                                         .settings = settings,
                                         .displays = displays,
                                         .factory = displays,
                                         .blockFor = {},
                                         .primaryDisplay = primaryDisplay};
        return MacVirtualDisplay::make(std::move(e));
    }
    // What the displays `make` makes give the main display back to; none by default.
    std::shared_ptr<MacPrimaryDisplay> primaryDisplay;

    static XorgDummyServer* server_;
    static Display* probe_;
    static std::string reason_;

    LogCapture logs;
    platform::TestClock clock;
    // Takes `clock`, so it has to be declared after it: members are initialised in the order of
    // declaration.
    platform::VirtualExecutor executor{clock};
    platform::MemorySettings settings;
    std::shared_ptr<platform::xrandr::XRandrDisplays> displays;
};

XorgDummyServer* MacVirtualDisplayXorg::server_ = nullptr;
Display* MacVirtualDisplayXorg::probe_ = nullptr;
std::string MacVirtualDisplayXorg::reason_;

// The numbers follow from DUMMY0 at 1024×768. Ours starts at x = 1024, and the screen grows to
// 1024 + 2184 = 3208 in width and to the taller height, 1636. The inner block ends the display's
// life, so that the checks after it see the output released.
TEST_F(MacVirtualDisplayXorg, EnsureExistsSwitchesOnAFreeOutputRightOfTheMainOneAndReleaseSwitchesItOff) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    ASSERT_TRUE(displays->isAvailable());
    {
        auto display = make(0);
        ASSERT_TRUE(display->ensureExists()) << logs.dump();
        executor.runUntilIdle();
        EXPECT_EQ(displays->outputName(display->displayID()), "DUMMY1");
        // A real CRTC drives it at the mode, beside DUMMY0.
        EXPECT_EQ(crtcOf(probe_, "DUMMY1"), (CrtcArea{1024, 0, 2184, 1636, true}));
        EXPECT_EQ(crtcOf(probe_, "DUMMY0"), (CrtcArea{0, 0, 1024, 768, true}));
        const auto monitors = xrandr(name(), "--listmonitors");
        EXPECT_TRUE(contains(monitors, "Monitors: 2")) << monitors;
        // The entry gives pixels/millimetres for width and height, then the position and the
        // output behind it. 2184/262 and 1636/197 join the mode's pixels to the panel's physical
        // size.
        EXPECT_TRUE(contains(monitors, "Corvix 虚拟屏（iPad） 2184/262x1636/197+1024+0  DUMMY1")) << monitors;
        EXPECT_TRUE(contains(screenLine(name()), "current 3208 x 1636")) << screenLine(name());
        EXPECT_TRUE(contains(outputLine(name(), "DUMMY1"), "2184x1636+1024+0")) << outputLine(name(), "DUMMY1");
        EXPECT_EQ(display->currentModePixels(), (StreamPlan::PixelSize{2184, 1636}));
        EXPECT_EQ(logs.countContaining("，桌面位置 1024,0 2184×1636 点 —— 12.9\"/13\" 兜底尺寸"), 1u) << logs.dump();
        // The input side's reader of the displays knows it by the same id, over the CRTC's area.
        auto inputDisplays = platform::x11::X11Displays::open(clock, name());
        ASSERT_TRUE(inputDisplays);
        const auto all = inputDisplays->activeDisplays();
        const auto same = std::find_if(all.begin(), all.end(),
                                       [&](const platform::DisplayInfo& i) { return i.id == display->displayID(); });
        ASSERT_NE(same, all.end());
        EXPECT_EQ(same->bounds, (platform::Rect{1024, 0, 2184, 1636}));
        // The enforcement finds its target in place.
        EXPECT_FALSE(display->enforceTargetMode(true));
        EXPECT_EQ(display->modeRefusals(), 0);
        // The X pointer reaches its centre: the server confines it to CRTC areas only.
        XTestFakeMotionEvent(probe_, DefaultScreen(probe_), 1024 + 1092, 818, CurrentTime);
        // Requests may wait in the client's buffer; the round trip makes sure that the server has
        // handled the motion before the position is read.
        XSync(probe_, False);
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(probe_, DefaultRootWindow(probe_), &root, &child, &rx, &ry, &wx, &wy, &mask);
        // 1092 and 818 are half of 2184 and 1636, so this is the centre of our display in screen
        // coordinates. With no CRTC there, the pointer would have been kept inside DUMMY0.
        EXPECT_EQ(rx, 1024 + 1092);
        EXPECT_EQ(ry, 818);
    }
    // Off again: no CRTC, no mode of ours, the screen back to its size.
    EXPECT_FALSE(crtcOf(probe_, "DUMMY1").on);
    // The hyphen matters: it is the start of our mode names, while the monitor's name has a blank
    // in that place. No such mode may stay on the server.
    EXPECT_FALSE(contains(xrandr(name(), "--current --verbose"), "Corvix-")) << xrandr(name(), "--current");
}

// The turned panel is 2048×2732: 2048 / 2.5 = 819.2 gives 818 points and 2732 / 2.5 = 1092.8 gives
// 1092, so the mode is 1636×2184 and the screen 1024 + 1636 = 2660 wide. On a live display the
// change is pending and completes on the executor. The callback gets the panel's size, not the
// mode's.
TEST_F(MacVirtualDisplayXorg, RotationChangesTheOutputsModeAndCallsBackOnce) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    auto display = make(0);
    ASSERT_TRUE(display->ensureExists()) << logs.dump();
    int calls = 0;
    const auto result = display->adaptTargetAsync(2048, 2732, [&](int64_t w, int64_t h, double) {
        ++calls;
        EXPECT_EQ(w, 2048);
        EXPECT_EQ(h, 2732);
    });
    EXPECT_TRUE(result.pending);
    executor.runUntilIdle();
    executor.advance(2.0);
    EXPECT_EQ(calls, 1) << logs.dump();
    EXPECT_EQ(crtcOf(probe_, "DUMMY1"), (CrtcArea{1024, 0, 1636, 2184, true}));
    const auto monitors = xrandr(name(), "--listmonitors");
    // The millimetres remain 262 and 197 as at the creation; the pixels alone have turned.
    EXPECT_TRUE(contains(monitors, "Corvix 虚拟屏（iPad） 1636/262x2184/197+1024+0  DUMMY1")) << monitors;
    EXPECT_TRUE(contains(screenLine(name()), "current 2660 x 2184")) << screenLine(name());
    // More time passes to bring out a second callback, should a later check cause one.
    executor.advance(5.0);
    EXPECT_EQ(calls, 1);
}

// Becoming the main display is a move as well as a flag: ours goes to the origin, and DUMMY0 to
// its right edge at x = 2184. `restore` undoes both and drops the saved layout. It takes a
// function for the display's id, not the id itself.
TEST_F(MacVirtualDisplayXorg, SetMainMakesOurOutputPrimaryAtTheOriginAndRestoreGivesItBack) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    auto display = make(0);
    ASSERT_TRUE(display->ensureExists()) << logs.dump();
    MacPrimaryDisplay primary(displays);
    ASSERT_TRUE(primary.setMain(display->displayID())) << logs.dump();
    EXPECT_TRUE(primary.isMain(display->displayID()));
    EXPECT_EQ(crtcOf(probe_, "DUMMY1"), (CrtcArea{0, 0, 2184, 1636, true}));
    EXPECT_EQ(crtcOf(probe_, "DUMMY0"), (CrtcArea{2184, 0, 1024, 768, true}));
    EXPECT_TRUE(contains(outputLine(name(), "DUMMY1"), "primary")) << outputLine(name(), "DUMMY1");
    EXPECT_FALSE(contains(outputLine(name(), "DUMMY0"), "primary")) << outputLine(name(), "DUMMY0");
    auto monitors = xrandr(name(), "--listmonitors");
    // `xrandr` puts `*` directly before the name of the primary monitor, so the star together with
    // the name shows which one it is.
    EXPECT_TRUE(contains(monitors, "*Corvix 虚拟屏（iPad） 2184/262x1636/197+0+0")) << monitors;

    ASSERT_TRUE(primary.restore([&] { return display->displayID(); })) << logs.dump();
    EXPECT_FALSE(primary.hasSavedLayout());
    EXPECT_EQ(crtcOf(probe_, "DUMMY0"), (CrtcArea{0, 0, 1024, 768, true}));
    EXPECT_EQ(crtcOf(probe_, "DUMMY1"), (CrtcArea{1024, 0, 2184, 1636, true}));
    EXPECT_TRUE(contains(outputLine(name(), "DUMMY0"), "primary")) << outputLine(name(), "DUMMY0");
    monitors = xrandr(name(), "--listmonitors");
    EXPECT_FALSE(contains(monitors, "*Corvix")) << monitors;
    EXPECT_FALSE(primary.isMain(display->displayID()));
}

// The step-down mode is one that the display published, 819×613 points with twice that in pixels,
// so the output can be moved to it from outside. The enforcement finds a mode other than its
// target and switches back; nothing had to be republished, hence false.
TEST_F(MacVirtualDisplayXorg, EnforcementSwitchesTheOutputBackFromAnotherPublishedMode) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    auto display = make(0);
    ASSERT_TRUE(display->ensureExists()) << logs.dump();
    const uint32_t id = display->displayID();
    const auto modes = displays->allModes(id, true);
    ASSERT_TRUE(modes);
    const platform::DisplayMode stepDown{819, 613, 1638, 1226, 60};
    // Makes sure that the switch below is to a listed mode; an unlisted one is refused, as the end
    // of this test shows.
    ASSERT_NE(std::find(modes->begin(), modes->end(), stepDown), modes->end());

    auto config = displays->beginConfiguration();
    ASSERT_TRUE(config);
    config->configureMode(id, stepDown);
    ASSERT_EQ(config->complete(platform::ConfigureScope::permanently), platform::DisplayError::success);
    EXPECT_EQ(crtcOf(probe_, "DUMMY1"), (CrtcArea{1024, 0, 1638, 1226, true}));
    EXPECT_TRUE(contains(xrandr(name(), "--listmonitors"), "Corvix 虚拟屏（iPad） 1638/262x1226/197+1024+0"));

    EXPECT_FALSE(display->enforceTargetMode(true));
    EXPECT_EQ(logs.count("🖥 虚拟屏：模式已切回 1092×818@2x（2184×1636 像素）"), 1u) << logs.dump();
    EXPECT_EQ(crtcOf(probe_, "DUMMY1"), (CrtcArea{1024, 0, 2184, 1636, true}));

    // A mode the display never published is refused and changes nothing.
    auto unknown = displays->beginConfiguration();
    unknown->configureMode(id, {500, 500, 1000, 1000, 60});
    EXPECT_EQ(unknown->complete(platform::ConfigureScope::forSession), platform::DisplayError::illegalArgument);
    EXPECT_EQ(crtcOf(probe_, "DUMMY1"), (CrtcArea{1024, 0, 2184, 1636, true}));
}

// A display tool that clones our output onto the main one (`xrandr --same-as`) puts it in a
// mirror set; the guard's check takes it out again, back right of the main display.
TEST_F(MacVirtualDisplayXorg, TheGuardUndoesACloneOfOurOutputOntoTheMainOne) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    auto display = make(0);
    ASSERT_TRUE(display->ensureExists()) << logs.dump();
    // Runs what the creation has queued, so that the repair further down comes from
    // `enforceModeOnce`.
    executor.runUntilIdle();
    const uint32_t id = display->displayID();
    ASSERT_EQ(displays->outputName(id), "DUMMY1");
    EXPECT_FALSE(displays->isInMirrorSet(id));
    const uint32_t main = displays->mainDisplayID();
    EXPECT_EQ(displays->mirrorsDisplay(main), 0u);

    xrandr(name(), "--output DUMMY1 --same-as DUMMY0");
    ASSERT_EQ(crtcOf(probe_, "DUMMY1").x, 0) << xrandr(name(), "--current");
    // With both outputs at the origin the two show the same area. The main display is reported as
    // the one that mirrors and ours as its source, so ours by itself mirrors nothing and yet
    // counts as part of the set.
    EXPECT_TRUE(displays->isInMirrorSet(id));
    EXPECT_EQ(displays->mirrorsDisplay(main), id);
    EXPECT_EQ(displays->mirrorsDisplay(id), 0u);

    display->enforceModeOnce();
    executor.runUntilIdle();
    EXPECT_EQ(crtcOf(probe_, "DUMMY1"), (CrtcArea{1024, 0, 2184, 1636, true})) << xrandr(name(), "--current");
    EXPECT_EQ(crtcOf(probe_, "DUMMY0"), (CrtcArea{0, 0, 1024, 768, true}));
    EXPECT_FALSE(displays->isInMirrorSet(id));
    EXPECT_EQ(
        logs.countContaining("🖥 虚拟屏：曾被系统挪进镜像集 → 已解绑回扩展模式（结果 0）"),
        1u)
        << logs.dump();
}

// The second panel is set before its display exists: 2388 / 2.5 = 955.2 and 1668 / 2.5 = 667.2 go
// down to the even 954 and 666, which makes a mode of 1908×1332. It starts where the first ends,
// 1024 + 2184 = 3208, and the screen is 3208 + 1908 = 5116 wide.
TEST_F(MacVirtualDisplayXorg, TwoSlotsSwitchOnTwoOutputs) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    auto first = make(0);
    auto second = make(1);
    EXPECT_FALSE(second->adaptTargetAsync(2388, 1668, {}).pending);
    ASSERT_TRUE(first->ensureExists()) << logs.dump();
    ASSERT_TRUE(second->ensureExists()) << logs.dump();
    EXPECT_NE(first->displayID(), second->displayID());
    EXPECT_EQ(crtcOf(probe_, "DUMMY1"), (CrtcArea{1024, 0, 2184, 1636, true}));
    EXPECT_EQ(crtcOf(probe_, "DUMMY2"), (CrtcArea{3208, 0, 1908, 1332, true}));
    const auto monitors = xrandr(name(), "--listmonitors");
    EXPECT_TRUE(contains(monitors, "Monitors: 3")) << monitors;
    // 229×160 mm belongs to the panel's 2388×1668 pixels, not to the mode's. The density is that
    // of 262 mm for 2732 pixels, about 10.4 pixels to the millimetre.
    EXPECT_TRUE(contains(monitors, "Corvix 虚拟屏（iPhone） 1908/229x1332/160+3208+0  DUMMY2")) << monitors;
    EXPECT_TRUE(contains(screenLine(name()), "current 5116 x 1636")) << screenLine(name());
    EXPECT_EQ(logs.countStartingWith("🖥 虚拟屏[第二屏]：已创建 display "), 1u) << logs.dump();
    // The first going leaves the second where it is; the screen still holds it.
    first.reset();
    EXPECT_FALSE(crtcOf(probe_, "DUMMY1").on);
    EXPECT_EQ(crtcOf(probe_, "DUMMY2"), (CrtcArea{3208, 0, 1908, 1332, true}));
    // The width stays 5116 because the second display still ends there. The height falls to the
    // taller of what is left, 1332 against 768.
    EXPECT_TRUE(contains(screenLine(name()), "current 5116 x 1332")) << screenLine(name());
}

TEST_F(MacVirtualDisplayXorg, TenSecondsAfterTheLastStreamTheOutputIsOffAndTheNextRequestTurnsItOn) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    auto display = make(0);
    display->streamBegan();
    ASSERT_TRUE(display->ensureExists()) << logs.dump();
    // Gets the guard's five checks, the last of them ten seconds after the creation, out of the
    // way before the stream ends.
    executor.advance(10.5);
    display->streamEnded();
    executor.advance(9.5);
    EXPECT_TRUE(crtcOf(probe_, "DUMMY1").on);
    // 9.5 + 0.5 makes exactly the ten seconds since the stream ended; half a second earlier the
    // CRTC still has to be on.
    executor.advance(0.5);
    EXPECT_FALSE(crtcOf(probe_, "DUMMY1").on);
    EXPECT_TRUE(contains(screenLine(name()), "current 1024 x 768")) << screenLine(name());
    EXPECT_TRUE(contains(xrandr(name(), "--listmonitors"), "Monitors: 1"));
    display->streamBegan();
    ASSERT_TRUE(display->ensureExists()) << logs.dump();
    EXPECT_EQ(crtcOf(probe_, "DUMMY1"), (CrtcArea{1024, 0, 2184, 1636, true}));
}

// If the output were merely switched off while it is the main one, DUMMY0 would stay at x = 2184
// without the primary flag. The display therefore gives the role back through the `primaryDisplay`
// it was made with, which also uses up the saved layout.
TEST_F(MacVirtualDisplayXorg, SwitchedOffWhileMainItGivesTheMainDisplayBackFirst) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    auto primary = std::make_shared<MacPrimaryDisplay>(displays);
    primaryDisplay = primary;
    auto display = make(0);
    display->streamBegan();
    ASSERT_TRUE(display->ensureExists()) << logs.dump();
    ASSERT_TRUE(primary->setMain(display->displayID())) << logs.dump();
    ASSERT_EQ(crtcOf(probe_, "DUMMY0"), (CrtcArea{2184, 0, 1024, 768, true}));
    display->streamEnded();
    executor.advance(10.0);
    EXPECT_FALSE(crtcOf(probe_, "DUMMY1").on);
    EXPECT_EQ(crtcOf(probe_, "DUMMY0"), (CrtcArea{0, 0, 1024, 768, true}));
    EXPECT_TRUE(contains(outputLine(name(), "DUMMY0"), "primary")) << outputLine(name(), "DUMMY0");
    EXPECT_FALSE(primary->hasSavedLayout());
}

// The panel's neighbours with the real main-display switch behind them, as the app wires it.
class ArrangingPanelServices final : public FakePanelServices {
public:
    explicit ArrangingPanelServices(std::shared_ptr<MacPrimaryDisplay> primary) : primary_(std::move(primary)) {}
    // These three calls reach the X server through `primary_`; the other services keep the
    // behaviour of FakePanelServices.
    bool isMainDisplay(uint32_t id) override { return primary_->isMain(id); }
    bool setMainDisplay(uint32_t id) override { return primary_->setMain(id); }
    bool restoreMainDisplay(std::function<uint32_t()> currentVirtualID) override {
        return primary_->restore(std::move(currentVirtualID));
    }

private:
    std::shared_ptr<MacPrimaryDisplay> primary_;
};

// After the first press the panel's state is read once the first refresh delay has passed, and the
// second refresh must not turn it back. The second press restores the layout, and there the state
// is expected to change with no time passing.
TEST_F(MacVirtualDisplayXorg, ThePanelsMainDisplaySwitchMakesTheTabletsMonitorPrimaryAndASecondPressGivesItBack) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    ScopedLocalization l10n{executor.mainQueue()};
    auto display = make(0);
    ASSERT_TRUE(display->ensureExists()) << logs.dump();
    // Declared before the model, so the model is destroyed first and the services outlive it.
    ArrangingPanelServices services(std::make_shared<MacPrimaryDisplay>(displays));
    services.virtualIDs[0] = display->displayID();
    services.owner = "D1";
    auto model = PanelModel::make({services, executor.mainQueue()});
    ASSERT_FALSE(model->state().mainDisplayIsPrimary);

    model->toggleMainDisplay(std::string("D1"), 0);
    // The message is built only when the check fails, which is just when there is a notice to
    // dereference.
    EXPECT_FALSE(model->state().mainDisplayNotice) << *model->state().mainDisplayNotice;
    executor.advance(PanelModel::kMainDisplayFirstRefresh);
    EXPECT_TRUE(model->state().mainDisplayIsPrimary);
    auto monitors = xrandr(name(), "--listmonitors");
    EXPECT_TRUE(contains(monitors, "*Corvix 虚拟屏（iPad） 2184/262x1636/197+0+0  DUMMY1")) << monitors;
    EXPECT_FALSE(contains(monitors, "*DUMMY0")) << monitors;
    executor.advance(PanelModel::kMainDisplaySecondRefresh);
    EXPECT_TRUE(model->state().mainDisplayIsPrimary);

    model->toggleMainDisplay(std::string("D1"), 0);
    EXPECT_FALSE(model->state().mainDisplayNotice) << *model->state().mainDisplayNotice;
    EXPECT_FALSE(model->state().mainDisplayIsPrimary);
    executor.runUntilIdle();
    monitors = xrandr(name(), "--listmonitors");
    // The monitor for DUMMY0 is listed under the output's own name, while ours has the name given
    // at its creation.
    EXPECT_TRUE(contains(monitors, "*DUMMY0 1024/")) << monitors;
    EXPECT_TRUE(contains(monitors, "+0+0  DUMMY0")) << monitors;
    EXPECT_FALSE(contains(monitors, "*Corvix")) << monitors;
    EXPECT_TRUE(contains(monitors, "Corvix 虚拟屏（iPad） 2184/262x1636/197+1024+0  DUMMY1")) << monitors;
    EXPECT_EQ(crtcOf(probe_, "DUMMY0"), (CrtcArea{0, 0, 1024, 768, true}));
}

// What a run that ended without its clean-up leaves: a mode of ours on DUMMY1, driven beside
// DUMMY0, under a monitor of our name.
void leaveAnOutputOn(Display* d, const std::string& monitorName) {
    // Everything goes through bare Xrandr calls on the given connection, so the XRandrDisplays
    // under test has no record of this output and has to find it on the server.
    const Window root = DefaultRootWindow(d);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
    RROutput output = 0;
    for (int i = 0; i < res->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(d, res, res->outputs[i]);
        if (std::string(info->name, info->nameLen) == "DUMMY1") output = res->outputs[i];
        XRRFreeOutputInfo(info);
    }
    // The mode structure points at this text without copying it, so the string must live until the
    // mode is created. It isn't const because the field wants a writable pointer.
    std::string modeName = "Corvix-640x480-60";
    XRRModeInfo mode{};
    mode.width = 640;
    mode.height = 480;
    mode.hSyncStart = 688;
    mode.hSyncEnd = 720;
    mode.hTotal = 800;
    mode.vSyncStart = 483;
    mode.vSyncEnd = 488;
    mode.vTotal = 510;
    // Pixels per line × lines per frame × frames per second: 800 × 510 × 60 = 24,480,000, which
    // makes the mode run at 60 Hz.
    mode.dotClock = 800ul * 510ul * 60ul;
    mode.name = modeName.data();
    mode.nameLength = static_cast<unsigned int>(modeName.size());
    const RRMode id = XRRCreateMode(d, root, &mode);
    // An output can be driven only at a mode on its own list, so this has to come before the CRTC
    // is set.
    XRRAddOutputMode(d, output, id);
    // The screen must be large enough before a CRTC can scan out there: 1024 + 640 = 1664 wide,
    // while DUMMY0's 768 lines already cover the 480.
    XRRSetScreenSize(d, root, 1664, 768, 440, 203);
    XRRFreeScreenResources(res);
    // Read again, because XRRSetCrtcConfig sends the configuration time held in this structure,
    // and the first copy is older than the changes above.
    res = XRRGetScreenResourcesCurrent(d, root);
    XRROutputInfo* info = XRRGetOutputInfo(d, res, output);
    RROutput outputs[] = {output};
    XRRSetCrtcConfig(d, res, info->crtcs[0], CurrentTime, 1024, 0, id, RR_Rotate_0, outputs, 1);
    XRRMonitorInfo* m = XRRAllocateMonitor(d, 1);
    m->name = XInternAtom(d, monitorName.c_str(), False);
    m->x = 1024;
    m->width = 640;
    m->height = 480;
    m->mwidth = 169;
    m->mheight = 127;
    m->outputs[0] = output;
    XRRSetMonitor(d, root, m);
    // This and the next two calls free the client's copies; the mode, the CRTC setting and the
    // monitor stay on the server.
    XRRFreeMonitors(m);
    XRRFreeOutputInfo(info);
    XRRFreeScreenResources(res);
    // Has the server handle all of it before another connection looks.
    XSync(d, False);
}

TEST_F(MacVirtualDisplayXorg, WhatAnEarlierRunLeftOnIsSwitchedOff) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    leaveAnOutputOn(probe_, "Corvix 虚拟屏（iPad）");
    ASSERT_EQ(crtcOf(probe_, "DUMMY1"), (CrtcArea{1024, 0, 640, 480, true}));
    // The argument is the start of the monitor's name without the label in brackets, so it fits
    // the names of both slots.
    displays->switchOffLeftovers("Corvix 虚拟屏");
    EXPECT_FALSE(crtcOf(probe_, "DUMMY1").on);
    EXPECT_TRUE(contains(xrandr(name(), "--listmonitors"), "Monitors: 1"));
    EXPECT_TRUE(contains(screenLine(name()), "current 1024 x 768")) << screenLine(name());
}

// The leftover occupies DUMMY1. Two monitors instead of three, and ours on DUMMY1 at the new mode,
// show that it was cleared away before an output was chosen.
TEST_F(MacVirtualDisplayXorg, ALeftoverOfTheSameNameGoesBeforeTheDisplayIsMade) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    leaveAnOutputOn(probe_, "Corvix 虚拟屏（iPad）");
    {
        auto display = make(0);
        ASSERT_TRUE(display->ensureExists()) << logs.dump();
        const auto monitors = xrandr(name(), "--listmonitors");
        EXPECT_TRUE(contains(monitors, "Monitors: 2")) << monitors;
        EXPECT_TRUE(contains(monitors, "Corvix 虚拟屏（iPad） 2184/262x1636/197+1024+0  DUMMY1")) << monitors;
    }
}

TEST_F(MacVirtualDisplayXorg, SwitchOffAllTurnsOffWhatThisProcessTurnedOn) {
    LUMARO_REQUIRE_SERVER(server_ && displays, reason_);
    auto display = make(0);
    ASSERT_TRUE(display->ensureExists()) << logs.dump();
    ASSERT_TRUE(crtcOf(probe_, "DUMMY1").on);
    // Called while `display` is still alive. Its own release at the end of the test then comes
    // after the output is off, and the teardown expects the starting state all the same.
    displays->switchOffAll();
    EXPECT_FALSE(crtcOf(probe_, "DUMMY1").on);
    EXPECT_FALSE(crtcOf(probe_, "DUMMY0").x != 0);
}

// Xvfb has one output, the main one: nothing can be switched on.
TEST(MacVirtualDisplayXvfb, OneOutputOnlyFallsBackNamingWhyAndLeavesNoMonitor) {
    std::string reason;
    XvfbServer::Options options;
    options.screen = "6144x2304x24";
    // This case needs a server without a spare output, so it starts its own. `displays` is
    // declared later and so lets go of the server before the server is stopped.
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
    // Nothing of the failed attempt may remain: no id, no monitor of our name, and the screen
    // still at the 6144×2304 it was started with.
    EXPECT_FALSE(display->ensureExists());
    EXPECT_EQ(display->displayID(), 0u);
    EXPECT_EQ(
        logs.count(
            "🖥 虚拟屏：X 上没有空闲的输出口（要一个未接显示器的或 VIRTUAL 输出）⇒ 建不了扩展屏"),
        1u)
        << logs.dump();
    // The general line follows the cause here too, with the same wording as for a failed creation
    // on the simulated displays.
    EXPECT_EQ(logs.count("🖥 虚拟屏：CGVirtualDisplay 创建失败 → 回退镜像模式"), 1u) << logs.dump();
    const auto monitors = xrandr(server->displayName(), "--listmonitors");
    EXPECT_TRUE(contains(monitors, "Monitors: 1")) << monitors;
    EXPECT_FALSE(contains(monitors, "Corvix")) << monitors;
    EXPECT_TRUE(contains(screenLine(server->displayName()), "current 6144 x 2304"))
        << screenLine(server->displayName());
}

}  // namespace
