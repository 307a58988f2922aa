// The control dialer as the hub's tunnel dialer, end to end: through the fake usbmux service
// to a tablet's control port on 127.0.0.1, whose frames reach the hub's dispatcher as USB
// traffic and whose ping the hub answers over the same tunnel.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/protocol/MessageAccumulator.h"
#include "core/protocol/MessageCodec.h"
#include "net/MacServerManager.h"
#include "net/usb/FakeUsbmuxDaemon.h"
#include "net/usb/LoopbackTabletPort.h"
#include "net/usb/MacControlUsbmuxDialer.h"
#include "net/usb/UsbmuxSocketClient.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/SimInterfaceLister.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ExecutorEventually.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace {

// Goes through iterators, so zero bytes inside an encoded message survive in the string and frames
// can be joined with `+`.
std::string frame(const LumaroMessage& message) {
    const auto bytes = MessageCodec::encode(message);
    return {bytes.begin(), bytes.end()};
}

// The hub and the dialer are declared after the clock, executor, daemon and tablet they work with,
// so they are destroyed first. `inbound` and its mutex go even before the hub, whose handler
// writes to them; TearDown therefore has to stop the hub and drain the executor while everything
// still exists.
struct UsbControlTunnelHubTest : ::testing::Test {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    TempHome home;
    FakeUsbmuxDaemon daemon;
    LoopbackTabletPort tablet;
    platform::MemorySettings settings;
    platform::MemoryNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    platform::SimInterfaceLister interfaces;
    std::shared_ptr<MacControlUsbmuxDialer> dialer;
    std::shared_ptr<MacServerManager> hub;

    std::mutex inboundMutex;
    std::vector<std::pair<LumaroMessage::Kind, MacServerManager::InboundTransport>> inbound;

    void SetUp() override {
        daemon.setDevices({{7, "UDID-7"}});
        daemon.routePort(MacControlUsbmuxDialer::controlPort, tablet.port());
        settings.setString(UsbmuxSocketClient::kSocketPathKey, daemon.path());
        dialer = MacControlUsbmuxDialer::create({clock, executor, std::make_shared<UsbmuxSocketClient>(settings)});

        MacServerManager::Environment environment{clock, executor, network, bonjour, interfaces};
        // The fixture keeps its own pointer to the dialer, so a test can ask whether the loop has
        // ended after the hub took the tunnel.
        environment.services.controlDialer = dialer;
        environment.home = home.path();
        hub = MacServerManager::make(std::move(environment));
        hub->setInboundHandler(
            [this](const LumaroMessage& message, bool, MacServerManager::InboundTransport via, const SlotRole&) {
                // Pairs with the locks in the test body, which looks at `inbound` while it polls.
                std::lock_guard lock(inboundMutex);
                inbound.emplace_back(message.kind(), via);
            });
    }
    void TearDown() override {
        hub->stop();
        executor.runUntilIdle();
    }

    // What the tablet has received, decoded.
    std::vector<LumaroMessage> tabletReceived(size_t connection = 0) {
        const std::string bytes = tablet.received(connection);
        // A new accumulator for each call: no half-read frame carries over from one poll to the
        // next.
        MessageAccumulator accumulator;
        return accumulator.ingest(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    // Looks for the message anywhere in the stream, so other messages from the hub do not disturb
    // the check.
    bool tabletGot(const LumaroMessage& message, size_t connection = 0) {
        for (const auto& m : tabletReceived(connection)) {
            if (m == message) return true;
        }
        return false;
    }
    bool eventually(const std::function<bool()>& condition) { return lumaro::test::eventually(executor, condition); }
    // The hub has the tunnel up and the tablet has taken the connection on its side (its
    // accept may finish after the service already reported the tunnel connected).
    bool tunnelUp(size_t tabletConnections = 1) {
        return eventually(
            [&] { return hub->linkSnapshot().usbControlUp && tablet.acceptedCount() == tabletConnections; });
    }
};

TEST_F(UsbControlTunnelHubTest, APingOverTheTunnelReachesTheHubAndItsPongComesBack) {
    hub->start();
    ASSERT_TRUE(tunnelUp()) << "the hub starts the dialer and takes the tunnel";
    EXPECT_EQ(log.count("[链路] USB 控制端口 57324 已拨通（设备 UDID-7）"), 1u);
    EXPECT_EQ(log.count("[链路] USB 控制隧道已连接（iPad 57324）"), 1u);
    EXPECT_FALSE(dialer->isLoopRunning()) << "delivered: the run is over";

    // Both frames travel in one send, so the hub has to split them itself.
    tablet.send(0, frame(LumaroMessage::ping(42)) + frame(LumaroMessage::requestFrontmostApp()));
    ASSERT_TRUE(eventually([&] { return tabletGot(LumaroMessage::pong(42)); }));
    // A wait of its own: the pong only proves that the first of the two frames was handled.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(inboundMutex);
        return !inbound.empty();
    }));
    std::lock_guard lock(inboundMutex);
    // The ping was sent first, yet the request is the first entry: the hub answers a ping without
    // passing it to the inbound handler.
    EXPECT_EQ(inbound[0].first, LumaroMessage::Kind::requestFrontmostApp);
    EXPECT_EQ(inbound[0].second, MacServerManager::InboundTransport::usb);
}

TEST_F(UsbControlTunnelHubTest, ALostTunnelStartsTheDialerAgain) {
    hub->start();
    ASSERT_TRUE(tunnelUp());
    tablet.closeConnection(0);
    // The count is what proves the redial. Just after the close the snapshot may still show the
    // old tunnel as up, but `acceptedCount` reaches 2 only with a second connection.
    ASSERT_TRUE(tunnelUp(2)) << "after the tunnel went, the hub restarted the dialer, which dialled again\n"
                             << log.dump();
    // One start line from `hub->start()` and one from the restart.
    EXPECT_EQ(log.count("[链路] USB 控制拨号循环启动（目标端口 57324，无超时 · 插线即拨）"), 2u);
}

}  // namespace
