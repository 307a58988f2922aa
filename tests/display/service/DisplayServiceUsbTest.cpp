/*
 * Follows the primary display service from handshake to USB session and back to Wi-Fi when the
 * cable is pulled, and checks that an unproven tablet gets no session. The cable side uses real
 * sockets, while the Wi-Fi listeners live in an in-memory network. Socket replies come in real
 * time but timers run on a virtual executor, so the tests wait through advanceUntil, which drives
 * both. Sessions come from the real factory and are also kept in a list, which lets TearDown stop
 * them before the service is released.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/DisplayHubGlue.h"
#include "display/service/DisplayServiceFakes.h"
#include "display/service/MacDisplayService.h"
#include "display/session/MacDisplaySession.h"
#include "net/usb/FakeUsbmuxDaemon.h"
#include "net/usb/LoopbackTabletPort.h"
#include "net/usb/MacUsbmuxDialer.h"
#include "net/usb/UsbmuxSocketClient.h"
#include "platform/Notifications.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/SimInterfaceLister.h"
#include "platform/sim/SimWifiInterfaceMonitor.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

using Kind = LumaroMessage::Kind;

// The primary display service with the real cable dialer against the fake usbmux service,
// whose tablet ports are loopback servers; the hub is a recording one.
class DisplayServiceUsbTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stored before the socket client is constructed, so the fake service's path is in place
        // whenever the client reads it.
        settings.setString(UsbmuxSocketClient::kSocketPathKey, daemon.path());
        daemon.setDevices({{7, "UDID-7"}});
        // The dialer asks for the tablet's fixed ports; the fake service forwards them to the
        // ports the loopback servers were given.
        daemon.routePort(MacUsbmuxDialer::videoPort, videoPort.port());
        daemon.routePort(MacUsbmuxDialer::cursorPort, cursorPort.port());
        dialer = MacUsbmuxDialer::create({clock, executor, std::make_shared<UsbmuxSocketClient>(settings)});
        // The one address the service has to offer, so the endpoint resent after the cable goes
        // must list exactly this.
        interfaces.list = {{"eth0", "10.0.0.2", true, true, true, false}};
        // Starts below extreme, so that the jump caused by a USB admission can be seen, and its
        // absence too.
        DisplayQuality::set(settings, DisplayQuality::balanced);

        MacDisplayService::Environment e{.role = MacDisplayService::Role::primary,
                                         .clock = clock,
                                         .executor = executor,
                                         .settings = settings,
                                         .network = network,
                                         .interfaces = interfaces};
        e.wifiNames =
            std::make_shared<DisplayWifiNames>(executor, std::make_unique<platform::SimWifiInterfaceMonitor>());
        e.hub = hub;
        e.usbDialer = std::make_shared<UsbmuxDisplayDialer>(dialer);
        MacDisplaySession::Environment sessionEnvironment;
        sessionEnvironment.clock = &clock;
        sessionEnvironment.executor = &executor;
        sessionEnvironment.settings = &settings;
        sessionEnvironment.notifications = &notifications;
        auto real = MacDisplaySession::factory(sessionEnvironment);
        // Wraps the real factory to keep a second owner of each session, so teardown can still
        // stop one the service has let go.
        e.makeSession = [this, real](platform::StreamConnectionPtr connection,
                                     std::shared_ptr<MacVirtualDisplaySeam> display, bool extended) {
            auto session = real(std::move(connection), std::move(display), extended);
            sessions.push_back(session);
            return session;
        };
        service = MacDisplayService::make(std::move(e));
    }
    void TearDown() override {
        // Keep-alive is turned off ahead of the forced stop, so that the stop is not followed by
        // another dial.
        dialer->setKeepAlive(false);
        dialer->stop(true);
        for (auto& session : sessions) session->stop("测试结束");
        // Gives the dialer's loop up to three real seconds to finish while the executor and the
        // fake service still exist. The result is ignored, so a slow loop does not fail the test
        // here.
        advanceUntil([&] { return !dialer->isLoopRunning(); }, 3.0);
        sessions.clear();
        service.reset();
    }

    // Lets virtual time run on, a little at a time, while the fake service answers in real time.
    bool advanceUntil(const std::function<bool()>& done, double realSeconds = 8.0) {
        // The limit is on the steady clock, not the virtual one: a reply that does not come ends
        // the wait after eight real seconds by default, however far virtual time has moved.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // If the condition is not met in the short run, virtual time is pushed on by 0.05 s so
            // that delayed work falls due before the next check.
            if (!executor.runUntil(done, 0.01)) executor.advance(0.05);
        }
        return true;
    }

    // Member order matters: the executor refers to the clock and the notification centre to the
    // executor's main queue. C++ builds members in this order and destroys them in reverse.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log;
    FakeUsbmuxDaemon daemon;
    LoopbackTabletPort videoPort;
    LoopbackTabletPort cursorPort;
    platform::MemorySettings settings;
    platform::NotificationCenter notifications{executor.mainQueue()};
    platform::MemoryNetworkStack network;
    platform::SimInterfaceLister interfaces;
    std::shared_ptr<RecordingDisplayHub> hub = std::make_shared<RecordingDisplayHub>();
    std::shared_ptr<MacUsbmuxDialer> dialer;
    std::shared_ptr<MacDisplayService> service;
    std::vector<MacDisplaySessionPtr> sessions;
};

TEST_F(DisplayServiceUsbTest, AListedDeviceAndAProvenTabletGiveAUsbSessionUntilTheCableGoes) {
    service->handleHandshakeRequest(std::nullopt);
    executor.runUntilIdle();
    // Both replies come from the handshake alone; the session over the cable needs socket traffic
    // and is waited for afterwards.
    ASSERT_EQ(hub->toPrimary.size(), 2u);
    ASSERT_TRUE(advanceUntil([&] { return service->hasActiveSession(); })) << log.dump();
    EXPECT_EQ(service->displayLinkStatus(), (std::pair<bool, std::string>{true, "USB"}));
    EXPECT_EQ(DisplayQuality::current(settings), DisplayQuality::extreme);
    // The cursor link is a connection of its own and may arrive after the session is active, hence
    // a second wait.
    EXPECT_TRUE(advanceUntil([&] { return cursorPort.acceptedCount() == 1; }));
    EXPECT_FALSE(videoPort.closedByPeer());

    // Emptied so that the messages resent after the unplugging start at index 0.
    hub->toPrimary.clear();
    // An empty device list is how the fake service reports that the cable is gone.
    daemon.setDevices({});
    ASSERT_TRUE(advanceUntil([&] { return !service->hasActiveSession(); })) << log.dump();
    ASSERT_GE(hub->toPrimary.size(), 2u);
    EXPECT_EQ(hub->toPrimary[0], LumaroMessage::displayService(*service->videoPort(), {"10.0.0.2"}));
    EXPECT_EQ(hub->toPrimary[1], LumaroMessage::displayCursorChannel(*service->cursorPort()));
    EXPECT_EQ(log.count("🖥 显示器：USB 线已断开：立刻切回 Wi-Fi"), 1u) << log.dump();
    // The tablet's end learns of the close through a real socket, which can lag behind the service
    // freeing its slot.
    EXPECT_TRUE(advanceUntil([&] { return videoPort.closedByPeer(); }));
}

TEST_F(DisplayServiceUsbTest, WithoutAProvenTabletWhatTheDialerOpensIsClosed) {
    // The dialer still connects without trust; it is the service that must refuse to build a
    // session on the connection.
    hub->primaryTrusted = false;
    service->startUSBKeepAlive();
    ASSERT_TRUE(advanceUntil([&] { return videoPort.acceptedCount() >= 1; })) << log.dump();
    // Index 0 is the first accepted connection. Further ones are allowed for, which is why the
    // count above is checked with "at least".
    EXPECT_TRUE(advanceUntil([&] { return videoPort.closedByPeer(0); }));
    EXPECT_FALSE(service->hasActiveSession());
    // Nothing reached the session factory, so the refusal comes before a session is made, and the
    // quality keeps its starting value.
    EXPECT_TRUE(sessions.empty());
    EXPECT_EQ(DisplayQuality::current(settings), DisplayQuality::balanced);
}

}  // namespace
