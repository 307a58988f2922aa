/*
 * Sends handshake requests to a display service slot and reads the answer from the fake hub's
 * outgoing messages. A request opens a video and a cursor listener, and once both are ready the
 * slot sends their ports with the addresses the tablet may try. Tests that switch automatic
 * readiness off report listener states themselves and so control when the reply becomes due. The
 * other tests vary permission, transport preference, interfaces and control link to see what is
 * announced, or whether anything is.
 */
#include <gtest/gtest.h>

#include "display/service/DisplayServiceFixture.h"
#include "seams/LumaroTCP.h"

namespace {

using Kind = LumaroMessage::Kind;

// One answer as the tablet would see it. A cursor port of 0 means that no cursor message directly
// followed the video one.
struct Reply {
    uint16_t videoPort = 0;
    std::vector<std::string> hosts;
    uint16_t cursorPort = 0;
};

// The replies in `sent`: each a displayService directly followed by its displayCursorChannel.
std::vector<Reply> replies(const std::vector<LumaroMessage>& sent) {
    std::vector<Reply> out;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].kind() != Kind::displayService) continue;
        Reply r;
        const auto* announcement = sent[i].as<ChannelAnnouncement>();
        r.videoPort = announcement->port;
        r.hosts = announcement->hosts;
        // Only the very next message counts, so anything sent in between leaves the port at 0 and
        // fails the port comparison. The bound check covers a video message that ends the list.
        if (i + 1 < sent.size() && sent[i + 1].kind() == Kind::displayCursorChannel) {
            r.cursorPort = *sent[i + 1].as<uint16_t>();
        }
        out.push_back(r);
    }
    return out;
}

class HandshakeTest : public DisplayServiceFixture {};

// Two requests arrive before either listener is ready. They must share one pair of listeners and
// one reply, while a request made after that gets a reply of its own.
TEST_F(HandshakeTest, OneReplyWhicheverOfRequestAndListenersComesLastAndTheSamePortsNextTime) {
    network.setAutoReady(false);
    primary->handleHandshakeRequest(std::string("tablet-1"));
    primary->handleHandshakeRequest(std::nullopt);
    executor.runUntilIdle();
    ASSERT_EQ(network.listeners().size(), 2u);
    EXPECT_EQ(listener(0)->parameters(), (platform::TcpParameters{true, false, {}}));
    EXPECT_EQ(listener(1)->parameters(), LumaroTCP::parameters());
    // Port 0 leaves the choice to the system, which is why the tests read the real number from
    // port().
    EXPECT_EQ(listener(0)->requestedPort(), 0);
    EXPECT_EQ(log.count("🖥 显示器：监听器还没就绪（端口 0/0），握手回报推迟到 .ready"), 2u)
        << log.dump();
    EXPECT_TRUE(replies(hub->toPrimary).empty());

    // One ready listener is not enough, because the reply has to carry both ports.
    listener(0)->report(platform::ListenerState::ready);
    executor.runUntilIdle();
    EXPECT_TRUE(replies(hub->toPrimary).empty());
    listener(1)->report(platform::ListenerState::ready);
    // The repeated report must not send the reply a second time: the pending handshake is used up
    // by the first.
    listener(1)->report(platform::ListenerState::ready);
    executor.runUntilIdle();

    auto first = replies(hub->toPrimary);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].videoPort, *listener(0)->port());
    EXPECT_EQ(first[0].cursorPort, *listener(1)->port());
    EXPECT_EQ(first[0].hosts, (std::vector<std::string>{"10.0.0.2", "192.168.1.5"}));
    // Exactly the two messages of one reply, so nothing else went to the tablet.
    EXPECT_EQ(hub->toPrimary.size(), 2u);
    EXPECT_TRUE(hub->toSecondary.empty());
    EXPECT_EQ(primary->ownerDeviceID(), "tablet-1");  // the replay without an ID kept it
    EXPECT_EQ(log.count("🖥 显示器：已回报视频端口 " + std::to_string(first[0].videoPort) + "、光标端口 " +
                        std::to_string(first[0].cursorPort) +
                        "，候选地址 10.0.0.2, 192.168.1.5；接口明细 en0=10.0.0.2, wlan0=192.168.1.5"),
              1u)
        << log.dump();

    primary->handleHandshakeRequest(std::nullopt);
    executor.runUntilIdle();
    // The hub's list is cumulative, so the new reply is the second entry, and its ports match
    // because the listeners are reused.
    auto again = replies(hub->toPrimary);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].videoPort, first[0].videoPort);
    EXPECT_EQ(again[1].cursorPort, first[0].cursorPort);
    EXPECT_EQ(network.listeners().size(), 2u);
    // Remote input is noted before the wake, and the order of these first two calls is part of the
    // check.
    EXPECT_EQ(wake->calls[0], "noteRemoteInput");
    EXPECT_EQ(wake->calls[1], "wake:收到显示器握手:locked");
}

