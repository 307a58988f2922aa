// The tablet's one-finger touches on the streamed display, end to end on a real X server: the
// display session's control input, the touchscreen interpreter and the input applier joined by
// the app's wiring, XTest into a plain X window of another process under Xvfb and openbox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "app/InputLockedQueue.h"
#include "app/LateBoundApplier.h"
#include "display/session/DisplayInputContext.h"
#include "display/session/MacDisplayInputApplier.h"
#include "display/session/MacDisplaySession.h"
#include "display/session/SessionHarness.h"
#include "input/pointer/MacSingleFingerAxis.h"
#include "input/pointer/MacTouchDrag.h"
#include "input/pointer/TouchFakes.h"
#include "input/pointer/WarmOpenboxSuite.h"
#include "input/pointer/XTestWindow.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11PointerEventSink.h"
#include "platform/linux/x11/X11WindowList.h"
#include "support/Eventually.h"
#include "support/RequireServer.h"

namespace {

using namespace platform::x11;
using platform::Point;

bool eventually(const std::function<bool()>& done, double seconds = 5.0) {
    return lumaro::test::eventually(done, seconds);
}

class TouchRouteX11Test : public WarmOpenboxSuite {
protected:
    static void SetUpTestSuite() { startWarmOpenbox("1000x800x24"); }

    void SetUp() override {
        LUMARO_REQUIRE_SERVER(server_, reason_);
        name = server_->displayName();
        displays = X11Displays::open(h.clock, name, &reason_);
        ASSERT_TRUE(displays) << reason_;
        sink = X11PointerEventSink::open(displays, name, &reason_);
        ASSERT_TRUE(sink) << reason_;
        auto connection = XConnection::open(name, &reason_);
        ASSERT_TRUE(connection) << reason_;
        const auto main = displays->mainDisplay();
        ASSERT_TRUE(main);
        const uint32_t mainID = main->id;
        DisplayInputContext::setMainDisplayLookup([mainID] { return mainID; });

        // Wired as the app wires them: the interpreter sees the applier through its late-bound
        // slot, the applier and the session see the interpreter itself.
        auto touchApplier = std::make_shared<LateBoundApplier>();
        MacTouchDrag::Environment touch;
        touch.clock = &h.clock;
        touch.executor = &h.executor;
        touch.inputQueue = inputLockedQueue(h.executor.makeSerialQueue("com.lumaro.touchdrag.input"));
        touch.applier = touchApplier;
        touch.pointer = pointer;
        touch.axis = std::make_shared<MacSingleFingerAxis>(h.clock);
        touch.clickSink = sink;
        touch.ownPid = static_cast<int>(::getpid());
        drag = MacTouchDrag::make(std::move(touch));
        route = drag;

        MacDisplayInputApplier::Environment e;
        e.clock = &h.clock;
        e.executor = &h.executor;
        e.settings = &h.settings;
        e.displays = displays.get();
        e.pointer = sink;
        e.windows = makeX11WindowList(std::move(connection));
        e.ownPID = static_cast<int>(::getpid());
        e.touchDrag = route;
        applier = MacDisplayInputApplier::make(std::move(e));
        touchApplier->attach(applier);

        auto env = h.environment();
        // The session's screens are the X server's, as in the app: the input goes to the
        // display the session names, which the applier finds only in the X layout.
        env.displays = displays.get();
        env.applier = applier;
        env.touchDrag = route;
        auto [mac, tablet] = platform::MemoryConnection::makePair();
        session = MacDisplaySession::make(mac, h.virtualDisplay, false, std::move(env));
        tabletEnd = tablet;
    }

    // The middle of the window once openbox has placed it, in global points.
    std::optional<Point> middleOf(XTestWindow& windows, const std::string& window) {
        auto probe = XConnection::open(name);
        if (!probe) return std::nullopt;
        XApi& api = realXApi();
        const auto managed = [&] {
            return api.hasProperty(*probe, windows.id(window), api.internAtom(*probe, "_NET_FRAME_EXTENTS", false));
        };
        // Framed, and openbox done with it: it grabs the window's buttons and may focus it after
        // framing it.
        if (!eventually(managed) || !eventually([] { return server_->windowManagerAnswers(); })) return std::nullopt;
        const auto geometry = api.geometry(*probe, windows.id(window));
        if (!geometry || !geometry->viewable) return std::nullopt;
        return Point{double(geometry->x + geometry->width / 2), double(geometry->y + geometry->height / 2)};
    }
    void control(const DisplayControl& c) { session->handleControl(c); }
    static float nx(double x) { return float(x / 1000); }
    static float ny(double y) { return float(y / 800); }

