#include <dirent.h>

#include <atomic>
#include <gtest/gtest.h>

#include "core/log/LumaroGestureLog.h"
#include "net/HubFakes.h"
#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LoopbackTablet.h"
#include "support/TempHome.h"

namespace {

using Kind = LumaroMessage::Kind;

size_t openDescriptors() {
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

// The hub on the virtual clock, listening on a real loopback socket on a port the system
// chose, with HOME in a temporary folder.
class HubLoopbackTest : public ::testing::Test {
protected:
    HubLoopbackTest() {
        LumaroGestureLog::Environment env;
        env.home = home.path();
        env.clock = &clock;
        env.executor = &executor;
        env.debugEnv = std::getenv("LUMARO_TEST_LOG") != nullptr;
        env.standardOutput = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); };
        LumaroGestureLog::resetForTesting(std::move(env));
        MacServerManager::Environment hubEnv{clock, executor, network, bonjour,
                                             platform::SystemInterfaceLister::shared()};
        hubEnv.services = fakes.services();
        hubEnv.home = home.path();
        hubEnv.controlPort = 0;
        hub = MacServerManager::make(std::move(hubEnv));
        hub->start();
        EXPECT_TRUE(runHubUntil([&] { return platform::files::exists(hub->serverPortFilePath()); }));
        port = static_cast<uint16_t>(std::stoi(*platform::files::readFile(hub->serverPortFilePath())));
    }
    ~HubLoopbackTest() override {
        hub->stop();
        hub.reset();
        executor.runUntilIdle();
        LumaroGestureLog::resetToProcessDefaults();
    }

    // Runs the hub's queues, in real time, until `done` holds.
    bool runHubUntil(const std::function<bool()>& done, double seconds = 5.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            executor.runUntil(done, 0.01);
        }
        return true;
    }
    bool waitForTablet(LoopbackTablet& tablet, const std::function<bool()>& done, double seconds = 5.0) {
        return tablet.waitFor(done, seconds, [&] { executor.runUntil([] { return false; }, 0.005); });
    }
    bool primaryIs(const std::string& address) {
        return hub->primaryConnection() && hub->linkSnapshot().currentPeerAddress == address;
    }

    TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    RecordingHubServices fakes;
    std::shared_ptr<MacServerManager> hub;
    uint16_t port = 0;
};

TEST_F(HubLoopbackTest, WritesThePortFileAndAnswersPing7WithPong7) {
    EXPECT_NE(port, 0);
    EXPECT_EQ(hub->listeningPort().get(), port);
    LoopbackTablet tablet(port);
    ASSERT_TRUE(tablet.connected());
    ASSERT_TRUE(tablet.writeBytes({0x00, 0x00, 0x00, 0x05, 0x10, 0x00, 0x00, 0x00, 0x07}));
    ASSERT_TRUE(waitForTablet(tablet, [&] { return tablet.bytes().size() >= 9; }));
    EXPECT_EQ(tablet.bytes(), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x05, 0x11, 0x00, 0x00, 0x00, 0x07}));
    EXPECT_TRUE(primaryIs("127.0.0.1"));
}

TEST_F(HubLoopbackTest, ASecondTabletGoesToTheSecondSlotWhileThePrimaryIsAlive) {
    fakes.secondary->outcome = MacSecondaryPeerSeam::AttachOutcome::attached;
    std::atomic<int> dispatched{0};
    hub->setInboundHandler([&](const LumaroMessage&, bool, MacServerManager::InboundTransport, bool) { ++dispatched; });
    LoopbackTablet first(port);
    ASSERT_TRUE(first.send(LumaroMessage::requestFrontmostApp()));
    ASSERT_TRUE(runHubUntil([&] { return dispatched == 1 && hub->linkSnapshot().tcpEverConnected; }));
    executor.advance(10.0);  // the primary's last message is 10 s old

    LoopbackTablet second(port, "127.0.0.2");
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(runHubUntil([&] { return fakes.secondary->attached.size() == 1; }));
    EXPECT_EQ(fakes.secondary->attachAddresses, std::vector<std::string>{"127.0.0.2"});
    EXPECT_TRUE(primaryIs("127.0.0.1")) << "the primary keeps serving";
    ASSERT_TRUE(first.send(LumaroMessage::ping(2)));
    ASSERT_TRUE(waitForTablet(first, [&] { return !first.messages().empty(); }));
    EXPECT_EQ(first.messages().back(), LumaroMessage::pong(2));
}