// Permission is checked ahead of everything else: without it the tablet receives a single status
// message, and neither listeners nor dialler are touched.
TEST_F(HandshakeTest, WithoutScreenCapturePermissionTheTabletGetsTheHintAndNoListenerOpens) {
    permission->granted = false;
    primary->handleHandshakeRequest(std::nullopt);
    executor.runUntilIdle();
    EXPECT_TRUE(network.listeners().empty());
    EXPECT_EQ(permission->requests, 1);
    ASSERT_EQ(hub->toPrimary.size(), 1u);
    EXPECT_EQ(hub->toPrimary[0], LumaroMessage::displayStatus(MacDisplayService::kScreenCaptureDeniedHint));
    EXPECT_EQ(log.count(std::string("🖥 显示器：") + MacDisplayService::kScreenCaptureDeniedHint), 1u);
    EXPECT_TRUE(dialer->calls.empty());
}

// Run on its own, the second slot must leave the primary's route, dialler and owner ID alone.
TEST_F(HandshakeTest, TheSecondSlotRepliesByItsOwnRouteAndNeverDials) {
    secondary->handleHandshakeRequest(std::string("phone-2"));
    executor.runUntilIdle();
    EXPECT_TRUE(hub->toPrimary.empty());
    ASSERT_EQ(replies(hub->toSecondary).size(), 1u);
    EXPECT_TRUE(dialer->calls.empty());
    EXPECT_EQ(log.count("🖥 显示器[第二屏]：收到设备 手机 的握手请求"), 1u) << log.dump();
    EXPECT_EQ(secondary->ownerDeviceID(), "phone-2");
    EXPECT_EQ(primary->ownerDeviceID(), std::nullopt);
}

TEST_F(HandshakeTest, ThePrimarySlotDialsUnlessThePreferenceIsWifiAndWatchesPresenceEitherWay) {
    primary->handleHandshakeRequest(std::nullopt);
    // The calls are compared without running the executor, so dialling starts within the request
    // and does not wait for the listeners.
    EXPECT_EQ(dialer->calls, (std::vector<std::string>{"keepAlive(on)", "start", "presenceMonitor"}));
    dialer->calls.clear();
    // The same service is asked again, so the preference has to be read at each request and not
    // kept from construction.
    DisplayTransport::set(settings, DisplayTransport::wifi);
    primary->handleHandshakeRequest(std::nullopt);
    EXPECT_EQ(dialer->calls, (std::vector<std::string>{"presenceMonitor"}));
    EXPECT_EQ(log.count("🖥 显示器：收到设备 iPad 的握手请求"), 2u);
    EXPECT_EQ(log.count("🖥 显示器：辅助功能授权 已有"), 2u);
}

