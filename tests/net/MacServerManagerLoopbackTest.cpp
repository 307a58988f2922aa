/*
 * Runs the hub against real loopback sockets while its own time stands on a virtual clock. Bytes
 * cross the kernel in real time, so a test waits for them by polling, with the hub's queues
 * running in between; time limits such as silence and the waiting deadline pass only when the test
 * advances the executor. A test therefore waits until a message has been handled before it moves
 * the clock, or the message would be stamped with the later time. The fixture starts the hub and
 * learns its port from the file the hub writes, and the tests dial that port.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "net/HubFakes.h"
#include "net/MacServerManager.h"
#include "net/WaitingDesk.h"
#include "platform/Files.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ExecutorEventually.h"
#include "support/OpenDescriptors.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"

namespace {

using Kind = LumaroMessage::Kind;

// A second tablet needs an address of its own: a bare socket from another loopback address.
struct OtherAddressTablet {
    // Stays -1 when the link could not be made; a test checks it before relying on the link.
    int fd = -1;
    OtherAddressTablet(uint16_t port, const char* source) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding before connecting fixes the source address the hub sees. The local port was left
        // at zero, so the system picks a free one.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            ::close(fd);
            // Keeps the destructor from closing the same descriptor a second time.
            fd = -1;
        }
    }
    ~OtherAddressTablet() {
        if (fd >= 0) ::close(fd);
    }
    // True once the Mac has closed the link (without sending anything first).
    bool closedByMac() const {
        char byte;
        // The call returns 0 at the end of the stream, -1 when nothing has arrived yet and 1 when
        // a byte was waiting, so an open link gives false at once instead of blocking.
        return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    }
};

// The hub on the virtual clock, listening on a real loopback socket on a port the system
// chose, with HOME in a temporary folder.
class HubLoopbackTest : public ::testing::Test {
protected:
    HubLoopbackTest() {
        MacServerManager::Environment hubEnv{clock, executor, network, bonjour,
                                             platform::SystemInterfaceLister::shared()};
        hubEnv.services = fakes.services();
        hubEnv.home = home.path();
        // Port 0 asks the system for a free port, so the tests do not collide with another
        // listener on the machine.
        hubEnv.controlPort = 0;
        // Must come before the environment is moved into the hub, since it changes that
        // environment.
        waitingDesk.give(hubEnv);
        hub = MacServerManager::make(std::move(hubEnv));
        hub->start();
        // The listener comes up on the hub's queues, so the port can be read only after they have
        // run and the file is there.
        EXPECT_TRUE(runHubUntil([&] { return platform::files::exists(hub->serverPortFilePath()); }));
        port = static_cast<uint16_t>(std::stoi(*platform::files::readFile(hub->serverPortFilePath())));
    }
    ~HubLoopbackTest() override {
        hub->stop();
        hub.reset();
        // Work the hub left on the queues runs here, while the clock, the network and the fakes
        // still exist.
        executor.runUntilIdle();
    }

    // Runs the hub's queues, in real time, until `done` holds.
    bool runHubUntil(const std::function<bool()>& done, double seconds = 5.0) {
        return lumaro::test::eventually(executor, done, seconds);
    }
    // The next message to the tablet, while the hub's queues keep running.
    std::optional<LumaroMessage> receive(TabletTestPeer& tablet, double seconds = 5.0) {
        // Measured in real time: this limit guards against a hang and does not age any link on the
        // virtual clock.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline && !tablet.peerClosed()) {
            // The condition is never true, so the queues run for the full 2 ms before the tablet
            // looks for a message again.
            executor.runUntil([] { return false; }, 0.002);
            if (auto message = tablet.receive(0.002)) return message;
        }
        // Empty means either that the time ran out or that the hub closed the link; a caller that
        // cares asks peerClosed.
        return std::nullopt;
    }
    bool waitForClose(TabletTestPeer& tablet, double seconds = 5.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            executor.runUntil([] { return false; }, 0.002);
            if (tablet.waitForClose(0.002)) return true;
        }
        return false;
    }
    std::unique_ptr<TabletTestPeer> dial() {
        auto tablet = TabletTestPeer::connect(port);
        EXPECT_TRUE(tablet) << "nothing accepts on " << port;
        return tablet;
    }
    bool primaryIs(const std::string& address) {
        return hub->primaryConnection() && hub->linkSnapshot().currentPeerAddress == address;
    }

    // Members are built from top to bottom and destroyed in reverse, so whatever refers to the
    // home folder, the clock or the executor must stand below it.
    TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    TestGestureLog gestureLog{home.path(), clock, executor};
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    RecordingHubServices fakes;
    WaitingDesk waitingDesk{clock, executor.mainQueue()};
    std::shared_ptr<MacServerManager> hub;
    uint16_t port = 0;
};

TEST_F(HubLoopbackTest, WritesThePortFileAndAnswersPing7WithPong7) {
    EXPECT_NE(port, 0);
    EXPECT_EQ(hub->listeningPort().get(), port);
    auto tablet = dial();
    ASSERT_TRUE(tablet);
    // A length of 5, most significant byte first, then the kind byte 0x10 of a ping and the
    // sequence number 7 in four bytes.
    const uint8_t ping7[] = {0x00, 0x00, 0x00, 0x05, 0x10, 0x00, 0x00, 0x00, 0x07};
    ASSERT_TRUE(tablet->sendRaw(ping7));
    EXPECT_EQ(receive(*tablet), LumaroMessage::pong(7));
    EXPECT_TRUE(primaryIs("127.0.0.1"));
}

TEST_F(HubLoopbackTest, ASecondTabletGoesToTheSecondSlotWhileThePrimaryIsAlive) {
    fakes.secondary->outcome = MacSecondaryPeerSeam::AttachOutcome::attached;
    std::atomic<int> dispatched{0};
    hub->setInboundHandler(
        [&](const LumaroMessage&, bool, MacServerManager::InboundTransport, const SlotRole&) { ++dispatched; });
    auto first = dial();
    ASSERT_TRUE(first->send(LumaroMessage::requestFrontmostApp()));
    // Waits until the message has really passed through the hub; otherwise it could arrive after
    // the jump below and count as fresh.
    ASSERT_TRUE(runHubUntil([&] { return dispatched == 1 && hub->linkSnapshot().tcpEverConnected; }));
    // The tablet has sent no ping, so 10 s of silence does not get it dropped as it would a tablet
    // that had.
    executor.advance(10.0);  // the primary's last message is 10 s old

    OtherAddressTablet second(port, "127.0.0.2");
    ASSERT_GE(second.fd, 0);
    ASSERT_TRUE(runHubUntil([&] { return fakes.secondary->attached.size() == 1; }));
    EXPECT_EQ(fakes.secondary->attachAddresses, std::vector<std::string>{"127.0.0.2"});
    EXPECT_TRUE(primaryIs("127.0.0.1")) << "the primary keeps serving";
    // An answer shows that the first link is still served, not merely still listed.
    ASSERT_TRUE(first->send(LumaroMessage::ping(2)));
    EXPECT_EQ(receive(*first), LumaroMessage::pong(2));
}

TEST_F(HubLoopbackTest, TheAudioChannelTrustsOnlyAddressesOfProvenTablets) {
    fakes.secondary->outcome = MacSecondaryPeerSeam::AttachOutcome::attached;
    std::atomic<int> dispatched{0};
    hub->setInboundHandler(
        [&](const LumaroMessage&, bool, MacServerManager::InboundTransport, const SlotRole&) { ++dispatched; });
    auto first = dial();
    ASSERT_TRUE(first->send(LumaroMessage::requestFrontmostApp()));
    ASSERT_TRUE(runHubUntil([&] { return dispatched == 1 && hub->linkSnapshot().tcpEverConnected; }));
    executor.advance(10.0);
    OtherAddressTablet second(port, "127.0.0.2");
    ASSERT_TRUE(runHubUntil([&] { return fakes.secondary->attached.size() == 1; }));
    EXPECT_TRUE(hub->trustedAudioPeerAddresses().empty()) << "neither has proven itself";
    fakes.pairing->allows = true;
    // The pairing decides about the primary's address alone; the second address appears once its
    // slot is ready for transfer, and each can be withdrawn without the other.
    EXPECT_EQ(hub->trustedAudioPeerAddresses(), std::vector<std::string>{"127.0.0.1"});
    fakes.secondary->readyForTransfer = true;
    EXPECT_EQ(hub->trustedAudioPeerAddresses(), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    fakes.pairing->allows = false;
    EXPECT_EQ(hub->trustedAudioPeerAddresses(), std::vector<std::string>{"127.0.0.2"});
}

TEST_F(HubLoopbackTest, ASecondTabletWaitsWhileBothSlotsAreFullAndIsClosedAtItsDeadline) {
    fakes.secondary->outcome = MacSecondaryPeerSeam::AttachOutcome::occupied;
    auto first = dial();
    ASSERT_TRUE(first->send(LumaroMessage::ping(1)));
    ASSERT_EQ(receive(*first), LumaroMessage::pong(1));
    OtherAddressTablet second(port, "127.0.0.3");
    ASSERT_GE(second.fd, 0);
    // Matching the address as well as the count makes sure that the newcomer is the one waiting,
    // not the first tablet.
    ASSERT_TRUE(runHubUntil([&] {
        const auto waiting = hub->waitingLinks();
        return waiting.size() == 1 && waiting[0].address == "127.0.0.3";
    }));
    EXPECT_FALSE(second.closedByMac());
    executor.advance(SlotRanking::waitingDeadline);
    EXPECT_TRUE(runHubUntil([&] { return second.closedByMac(); }));
    // The first tablet has pinged, so silence counts against it too; this holds because the
    // waiting deadline comes before the silence limit.
    EXPECT_TRUE(primaryIs("127.0.0.1"));
}

TEST_F(HubLoopbackTest, ASilentTabletIsDroppedAtEightSecondsOfTestClockTime) {
    auto tablet = dial();
    ASSERT_TRUE(tablet->send(LumaroMessage::ping(1)));
    ASSERT_EQ(receive(*tablet), LumaroMessage::pong(1));
    // Runs the ticks up to 8 s in one step; the probes of 4, 5, 6, 7 and 8 s are then read from
    // the socket.
    executor.advance(8.0);
    size_t probes = 0;
    while (probes < 5) {
        const auto probe = receive(*tablet);
        ASSERT_TRUE(probe) << "probed on each tick from 4 s to 8 s of silence; got " << probes;
        // Adds 1 for a ping and 0 for another kind, so other messages do not disturb the count.
        probes += probe->kind() == Kind::ping;
    }
    EXPECT_FALSE(tablet->peerClosed()) << "8 s is not yet more than 8 s";
    EXPECT_TRUE(primaryIs("127.0.0.1"));
    executor.advance(1.0);
    // One socket keeps its order: a sixth probe would arrive before the close.
    while (const auto late = receive(*tablet)) EXPECT_NE(late->kind(), Kind::ping);
    // Reading stops as soon as the link is closed, so messages may still be buffered; the loop
    // after this one looks through them too.
    ASSERT_TRUE(waitForClose(*tablet));
    while (const auto late = tablet->receive(0)) EXPECT_NE(late->kind(), Kind::ping);
    EXPECT_FALSE(hub->primaryConnection());
    EXPECT_EQ(fakes.journal.count("pointer.releaseAll"), 1u);
}

TEST_F(HubLoopbackTest, AThousandAbandonedConnectionsLeaveNoDescriptorBehind) {
    {
        // Let the event loops open their own descriptors first.
        auto warmUp = dial();
        ASSERT_TRUE(warmUp->send(LumaroMessage::ping(1)));
        ASSERT_EQ(receive(*warmUp), LumaroMessage::pong(1));
    }
    executor.advance(4.0);
    // The warm-up link must be gone before the count is taken, or its descriptor would raise the
    // baseline and hide one that stays open.
    ASSERT_TRUE(runHubUntil([&] { return !hub->primaryConnection(); }));
    const size_t before = openDescriptorCount();

    // Announces 5 bytes but carries only 2 of them, so the hub is left holding an unfinished frame
    // when the link closes.
    const uint8_t halfFrame[] = {0x00, 0x00, 0x00, 0x05, 0x10, 0x00};
    for (int i = 0; i < 1000; ++i) {
        auto tablet = dial();
        ASSERT_TRUE(tablet) << i;
        // Odd rounds leave the half frame behind, even ones close without a word.
        if (i % 2 == 1) tablet->sendRaw(halfFrame);
        tablet->close();
        // Some come as rapid redials, some long after the last one.
        executor.runUntil([] { return false; }, 0.001);
        executor.advance(i % 3 == 0 ? 3.5 : 0.4);
    }
    // Lets delayed closes and time limits still pending from the last rounds run out before
    // descriptors are counted.
    executor.advance(10.0);
    const bool settled =
        runHubUntil([&] { return openDescriptorCount() <= before && !hub->primaryConnection(); }, 20.0);
    EXPECT_TRUE(settled) << openDescriptorCount() << " descriptors open, " << before << " before";

    // A hub that had stopped accepting would also hold few descriptors, so a new tablet must still
    // get its answer.
    auto fresh = dial();
    const uint8_t ping7[] = {0x00, 0x00, 0x00, 0x05, 0x10, 0x00, 0x00, 0x00, 0x07};
    ASSERT_TRUE(fresh->sendRaw(ping7));
    EXPECT_EQ(receive(*fresh), LumaroMessage::pong(7));
}

}  // namespace