TEST_F(HubLoopbackTest, ASecondTabletIsClosedWhileBothSlotsAreFullAndThePrimaryIsInUse) {
    fakes.secondary->outcome = MacSecondaryPeerSeam::AttachOutcome::occupied;
    LoopbackTablet first(port);
    ASSERT_TRUE(first.send(LumaroMessage::ping(1)));
    ASSERT_TRUE(waitForTablet(first, [&] { return !first.messages().empty(); }));
    LoopbackTablet second(port, "127.0.0.3");
    ASSERT_TRUE(waitForTablet(second, [&] { return second.closedByMac(); }));
    EXPECT_TRUE(second.bytes().empty());
    EXPECT_TRUE(primaryIs("127.0.0.1"));
}

TEST_F(HubLoopbackTest, ASilentTabletIsDroppedAtEightSecondsOfTestClockTime) {
    LoopbackTablet tablet(port);
    ASSERT_TRUE(tablet.send(LumaroMessage::ping(1)));
    ASSERT_TRUE(waitForTablet(tablet, [&] { return !tablet.messages().empty(); }));
    executor.advance(8.0);
    tablet.waitFor([] { return false; }, 0.1);
    EXPECT_FALSE(tablet.closedByMac()) << "8 s is not yet more than 8 s";
    EXPECT_TRUE(primaryIs("127.0.0.1"));
    executor.advance(1.0);
    ASSERT_TRUE(waitForTablet(tablet, [&] { return tablet.closedByMac(); }));
    EXPECT_FALSE(hub->primaryConnection());
    size_t probes = 0;
    for (const auto& m : tablet.messages()) probes += m.kind() == Kind::ping;
    EXPECT_EQ(probes, 5u) << "probed on each tick from 4 s to 8 s of silence";
    EXPECT_EQ(fakes.journal.count("pointer.releaseAll"), 1u);
}

TEST_F(HubLoopbackTest, AThousandAbandonedConnectionsLeaveNoDescriptorBehind) {
    {
        // Let the event loops open their own descriptors first.
        LoopbackTablet warmUp(port);
        ASSERT_TRUE(warmUp.send(LumaroMessage::ping(1)));
        ASSERT_TRUE(waitForTablet(warmUp, [&] { return !warmUp.messages().empty(); }));
    }
    executor.advance(4.0);
    ASSERT_TRUE(runHubUntil([&] { return !hub->primaryConnection(); }));
    const size_t before = openDescriptors();

    for (int i = 0; i < 1000; ++i) {
        LoopbackTablet tablet(port);
        ASSERT_TRUE(tablet.connected()) << i;
        if (i % 2 == 1) tablet.writeBytes({0x00, 0x00, 0x00, 0x05, 0x10, 0x00});  // half a frame
        tablet.close();
        // Some come as rapid redials, some long after the last one.
        executor.runUntil([] { return false; }, 0.001);
        executor.advance(i % 3 == 0 ? 3.5 : 0.4);
    }
    executor.advance(10.0);
    const bool settled = runHubUntil([&] { return openDescriptors() <= before && !hub->primaryConnection(); }, 20.0);
    EXPECT_TRUE(settled) << openDescriptors() << " descriptors open, " << before << " before";

    LoopbackTablet fresh(port);
    ASSERT_TRUE(fresh.writeBytes({0x00, 0x00, 0x00, 0x05, 0x10, 0x00, 0x00, 0x00, 0x07}));
    ASSERT_TRUE(waitForTablet(fresh, [&] { return fresh.bytes().size() >= 9; }));
    EXPECT_EQ(fresh.messages().front(), LumaroMessage::pong(7));
}

}  // namespace
