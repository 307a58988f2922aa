// A running session follows the X desktop: a monitor added on a private Xvfb, with the layout
// change XRandR announces, reaches the session as one debounced rebuild and a new screen size on
// the cursor connection. The capturers and the encoder are scripted; the displays, the
// reconfiguration callback and the screen note are the real X ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "display/session/SessionHarness.h"
#include "display/wire/DisplayFrameAccumulator.h"
#include "platform/linux/x11/X11DesktopChanges.h"
#include "platform/linux/x11/X11Displays.h"
#include "support/RequireServer.h"
#include "support/XvfbServer.h"

namespace {

using lumaro::test::XvfbServer;
using platform::MemoryConnection;

TEST(DisplayChangesXvfbTest, AnAddedMonitorIsOneDebouncedRebuildAndANewScreen) {
    std::string reason;
    XvfbServer::Options options;
    options.screen = "1920x1080x24";
    auto server = XvfbServer::start(options, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    const std::string name = server->displayName();

    SessionHarness h;
    auto displays = platform::x11::X11Displays::open(h.clock, name);
    ASSERT_TRUE(displays);
    platform::x11::X11DisplayReconfiguration backend(name);
    platform::DisplayReconfigurationRegistry registry(backend, h.notifications);
    auto* center = &h.notifications;
    auto watch = platform::x11::watchDesktopChanges(
        {.screenParametersChanged = [center] { center->post(MacDisplaySession::screenParametersNote); },
         .activeSpaceChanged = [center] { center->post(MacDisplaySession::activeSpaceNote); }},
        name);
    ASSERT_TRUE(watch);
    // These counters only tell when both real X signals have come in, so that virtual time isn't
    // moved on too early. What the session did about them is checked through h.calls and the log.
    std::atomic<int> reconfigurations{0}, screenNotes{0};
    auto countReconfigurations = h.notifications.addObserver(platform::DisplayReconfiguration::notificationName,
                                                             [&](const auto&) { ++reconfigurations; });
    auto countScreens =
        h.notifications.addObserver(MacDisplaySession::screenParametersNote, [&](const auto&) { ++screenNotes; });
    // The lookup asks for the main display at each call instead of keeping an id, so it follows
    // the monitor added later. The captured shared pointer keeps the displays alive for it, and 0
    // stands for no main display.
    DisplayInputContext::setMainDisplayLookup([d = displays] {
        const auto main = d->mainDisplay();
        return main ? main->id : 0u;
    });

    auto env = h.environment();
    env.displays = displays.get();
    env.reconfiguration = &registry;
    auto pair = MemoryConnection::makePair();
    auto session = MacDisplaySession::make(pair.first, h.virtualDisplay, false, env);
    session->start();
    session->beginStreaming(1920, 1080, 60);
    h.executor.runUntilIdle();
    const auto before = displays->mainDisplay();
    ASSERT_TRUE(before);
    EXPECT_EQ(session->lastBuiltScreenKey(), std::to_string(before->id) + "-1920x1080");

    auto cursorPair = MemoryConnection::makePair();
    auto cursorTablet = cursorPair.second;
    session->attachCursorChannel(cursorPair.first);
    h.executor.runUntilIdle();
    DisplayFrameAccumulator frames{DisplayFrameAccumulator::macMaxPayload};
    // Each call drains what has arrived since the last one and returns the screen sizes in it, in
    // order. The accumulator outlives the calls, so a frame cut in two by one read is completed by
    // the next.
    const auto screens = [&] {
        std::vector<std::pair<int, int>> out;
        for (const auto& frame : frames.ingest(cursorTablet->takeReceived())) {
            if (auto message = DisplayDownlink::decode(frame.payload)) {
                if (const auto* s = message->as<DisplayDownlink::Screen>()) out.emplace_back(s->width, s->height);
            }
        }
        return out;
    };
    EXPECT_EQ(screens(), (std::vector<std::pair<int, int>>{{1920, 1080}}));
    // The first build's calls are dropped here, so the restart count below covers only the layout
    // change.
    h.calls.clear();

    // A monitor over the right half becomes the main display; the primary output's change is
    // what XRandR announces.
    const std::string prefix = "DISPLAY=" + name + " xrandr ";
    // The geometry reads width/mm x height/mm + x + y: 960 pixels wide from x = 960, so it ends at
    // 1920. The asterisk asks for a primary monitor and is quoted to keep the shell from expanding
    // it.
    ASSERT_EQ(std::system((prefix + "--setmonitor '*lumaro-half' 960/254x1080/286+960+0 none").c_str()), 0);
    ASSERT_EQ(std::system((prefix + "--output screen --primary").c_str()), 0);
    ASSERT_TRUE(h.executor.runUntil([&] { return reconfigurations > 0 && screenNotes > 0; }, 10));
    // The first round carries virtual time past the debounce. The second gives a further rebuild
    // the chance to run, so the count of exactly one also rules out a late duplicate.
    h.executor.advance(0.6);
    h.executor.runUntilIdle();
    h.executor.advance(0.6);
    h.executor.runUntilIdle();

    EXPECT_EQ(h.calls.count("mirror restart"), 1u) << ::testing::PrintToString(h.calls.texts());
    EXPECT_EQ(h.log().countStartingWith("🖥 显示器：屏幕配置真的变了 → "), 1u) << h.log().dump();
    // The 1920 × 1080 message was drained by the earlier call, so this list holds just the one
    // announcement that the change caused.
    EXPECT_EQ(screens(), (std::vector<std::pair<int, int>>{{960, 1080}}));
    session->terminate("测试结束");
    h.executor.runUntilIdle();
}

}  // namespace
