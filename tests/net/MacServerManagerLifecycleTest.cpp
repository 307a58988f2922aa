/*
 * Follows the hub from construction through start, listener failure and rebuild to stop, using
 * fake listeners, a fake Bonjour and a clock the tests advance. A ready listener leads to a
 * published port, a port file and an advertisement. A failed or cancelled one arms a rebuild,
 * whose wait doubles from 20 s up to 300 s and returns to 20 s once a primary link is ready. The
 * tests report listener states by hand, let time pass, and read the outcome from the hub's state,
 * its link snapshot, the journal of service calls and the log. The last ones cover the version
 * text, the service name and the address helpers.
 */
#include <gtest/gtest.h>

#include "net/HubFixture.h"
#include "platform/Files.h"
#include "seams/LumaroTCP.h"

namespace {

using platform::ListenerState;

class HubLifecycleTest : public HubFixture {};

TEST_F(HubLifecycleTest, StartBringsEverythingUpInOrderAndOnlyOnce) {
    makeHub();
    hub->start();
    // The whole journal is compared, so a service added to the start sequence must be entered here
    // at its exact place.
    EXPECT_EQ(
        fakes.journal.entries(),
        (std::vector<std::string>{"multipeer.start", "broadcast.cursor", "broadcast.inputSource", "broadcast.volume",
                                  "broadcast.modifiers", "clipboard.start", "frontmost.install", "shortcuts.start",
                                  "dialer.setOnControl", "dialer.start"}));
    EXPECT_TRUE(logged("Corvix Mac v1.4.2 启动：pid=4242 产物=/Applications/Lumaro.app"));
    ASSERT_EQ(network.listeners().size(), 1u);
    EXPECT_EQ(network.listeners()[0]->requestedPort(), 57325);
    EXPECT_EQ(network.listeners()[0]->parameters(), LumaroTCP::parameters());

    // The pointer check is due 0.8 s after start: none at 0.79 s, one at 0.81 s.
    executor.advance(0.79);
    EXPECT_EQ(fakes.pointer->selfChecks, 0);
    executor.advance(0.02);
    EXPECT_EQ(fakes.pointer->selfChecks, 1);

    // Cleared so that anything the second start called would show up. A listener exists by now, so
    // that start must do nothing.
    fakes.journal.clear();
    hub->start();
    executor.advance(5);
    EXPECT_EQ(network.listeners().size(), 1u);
    EXPECT_TRUE(fakes.journal.entries().empty());
    EXPECT_EQ(loggedCount("启动：pid="), 1u);
}

TEST_F(HubLifecycleTest, ReadyListenerPublishesWritesThePortFileAndShowsDiscoveringUntilTheTick) {
    makeHub();
    hub->start();
    // Runs the queued work without moving the clock, which leaves the hub in the state it has
    // before its first one-second tick.
    executor.runUntilIdle();
    EXPECT_EQ(hubState(), ::ConnectionState::discovering());
    executor.advance(1.0);
    EXPECT_EQ(hubState(), ::ConnectionState::disconnected()) << "no tablet is reachable";
    EXPECT_EQ(hub->listeningPort().get(), 57325);
    const auto file = platform::files::readFile(hub->serverPortFilePath());
    ASSERT_TRUE(file);
    // The file holds the bare decimal digits, with no line break after them.
    EXPECT_EQ(*file, "57325");
    EXPECT_EQ(hub->serverPortFilePath(), home / "Library/Application Support/Corvix/server-port");
    ASSERT_EQ(bonjour.live().size(), 1u);
    EXPECT_EQ(bonjour.live()[0].name, "Studio Mac");
    EXPECT_EQ(bonjour.live()[0].type, "_lumaro._tcp");
    EXPECT_EQ(bonjour.live()[0].domain, "");
    EXPECT_EQ(bonjour.live()[0].port, 57325);
    // Announced over IPv4: the display hosts are IPv4 and the display gate takes only the control
    // link's own address.
    EXPECT_TRUE(bonjour.live()[0].ipv4Only);
    EXPECT_TRUE(logged("[链路] 监听端口已落盘（57325）⇒ 小助手可探测"));
}

TEST_F(HubLifecycleTest, BonjourEventsAreLoggedOnTheMainQueue) {
    startHub();
    // A rename carries the old name and then the new one; the unavailable event uses the same
    // third field for its reason.
    bonjour.emit({platform::BonjourEvent::Kind::renamed, "Studio Mac", "Studio Mac #2"});
    bonjour.emit({platform::BonjourEvent::Kind::unavailable, "Studio Mac", "the Avahi daemon is not running"});
    EXPECT_TRUE(logged("[链路] Bonjour 名称「Studio Mac」已被占用 ⇒ 改用「Studio Mac #2」"));
    EXPECT_EQ(loggedCount("[链路] ⚠️ Bonjour 广播不可用（the Avahi daemon is not running）"), 1u);
}

TEST_F(HubLifecycleTest, TakenDefaultPortFallsBackToASystemPortAtOnceWithoutBackOff) {
    // Has to come before the start, so that the very first listener finds its port taken.
    network.occupy(57325);
    startHub();
    EXPECT_TRUE(logged("[链路] 默认端口 57325 被占用（" + std::make_error_code(std::errc::address_in_use).message() +
                       "）⇒ 自动回退动态端口"));
    const auto listeners = network.listeners();
    ASSERT_EQ(listeners.size(), 2u);
    EXPECT_TRUE(listeners[0]->isCancelled());
    // With its handler removed, the cancelled listener cannot report back to the hub and set off a
    // rebuild of its own.
    EXPECT_FALSE(listeners[0]->hasStateHandler());
    // Port 0 asks the system to pick a free port, so the real number is known only from the
    // listener itself.
    EXPECT_EQ(listeners[1]->requestedPort(), 0);
    const uint16_t port = *listeners[1]->port();
    EXPECT_EQ(hub->listeningPort().get(), port);
    // The file and the advertisement must carry the port actually bound, or clients would go to
    // the taken one.
    EXPECT_EQ(*platform::files::readFile(hub->serverPortFilePath()), std::to_string(port));
    ASSERT_EQ(bonjour.live().size(), 1u);
    EXPECT_EQ(bonjour.live()[0].port, port);
    const auto snap = hub->linkSnapshot();
    EXPECT_TRUE(snap.useEphemeralPortFallback);
    // The fallback costs no step of the back-off: the next wait is still 20 s and no rebuild is
    // scheduled.
    EXPECT_EQ(snap.listenerRestartDelay, 20.0);
    EXPECT_EQ(snap.listenerRestartAt, 0.0);
    EXPECT_FALSE(logged("监听自愈"));

    // Every later rebuild asks the system again.
    listeners[1]->report(ListenerState::failed, std::make_error_code(std::errc::network_down));
    executor.advance(20.0);
    // The choice of a system port sticks, so a rebuild does not try 57325 first.
    EXPECT_EQ(network.lastListener()->requestedPort(), 0);
}

TEST_F(HubLifecycleTest, ConstructionFailingEverywhereBacksOffFrom20To300Seconds) {
    network.failConstruction([](uint16_t) { return true; });
    // Only built here, not started, so that the subscription below is in place before the first
    // failure.
    makeHub();
    size_t failedStates = 0;
    auto sub = hub->state().subscribe(
        [&](const ::ConnectionState& s) { failedStates += s.kind() == ::ConnectionState::Case::failed; });
    hub->start();
    executor.runUntilIdle();
    EXPECT_EQ(network.requestedPorts(), (std::vector<uint16_t>{57325, 0})) << "one retry on a system port";
    EXPECT_TRUE(logged("[链路] ⚠️ TCP 监听构造失败：" +
                       std::make_error_code(std::errc::invalid_argument).message()));
    EXPECT_TRUE(logged("[链路] 监听自愈：20s 后重建监听（原因：监听构造失败；若再失败退避到 40s）"));

    std::vector<double> rebuildTimes;
    double last = clock.uptime();
    size_t attempts = network.requestedPorts().size();
    // Each round steps the clock by whole seconds until another port is requested, and records the
    // time since the previous attempt.
    for (int i = 0; i < 7; ++i) {
        // Run time forward until the next attempt happens.
        while (network.requestedPorts().size() == attempts) executor.advance(1.0);
        attempts = network.requestedPorts().size();
        rebuildTimes.push_back(clock.uptime() - last);
        last = clock.uptime();
    }
    // One failure at the start and one for each of the seven rebuilds.
    EXPECT_EQ(failedStates, 8u) << "each failed attempt shows until the next tick";
    // The wait doubles until 160 s; the next would be 320 s and is cut to 300 s, where it stays.
    EXPECT_EQ(rebuildTimes, (std::vector<double>{20, 40, 80, 160, 300, 300, 300}));
    EXPECT_TRUE(logged("若再失败退避到 300s"));
    EXPECT_TRUE(logged("[链路] 监听已重建（原因：监听构造失败）"));
    EXPECT_EQ(hubState(), ::ConnectionState::disconnected()) << "the tick after each failure";

    // A start while no listener exists runs the sequence again.
    fakes.journal.clear();
    // Unlike a start with a listener in place, this one is not ignored, since construction never
    // gave the hub a listener.
    hub->start();
    EXPECT_EQ(loggedCount("启动：pid="), 2u);
    EXPECT_EQ(fakes.journal.count("multipeer.start"), 1u) << "called again; the services ignore it themselves";
}

TEST_F(HubLifecycleTest, FailureDuringTheCoolDownIsOnlyLogged) {
    startHub();
    auto first = network.lastListener();
    first->report(ListenerState::failed, std::make_error_code(std::errc::network_down));
    // The clock stays put, so the failed state is read before the next tick replaces it.
    executor.runUntilIdle();
    EXPECT_TRUE(
        logged("[链路] ⚠️ TCP 监听失败：" + std::make_error_code(std::errc::network_down).message()));
    EXPECT_EQ(hubState(), ::ConnectionState::failed(std::make_error_code(std::errc::network_down).message()));
    EXPECT_TRUE(bonjour.live().empty()) << "a failed listener no longer advertises";
    executor.advance(20.0);
    auto second = network.lastListener();
    ASSERT_NE(first, second);
    // Rebuilt; it fails at once, and again 5 s into the 40 s wait.
    second->report(ListenerState::failed, std::make_error_code(std::errc::network_down));
    executor.runUntilIdle();
    EXPECT_TRUE(logged("[链路] 监听自愈：40s 后重建监听（原因：监听失败；若再失败退避到 80s）"));
    // 5 s into the 40 s wait leaves the 35 s named in the log line below.
    executor.advance(5.0);
    second->report(ListenerState::cancelled);
    executor.runUntilIdle();
    EXPECT_TRUE(logged("[链路] ⚠️ TCP 监听被取消（非退出流程）"));
    EXPECT_TRUE(logged("[链路] 监听自愈：冷却中（还有 35s），本次跳过（监听被取消）"));
    // Still 80 and not 160: a failure during a pending wait neither doubles the delay nor arms a
    // second rebuild.
    EXPECT_EQ(hub->linkSnapshot().listenerRestartDelay, 80.0);
}

TEST_F(HubLifecycleTest, ReadyPrimaryPutsTheWaitBackTo20) {
    startHub();
    network.lastListener()->report(ListenerState::failed, std::make_error_code(std::errc::network_down));
    executor.advance(20.0);
    network.lastListener()->report(ListenerState::failed, std::make_error_code(std::errc::network_down));
    executor.runUntilIdle();
    auto snap = hub->linkSnapshot();
    // The field holds the wait after the one now running: the second failure waits 40 s, and a
    // third would wait 80 s.
    EXPECT_EQ(snap.listenerRestartDelay, 80.0);
    const double restartAt = snap.listenerRestartAt;
    // Lets the 40 s rebuild happen, so that a tablet can connect to the new listener.
    executor.advance(40.0);
    auto tablet = dial("192.168.1.10");
    snap = hub->linkSnapshot();
    EXPECT_EQ(snap.listenerRestartDelay, 20.0);
    // Only the length of the next wait is reset; the recorded rebuild time is left as it was.
    EXPECT_EQ(snap.listenerRestartAt, restartAt);
}

TEST_F(HubLifecycleTest, StopTakesTheHubDownInOrderAndNothingRebuilds) {
    startHub();
    auto tablet = dial("192.168.1.10");
    // A rebuild pending when the hub stops must not fire.
    network.lastListener()->report(ListenerState::failed, std::make_error_code(std::errc::network_down));
    // Lets the hub handle the failure and arm its rebuild before it is stopped.
    executor.runUntilIdle();
    auto listener = network.lastListener();
    const size_t listenersBefore = network.listeners().size();
    fakes.journal.clear();
    // Everything logged from here on belongs to the stop, which the negative log checks below
    // depend on.
    clearLog();

    hub->stop();
    // The primary link is released first, then the second slot is closed, and the shared services
    // go last.
    auto expected = kReleaseCalls;
    expected.insert(expected.end(), {"secondary.close(Mac 端退出)", "frontmost.remove", "multipeer.stop"});
    EXPECT_EQ(fakes.journal.entries(), expected);
    EXPECT_EQ(hubState(), ::ConnectionState::idle());
    EXPECT_FALSE(hub->primaryConnection());
    EXPECT_TRUE(listener->isCancelled());
    // Longer than the 300 s cap, so a rebuild that survived the stop would have fired by now.
    executor.advance(400.0);
    EXPECT_TRUE(tablet->peerEnded());
    EXPECT_EQ(network.listeners().size(), listenersBefore);
    // The hub cancels this listener itself, which must not be treated as a failure.
    EXPECT_FALSE(logged("监听被取消"));
    EXPECT_FALSE(logged("监听已重建"));
    EXPECT_TRUE(platform::files::exists(hub->serverPortFilePath())) << "the port file stays";
    EXPECT_TRUE(bonjour.live().empty());
}

TEST_F(HubLifecycleTest, VersionText) {
    auto env = environment();
    env.bundleShortVersion = "v2.0";
    // The text comes back as given; its leading v is part of the value and is not added by the
    // hub.
    EXPECT_EQ(MacServerManager::make(env)->version(), "v2.0");
    env.bundleShortVersion.reset();
    EXPECT_EQ(MacServerManager::make(env)->version(), "v?");
}

TEST_F(HubLifecycleTest, NoHostNameLeavesTheServiceNameToTheSystem) {
    auto env = environment();
    env.hostName.reset();
    hub = MacServerManager::make(env);
    hub->start();
    executor.runUntilIdle();
    // A missing host name must not keep the hub from advertising.
    ASSERT_EQ(bonjour.live().size(), 1u);
    EXPECT_EQ(bonjour.live()[0].name, "");
}

TEST_F(HubLifecycleTest, AddressHelpersFollowTheInterfaceList) {
    using platform::InterfaceAddress;
    // The first flag after the address is false for the IPv6 entry, and the last is true for lo
    // alone.
    interfaces.list = {
        InterfaceAddress{"lo", "127.0.0.1", true, true, true, true},
        InterfaceAddress{"en0", "192.168.1.5", true, true, true, false},
        InterfaceAddress{"en0", "fe80::1%en0", false, true, true, false},
        InterfaceAddress{"en1", "10.0.0.9", true, false, false, false},  // down
        InterfaceAddress{"utun2", "100.101.1.2", true, true, true, false},
    };
    startHub();
    // Takes every IPv4 entry, the loopback one and the interface that is down included; only the
    // IPv6 address is left out.
    EXPECT_EQ(hub->hostIPv4Addresses(), (std::set<std::string>{"127.0.0.1", "192.168.1.5", "10.0.0.9", "100.101.1.2"}));
    EXPECT_TRUE(hub->isLocalAddress("127.3.4.5"));
    EXPECT_TRUE(hub->isLocalAddress("::1"));
    EXPECT_TRUE(hub->isLocalAddress("10.0.0.9"));
    EXPECT_FALSE(hub->isLocalAddress("192.168.1.6"));
    EXPECT_FALSE(hub->isLocalAddress(""));
    const auto addresses = hub->currentConnectableAddresses();
    // Stricter than the host's own list: loopback, IPv6 and the interface that is down are
    // dropped, and the address on utun2 is reported apart from the LAN.
    EXPECT_EQ(addresses.lan, (std::vector<std::string>{"192.168.1.5"}));
    EXPECT_EQ(addresses.overlay, (std::vector<std::string>{"100.101.1.2"}));

    interfaces.unreadable = true;
    // The interfaces are read anew on each call, so nothing from the earlier list remains;
    // loopback is the one address still assumed.
    EXPECT_EQ(hub->hostIPv4Addresses(), (std::set<std::string>{"127.0.0.1"}));
    EXPECT_TRUE(hub->currentConnectableAddresses().lan.empty());
}

TEST_F(HubLifecycleTest, ConnectableAddressesCarryAnOtherPort) {
    using platform::InterfaceAddress;
    interfaces.list = {InterfaceAddress{"en0", "192.168.1.5", true, true, true, false}};
    // Forces the fallback to a system port. On the default port the address stands alone, as in
    // the test above; on another one the port must follow it after a colon.
    network.occupy(57325);
    startHub();
    const uint16_t port = hub->listeningPort().get();
    EXPECT_EQ(hub->currentConnectableAddresses().lan,
              (std::vector<std::string>{"192.168.1.5:" + std::to_string(port)}));
}

}  // namespace