TEST_F(HandshakeTest, HostLists) {
    interfaces.list = {
        {"wlan0", "192.168.1.5", true, true, true, false}, {"bridge100", "192.168.2.1", true, true, true, false},
        {"utun3", "10.8.0.1", true, true, true, false},    {"lo", "127.0.0.1", true, true, true, true},
        {"eth1", "172.16.0.9", true, true, false, false},  // not running
        {"en0", "fe80::1%en0", false, true, true, false},  {"en0", "10.0.0.2", true, true, true, false},
    };
    struct Row {
        DisplayTransport preference;
        std::optional<std::set<std::string>> wifi;  // nothing: no report yet
        std::vector<std::string> hosts;
    };
    // With wlan0 reported as Wi-Fi, auto_ and wired put en0 first and wifi keeps wlan0 alone.
    // Without a report auto_ falls back to the listed order, and wifi offers nothing because no
    // interface is known to be Wi-Fi.
    const Row rows[] = {
        {DisplayTransport::auto_, std::set<std::string>{"wlan0"}, {"10.0.0.2", "192.168.1.5"}},
        {DisplayTransport::wired, std::set<std::string>{"wlan0"}, {"10.0.0.2", "192.168.1.5"}},
        {DisplayTransport::wifi, std::set<std::string>{"wlan0"}, {"192.168.1.5"}},
        {DisplayTransport::auto_, std::nullopt, {"192.168.1.5", "10.0.0.2"}},
        {DisplayTransport::wifi, std::nullopt, {}},
    };
    for (const auto& row : rows) {
        auto monitor = std::make_unique<platform::SimWifiInterfaceMonitor>();
        // Ownership moves into DisplayWifiNames on the next line; the raw pointer stays usable
        // while wifiNames holds the monitor.
        auto* sim = monitor.get();
        wifiNames = std::make_shared<DisplayWifiNames>(executor, std::move(monitor));
        auto service = make(MacDisplayService::Role::primary);
        if (row.wifi) sim->publish(*row.wifi);
        executor.runUntilIdle();
        // Set after the service was made and the report delivered, so candidateHosts must look the
        // preference up when called.
        DisplayTransport::set(settings, row.preference);
        EXPECT_EQ(service->candidateHosts(), row.hosts) << row.preference.rawValue();
        EXPECT_EQ(sim->starts(), 1);
    }
}

// The gate admits only the control link's address, so the hosts are of that link's family.
TEST_F(HandshakeTest, AControlLinkOverIPv6IsOfferedTheMacsIPv6AddressesOnItsInterface) {
    interfaces.list = {
        {"en0", "10.0.0.2", true, true, true, false},
        {"en0", "2001:db8::1", false, true, true, false},
        {"en0", "fe80::1%en0", false, true, true, false},
        {"en0", "2001:db8::2", false, true, true, false},
        {"en0", "2001:db8::3", false, true, false, false},  // not running
        {"wlan0", "192.168.1.5", true, true, true, false},
        {"wlan0", "2001:db8:1::5", false, true, true, false},
        {"lo", "::1", false, true, true, true},
    };
    struct Row {
        const char* name;
        MacDisplayService::Role slot;
        // The two ends of the control link. The remote end is the tablet the gate will admit, and
        // the local end tells which interface the link uses.
        std::optional<std::string> remote, local;
        std::vector<std::string> hosts;
    };
    // For IPv6 the link's own address leads, followed by others of the same interface. With
    // 2001:db8::2 on en0 the result is ::2 then ::1 of that prefix; ::3 is not running, wlan0 is
    // another interface, and the link-local address is not added. A link-local end loses its %en0,
    // since a zone name has meaning only on the machine that uses it.
    const Row rows[] = {
        {"IPv4", MacDisplayService::Role::primary, "192.168.1.10", "192.168.1.5", {"10.0.0.2", "192.168.1.5"}},
        {"IPv4 mapped into IPv6",
         MacDisplayService::Role::primary,
         "::ffff:192.168.1.10",
         "::ffff:192.168.1.5",
         {"10.0.0.2", "192.168.1.5"}},
        {"IPv6 on en0",
         MacDisplayService::Role::primary,
         "2001:db8::10",
         "2001:db8::2",
         {"2001:db8::2", "2001:db8::1"}},
        {"IPv6 on wlan0, second slot",
         MacDisplayService::Role::secondary,
         "2001:db8:1::10",
         "2001:db8:1::5",
         {"2001:db8:1::5"}},
        {"link-local",
         MacDisplayService::Role::primary,
         "fe80::10%en0",
         "fe80::1%en0",
         {"fe80::1", "2001:db8::1", "2001:db8::2"}},
        {"loopback", MacDisplayService::Role::primary, "::1", "::1", {"::1"}},
        {"IPv6 with the Mac's end unknown", MacDisplayService::Role::primary, "2001:db8::10", std::nullopt, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Emptied for each row, so that exactly one reply can be expected below.
        hub->toPrimary.clear();
        hub->toSecondary.clear();
        const bool primarySlot = row.slot == MacDisplayService::Role::primary;
        (primarySlot ? hub->primaryAddress : hub->secondaryAddress) = row.remote;
        (primarySlot ? hub->primaryLocalAddress : hub->secondaryLocalAddress) = row.local;
        auto service = make(row.slot);
        // Asked before the handshake; the reply must later carry the same list in the same order.
        EXPECT_EQ(service->replyHosts(), row.hosts);
        service->handleHandshakeRequest(std::nullopt);
        executor.runUntilIdle();
        const auto sent = replies(primarySlot ? hub->toPrimary : hub->toSecondary);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].hosts, row.hosts);
    }
}