    SessionHarness h;
    std::string name;
    std::shared_ptr<X11Displays> displays;
    std::shared_ptr<X11PointerEventSink> sink;
    std::shared_ptr<touch_fakes::Pointer> pointer = std::make_shared<touch_fakes::Pointer>();
    std::shared_ptr<MacTouchDrag> drag;
    std::shared_ptr<MacTouchDragSeam> route;
    std::shared_ptr<MacDisplayInputApplier> applier;
    std::shared_ptr<MacDisplaySession> session;
    std::shared_ptr<platform::MemoryConnection> tabletEnd;
};

TEST_F(TouchRouteX11Test, ADoubleTapFromTheTabletDoubleClicksTheWindowUnderTheFinger) {
    auto windows = XTestWindow::start(name, {"plain:400,300,200,200"});
    ASSERT_TRUE(windows);
    const auto middle = middleOf(*windows, "plain");
    ASSERT_TRUE(middle);

    h.clock.advance(1.0);
    control(DisplayControl::doubleClick(nx(middle->x), ny(middle->y)));
    // The cursor went through the applier to the finger; the later beats run on the main queue.
    EXPECT_TRUE(eventually([&] { return sink->cursorLocation() == *middle; }));
    h.executor.advance(1.0);
    const std::string at = " " + std::to_string(int(middle->x)) + " " + std::to_string(int(middle->y));
    for (int click = 0; click < 2; ++click) {
        EXPECT_EQ(windows->nextLine(), "press plain 1" + at) << click;
        EXPECT_EQ(windows->nextLine(), "release plain 1" + at) << click;
    }
    EXPECT_EQ(h.log().countStartingWith("📱 触屏：双击 "), 1u) << h.logs.dump();
}

TEST_F(TouchRouteX11Test, AOneFingerDragScrollsAndTheApplierHoldsBackAPressMeanwhile) {
    auto windows = XTestWindow::start(name, {"plain:400,300,200,200"});
    ASSERT_TRUE(windows);
    const auto middle = middleOf(*windows, "plain");
    ASSERT_TRUE(middle);

    h.clock.advance(1.0);
    control(DisplayControl::touchDrag(1, nx(middle->x), ny(middle->y)));
    double y = middle->y;
    for (int step = 0; step < 6; ++step) {
        h.clock.advance(0.008);
        y -= 6;
        control(DisplayControl::touchDrag(2, nx(middle->x), ny(y), 8));
    }
    // The interpreter scrolled the page and told the applier: a scroll gesture is under way.
    EXPECT_FALSE(pointer->scrolls.empty());
    EXPECT_TRUE(applier->scrollGestureActive());
    ASSERT_TRUE(applier->scrollGestureOriginPoint());
    EXPECT_NEAR(applier->scrollGestureOriginPoint()->x, middle->x, 1);
    EXPECT_NEAR(applier->scrollGestureOriginPoint()->y, middle->y, 1);
    EXPECT_LT(applier->scrollGestureDY(), 0);

    // A pencil press while the finger scrolls reaches no window: the applier asked the
    // interpreter (from under the input lock it already holds).
    for (int step = 0; step < 2; ++step) {
        h.clock.advance(0.008);
        control(DisplayControl::pointerMove(nx(middle->x), ny(middle->y)));
    }
    control(DisplayControl::button(0, true));
    control(DisplayControl::button(0, false));
    EXPECT_EQ(h.log().countContaining("｜来源=触屏单指"), 1u) << h.logs.dump();

    control(DisplayControl::touchDrag(3, nx(middle->x), ny(y)));
    EXPECT_FALSE(applier->scrollGestureActive());
    EXPECT_FALSE(applier->scrollGestureOriginPoint());

    // Once the scroll has ended a press goes through again.
    h.clock.advance(1.0);
    control(DisplayControl::pointerMove(nx(middle->x), ny(middle->y)));
    control(DisplayControl::button(0, true));
    control(DisplayControl::button(0, false));
    const std::string at = " " + std::to_string(int(middle->x)) + " " + std::to_string(int(middle->y));
    EXPECT_EQ(windows->nextLine(), "press plain 1" + at);
    EXPECT_EQ(windows->nextLine(), "release plain 1" + at);
}

}  // namespace
