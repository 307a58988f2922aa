/*
 * Runs the hub and the primary display service over real loopback TCP while their timers follow a
 * virtual clock. A tablet peer sends a display request, learns the video and cursor ports from two
 * replies, and the test then dials those ports from chosen addresses to see which sockets stay
 * open. Waits for socket traffic are bounded in real seconds and pump the executor, while silence
 * is simulated with advance(). Work queued on the executor waits until it is pumped, which the
 * last test uses to hold sockets at the listeners.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>

#include "app/DisplayHubGlue.h"
#include "display/service/MacDisplayService.h"
#include "display/session/MacDisplaySession.h"
#include "net/HubFakes.h"
#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/Notifications.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/SimInterfaceLister.h"
#include "platform/sim/SimWifiInterfaceMonitor.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/Eventually.h"
#include "support/ExecutorEventually.h"
#include "support/OpenDescriptors.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"

namespace {

using Kind = LumaroMessage::Kind;
using Clock = std::chrono::steady_clock;

// A display connection from a loopback address of the test's choice; "::1" connects over IPv6.
struct DisplaySocket {
    int fd = -1;
    DisplaySocket(uint16_t port, const char* source) {
        // IPv6 has a single loopback address, so no source is bound here and the system picks it;
        // the argument only selects the family.
        if (std::string_view(source) == "::1") {
            fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 remote{};
            remote.sin6_family = AF_INET6;
            remote.sin6_port = htons(port);
            remote.sin6_addr = in6addr_loopback;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
                ::close(fd);
                fd = -1;
            }
            return;
        }
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The local port is zero, so the system picks a free one. Linux treats the whole 127 block
        // as local, which lets one machine play many hosts. connect returns once the kernel has
        // finished the handshake, so a valid fd does not yet mean that the service admitted the
        // connection.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~DisplaySocket() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor twice.
    DisplaySocket(const DisplaySocket&) = delete;
    DisplaySocket& operator=(const DisplaySocket&) = delete;
    // True once the Mac has closed it.
    bool closedByMac() const {
        char byte;
        // Zero is an orderly close, and errors such as a reset count as closed too; would-block
        // means still open. A waiting byte is consumed and reads as open. With fd at -1 the call
        // fails and reads as closed, so check fd first where the difference matters.
        const auto n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    bool write(std::initializer_list<uint8_t> bytes) const {
        std::vector<uint8_t> data(bytes);
        // MSG_NOSIGNAL turns a write to a closed peer into a false result; without it SIGPIPE
        // could end the whole test process.
        return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    }
};

// The hub and the primary display service on the virtual clock over real loopback sockets, with
// real sessions with idle neighbours; the tablet test peer is the paired tablet on 127.0.0.1.
class DisplayServiceLoopbackTest : public ::testing::Test {
protected:
    DisplayServiceLoopbackTest() {
        fakes.pairing->allows = true;
        MacServerManager::Environment hubEnv{clock, executor, network, bonjour,
                                             platform::SystemInterfaceLister::shared()};
        hubEnv.services = fakes.services();
        hubEnv.home = home.path();
        // Port 0 lets the system choose, so runs do not collide on one number; the chosen port is
        // read back from the hub's port file below.
        hubEnv.controlPort = 0;
        hub = MacServerManager::make(std::move(hubEnv));

        // The display service gets this list, not the machine's real interfaces, so the announced
        // hosts can be compared exactly.
        interfaces.list = {{"eth0", "10.0.0.2", true, true, true, false}};
        MacDisplayService::Environment e{.role = MacDisplayService::Role::primary,
                                         .clock = clock,
                                         .executor = executor,
                                         .settings = settings,
                                         .network = network,
                                         .interfaces = interfaces};
        e.wifiNames =
            std::make_shared<DisplayWifiNames>(executor, std::make_unique<platform::SimWifiInterfaceMonitor>());
        // The routes get a weak pointer, so they do not keep the hub alive past the reset in the
        // destructor.
        e.hub = std::make_shared<HubDisplayRoutes>(std::weak_ptr<MacServerManager>(hub));
        MacDisplaySession::Environment sessionEnvironment;
        sessionEnvironment.clock = &clock;
        sessionEnvironment.executor = &executor;
        sessionEnvironment.settings = &settings;
        sessionEnvironment.notifications = &notifications;
        auto real = MacDisplaySession::factory(sessionEnvironment);
        // Wraps the real factory to keep each session. The size of sessions then tells how many
        // connections got as far as a session, and a refused stranger leaves it unchanged.
        e.makeSession = [this, real](platform::StreamConnectionPtr connection,
                                     std::shared_ptr<MacVirtualDisplaySeam> display, bool extended) {
            auto session = real(std::move(connection), std::move(display), extended);
            sessions.push_back(session);
            return session;
        };
        service = MacDisplayService::make(std::move(e));
        // Installed before start(), so no message can arrive without it. Only display requests are
        // passed on to the service.
        hub->setInboundHandler([this](const LumaroMessage& message, bool, InboundTransport, const SlotRole&) {
            if (message.kind() == Kind::displayRequest) service->handleHandshakeRequest(std::nullopt);
        });
        hub->start();
        EXPECT_TRUE(runUntil([&] { return platform::files::exists(hub->serverPortFilePath()); }));
        port = static_cast<uint16_t>(std::stoi(*platform::files::readFile(hub->serverPortFilePath())));
    }
    ~DisplayServiceLoopbackTest() override {
        // Sessions stop while the hub and service still exist, and the hub goes before the service
        // that its handler calls. The last run drains the work that stopping has queued, while the
        // members it may use, such as settings and notifications, are still there.
        for (auto& session : sessions) session->stop("测试结束");
        hub->stop();
        hub.reset();
        service.reset();
        executor.runUntilIdle();
    }

    bool runUntil(const std::function<bool()>& done, double seconds = 5.0) {
        return lumaro::test::eventually(executor, done, seconds);
    }
    // Alternates 2 ms of executor work with a 2 ms read, because the hub cannot answer unless it
    // is pumped. Messages of other kinds are dropped, so kinds must be awaited in the order they
    // are sent. A closed peer or 5 real seconds without a match gives nullopt.
    std::optional<LumaroMessage> receiveKind(TabletTestPeer& tablet, Kind kind) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline && !tablet.peerClosed()) {
            executor.runUntil([] { return false; }, 0.002);
            if (auto m = tablet.receive(0.002); m && m->kind() == kind) return m;
        }
        return std::nullopt;
    }
    // The video and cursor ports the tablet is told after its display request.
    std::optional<std::array<uint16_t, 2>> requestDisplayPorts(TabletTestPeer& tablet) {
        if (!tablet.send(LumaroMessage::displayRequest())) return std::nullopt;
        // The video announcement is awaited first; asking for the cursor port first would discard
        // it.
        auto announced = receiveKind(tablet, Kind::displayService);
        auto cursor = announced ? receiveKind(tablet, Kind::displayCursorChannel) : std::nullopt;
        if (!cursor) return std::nullopt;
        return std::array<uint16_t, 2>{announced->as<ChannelAnnouncement>()->port, *cursor->as<uint16_t>()};
    }
    // The control link stays fresh while virtual time passes.
    void pingPong(TabletTestPeer& tablet, uint32_t sequence) {
        ASSERT_TRUE(tablet.send(LumaroMessage::ping(sequence)));
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            executor.runUntil([] { return false; }, 0.002);
            auto m = tablet.receive(0.002);
            // The sequence must match too, so a pong left over from an earlier ping does not end
            // the wait. A failed ASSERT or FAIL leaves only this helper; the calling test goes on
            // with the failure recorded.
            if (m && *m == LumaroMessage::pong(sequence)) return;
        }
        FAIL() << "no pong " << sequence;
    }
    bool closesSoon(const DisplaySocket& socket) {
        return runUntil([&] { return socket.closedByMac(); }, 3.0);
    }
    // Open for a while of real time in which the hub's queues run.
    bool staysOpen(const DisplaySocket& socket) {
        // A passing check takes the full 0.2 s, while a close ends the wait early.
        return !runUntil([&] { return socket.closedByMac(); }, 0.2);
    }

    TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    TestGestureLog gestureLog{home.path(), clock, executor};
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    platform::SimInterfaceLister interfaces;
    platform::MemorySettings settings;
    platform::NotificationCenter notifications{executor.mainQueue()};
    RecordingHubServices fakes;
    std::shared_ptr<MacServerManager> hub;
    std::shared_ptr<MacDisplayService> service;
    std::vector<MacDisplaySessionPtr> sessions;
    uint16_t port = 0;
};

TEST_F(DisplayServiceLoopbackTest, APairedTabletGetsItsDisplayAndStrangersAreClosedAtOnce) {
    auto tablet = TabletTestPeer::connect(port);
    ASSERT_TRUE(tablet);
    ASSERT_TRUE(tablet->send(LumaroMessage::displayRequest()));
    auto announced = receiveKind(*tablet, Kind::displayService);
    ASSERT_TRUE(announced);
    const auto* channel = announced->as<ChannelAnnouncement>();
    EXPECT_EQ(channel->hosts, (std::vector<std::string>{"10.0.0.2"}));
    auto cursorMessage = receiveKind(*tablet, Kind::displayCursorChannel);
    ASSERT_TRUE(cursorMessage);
    const uint16_t videoPort = channel->port;
    const uint16_t cursorPort = *cursorMessage->as<uint16_t>();

    DisplaySocket video(videoPort, "127.0.0.1");
    DisplaySocket cursor(cursorPort, "127.0.0.1");
    ASSERT_GE(video.fd, 0);
    ASSERT_GE(cursor.fd, 0);
    ASSERT_TRUE(runUntil([&] { return service->hasActiveSession(); }));
    EXPECT_TRUE(staysOpen(video));
    EXPECT_TRUE(staysOpen(cursor));
    // A display over loopback is reported as USB, and by now the stored quality reads extreme
    // although the test never set it.
    EXPECT_EQ(service->displayLinkStatus(), (std::pair<bool, std::string>{true, "USB"}));
    EXPECT_EQ(DisplayQuality::current(settings), DisplayQuality::extreme);

    // Both ports are tried from another loopback address during a live session. The strangers must
    // be closed, and neither the running pair nor the session count may change.
    for (uint16_t strangerPort : {videoPort, cursorPort}) {
        DisplaySocket stranger(strangerPort, "127.0.0.2");
        ASSERT_GE(stranger.fd, 0);
        EXPECT_TRUE(closesSoon(stranger)) << strangerPort;
    }
    EXPECT_TRUE(staysOpen(video));
    EXPECT_TRUE(staysOpen(cursor));
    ASSERT_EQ(sessions.size(), 1u);

    // A keep-awake on the video connection counts as the tablet's activity: 5 s later a new
    // video connection is turned away, 6 s later it takes the slot.
    executor.advance(3.0);
    pingPong(*tablet, 1);
    ASSERT_TRUE(video.write({0x00, 0x00, 0x00, 0x01, 0x02, 0x1A}));
    // After the 3 s advance the reading falls to 0 only once the bytes have been handled. Without
    // this wait the clock could move on first, and the 5 s below would be counted from some
    // earlier activity.
    ASSERT_TRUE(runUntil([&] { return sessions[0]->secondsSincePeerActivity() == 0; }));
    executor.advance(5.0);
    pingPong(*tablet, 2);
    {
        DisplaySocket early(videoPort, "127.0.0.1");
        EXPECT_TRUE(closesSoon(early));
    }
    EXPECT_TRUE(staysOpen(video));
    // The silence is now 5 + 1 = 6 s. That the next dial wins also shows that the refused one did
    // not count as activity, or the reading would be 1.
    executor.advance(1.0);
    pingPong(*tablet, 3);
    DisplaySocket takeover(videoPort, "127.0.0.1");
    EXPECT_TRUE(closesSoon(video));
    EXPECT_TRUE(staysOpen(takeover));
    // The replaced session stays in the list, so two entries mean one takeover and not two live
    // displays.
    EXPECT_TRUE(runUntil([&] { return sessions.size() == 2u; }));
    EXPECT_TRUE(service->hasActiveSession());
}

// A tablet that typed the Mac's IPv6 address: its display hosts are of that family, so its
// display connections come from the address the gate expects.
TEST_F(DisplayServiceLoopbackTest, AnIPv6ControlLinkIsOfferedIPv6HostsAndItsDisplayIsAdmitted) {
    auto tablet = TabletTestPeer::connect(port, 2.0, "::1");
    if (!tablet) GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_TRUE(tablet->send(LumaroMessage::displayRequest()));
    auto announced = receiveKind(*tablet, Kind::displayService);
    ASSERT_TRUE(announced);
    const auto* channel = announced->as<ChannelAnnouncement>();
    // The offered host is the loopback address of the control link, not the listed eth0, which has
    // only an IPv4 address.
    EXPECT_EQ(channel->hosts, (std::vector<std::string>{"::1"}));
    auto cursorMessage = receiveKind(*tablet, Kind::displayCursorChannel);
    ASSERT_TRUE(cursorMessage);
    const uint16_t videoPort = channel->port;
    const uint16_t cursorPort = *cursorMessage->as<uint16_t>();

    DisplaySocket video(videoPort, "::1");
    DisplaySocket cursor(cursorPort, "::1");
    ASSERT_GE(video.fd, 0);
    ASSERT_GE(cursor.fd, 0);
    ASSERT_TRUE(runUntil([&] { return service->hasActiveSession(); }));
    EXPECT_TRUE(staysOpen(video));
    EXPECT_TRUE(staysOpen(cursor));
    // Anyone else is closed, the other family's loopback too.
    for (uint16_t strangerPort : {videoPort, cursorPort}) {
        // These IPv4 dials must connect before they are closed, which shows that the refusal is
        // the service's decision and not the lack of a listener for that family.
        for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
            DisplaySocket stranger(strangerPort, from);
            ASSERT_GE(stranger.fd, 0);
            EXPECT_TRUE(closesSoon(stranger)) << strangerPort << " " << from;
        }
    }
    EXPECT_TRUE(staysOpen(video));
    EXPECT_TRUE(staysOpen(cursor));
    EXPECT_EQ(sessions.size(), 1u);
}

TEST_F(DisplayServiceLoopbackTest, TwoHundredStrangersLeaveNoDescriptorOpenAndTheHubStillAnswers) {
    auto tablet = TabletTestPeer::connect(port);
    ASSERT_TRUE(tablet);
    const auto ports = requestDisplayPorts(*tablet);
    ASSERT_TRUE(ports);
    // Counted once the control link and both listeners are open, so that they belong to the
    // baseline.
    const size_t before = openDescriptorCount();
    {
        // The test and the service share one process, so each dial takes descriptors at both ends.
        // The block closes the strangers' own ends before the count is compared; the service's
        // ends may follow a little later, hence the wait after it.
        std::vector<std::unique_ptr<DisplaySocket>> strangers;
        for (int i = 0; i < 200; ++i) {
            // Alternating the index sends 100 dials to each port.
            strangers.push_back(std::make_unique<DisplaySocket>((*ports)[i % 2], "127.0.0.2"));
            ASSERT_GE(strangers.back()->fd, 0) << i;
        }
        EXPECT_TRUE(runUntil([&] {
            return std::all_of(strangers.begin(), strangers.end(), [](const auto& s) { return s->closedByMac(); });
        }));
    }
    EXPECT_TRUE(runUntil([&] { return openDescriptorCount() <= before; }))
        << openDescriptorCount() << " open, " << before << " before";
    EXPECT_FALSE(service->hasActiveSession());
    pingPong(*tablet, 9);
}

// At the real listeners, while their queue is busy: a crowd from one address, or from an address
// each, leaves the listener's few places waiting and is closed at once beyond them.
TEST_F(DisplayServiceLoopbackTest, SocketsWaitingForAListenersQueueAreBoundedInAllAndPerAddress) {
    auto tablet = TabletTestPeer::connect(port);
    ASSERT_TRUE(tablet);
    const auto ports = requestDisplayPorts(*tablet);
    ASSERT_TRUE(ports);
    struct Row {
        const char* what;
        bool oneAddress;
        size_t waiting;
    };
    // With a bound of n, 10 − n of the ten dials must be closed at once. Ten has to stay above
    // both bounds, or a row would have no surplus to close.
    const auto bounds = MacDisplayService::kListenerBounds;
    const Row rows[] = {{"one address", true, bounds.pendingPerHost}, {"an address each", false, bounds.pending}};
    for (const uint16_t listenerPort : *ports) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + " on " + std::to_string(listenerPort));
            std::vector<std::unique_ptr<DisplaySocket>> dials;
            for (int i = 0; i < 10; ++i) {
                const std::string from = row.oneAddress ? "127.0.0.3" : "127.0.1." + std::to_string(1 + i);
                dials.push_back(std::make_unique<DisplaySocket>(listenerPort, from.c_str()));
                ASSERT_GE(dials.back()->fd, 0) << i;
            }
            const auto closed = [&] {
                return static_cast<size_t>(
                    std::count_if(dials.begin(), dials.end(), [](const auto& d) { return d->closedByMac(); }));
            };
            // Nothing runs the service's queues meanwhile: what is closed now was closed at once.
            EXPECT_TRUE(lumaro::test::eventually([&] { return closed() >= dials.size() - row.waiting; }, 5.0));
            // The wait above ends at the expected number or more; this equality then fails if
            // sockets within the bound were closed as well.
            EXPECT_EQ(closed(), dials.size() - row.waiting);
            // Now the executor runs and the service sees the sockets that waited. None comes from
            // the tablet's address, so they are closed too, which frees the listener's places for
            // the next row.
            EXPECT_TRUE(runUntil([&] { return closed() == dials.size(); })) << "the gate closed those that waited";
        }
    }
    EXPECT_FALSE(service->hasActiveSession());
    pingPong(*tablet, 1);
}

}  // namespace