// An empty address list alone does not stop the reply. It is dropped only when there is also no
// control link to carry it.
TEST_F(HandshakeTest, WithoutAnyAddressTheReplyGoesOutEmptyOnlyWhileAControlLinkIsUp) {
    interfaces.list.clear();
    hub->controlChannel = false;
    primary->handleHandshakeRequest(std::nullopt);
    executor.runUntilIdle();
    EXPECT_TRUE(hub->toPrimary.empty());
    EXPECT_EQ(log.count("🖥 显示器：本机没有可用的 IPv4 地址，而且一条控制通道都没连上 ⇒ "
                        "这次握手无处可回，放弃"),
              1u)
        << log.dump();
    // Dropped: a listener coming up again later answers nothing.
    listener(0)->report(platform::ListenerState::ready);
    executor.runUntilIdle();
    EXPECT_TRUE(hub->toPrimary.empty());

    hub->controlChannel = true;
    primary->handleHandshakeRequest(std::nullopt);
    executor.runUntilIdle();
    auto sent = replies(hub->toPrimary);
    ASSERT_EQ(sent.size(), 1u);
    // The hosts are empty but the reply still goes out, so the tablet learns the ports.
    EXPECT_TRUE(sent[0].hosts.empty());
    EXPECT_EQ(
        log.countStartingWith("🖥 显示器：本机没有 IPv4 地址（Wi-Fi 关着？）⇒ 照常回报端口 "),
        1u);
}

// The cursor listener's readiness must survive the failure of the video listener: only the latter
// is built again, and its ready report completes the pair.
TEST_F(HandshakeTest, AFailedListenerIsForgottenAndTheNextRequestBuildsANewOne) {
    network.setAutoReady(false);
    primary->handleHandshakeRequest(std::nullopt);
    executor.runUntilIdle();
    listener(0)->report(platform::ListenerState::failed, std::make_error_code(std::errc::address_in_use));
    listener(1)->report(platform::ListenerState::ready);
    executor.runUntilIdle();
    EXPECT_TRUE(hub->toPrimary.empty());
    EXPECT_EQ(log.countStartingWith("🖥 显示器：视频监听失败 "), 1u);
    primary->handleHandshakeRequest(std::nullopt);
    executor.runUntilIdle();
    ASSERT_EQ(network.listeners().size(), 3u);  // only the video listener again
    listener(2)->report(platform::ListenerState::ready);
    executor.runUntilIdle();
    // Two requests were made, but the first could not be answered, so a single reply is due.
    EXPECT_EQ(replies(hub->toPrimary).size(), 1u);
}

// Only a dotted IPv4 tail is unwrapped, with the prefix in either case. "::ffff:abcd:1" has the
// same prefix but a hexadecimal tail and stays as it is.
TEST(DisplayAddressTest, MappedAddressesAreUnwrapped) {
    EXPECT_EQ(MacDisplayService::unwrappedAddress("::ffff:192.168.1.10"), "192.168.1.10");
    EXPECT_EQ(MacDisplayService::unwrappedAddress("::FFFF:10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(MacDisplayService::unwrappedAddress("::ffff:abcd:1"), "::ffff:abcd:1");
    EXPECT_EQ(MacDisplayService::unwrappedAddress("fe80::1"), "fe80::1");
    EXPECT_EQ(MacDisplayService::unwrappedAddress("127.0.0.1"), "127.0.0.1");
}

}  // namespace
