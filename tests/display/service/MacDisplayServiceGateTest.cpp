/*
 * Feeds fake connections to the display service through its listeners, its dialler callbacks and
 * its accept methods, and checks which of them reach a session and which are cancelled. The
 * service compares the peer with what the fake hub reports for the slot's tablet, so a test sets
 * the hub's fields before it delivers. Listener deliveries wait in a queue, and the executor has
 * to run before their outcome can be read. The log limits follow the fixture's clock, which the
 * tests advance by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <system_error>

#include "display/service/DisplayServiceFixture.h"

namespace {

using platform::LinkKind;
using Channel = MacDisplayService::Channel;

class GateTest : public DisplayServiceFixture {};

// One connection that must be refused. An empty `from` is a peer without an address, and an empty
// optional means the hub reports no address for that slot.
struct GateRow {
    const char* name;
    MacDisplayService::Role slot;
    const char* from;
    std::optional<std::string> trustedPrimary;
    std::optional<std::string> trustedSecondary;
    // Picks the entry point: the dialler's when true, the listener's when false. A dialled
    // connection carries no address to compare, so it has to be judged by something else.
    bool dialled;
    // In the row with no admitted tablet the primary address is known, yet this flag is false and
    // the dialled connection is still closed.
    bool primaryTrusted;
};

TEST_F(GateTest, EveryoneButTheSlotsTrustedTabletIsClosedBeforeAnythingIsMade) {
    const GateRow rows[] = {
        {"stranger on the primary slot", MacDisplayService::Role::primary, "192.168.1.66", "192.168.1.10",
         "192.168.1.20", false, true},
        {"the tablet's address while its link is shut", MacDisplayService::Role::primary, "192.168.1.10", std::nullopt,
         "192.168.1.20", false, false},
        {"the other slot's tablet on the primary slot", MacDisplayService::Role::primary, "192.168.1.20",
         "192.168.1.10", "192.168.1.20", false, true},
        {"the primary tablet on the second slot", MacDisplayService::Role::secondary, "192.168.1.10", "192.168.1.10",
         "192.168.1.20", false, true},
        {"the second tablet before it is verified and trusted", MacDisplayService::Role::secondary, "192.168.1.20",
         "192.168.1.10", std::nullopt, false, true},
        {"an IPv6 stranger beside an IPv6 tablet", MacDisplayService::Role::primary, "2001:db8::66", "2001:db8::10",
         "192.168.1.20", false, true},
        {"the tablet's IPv4 twin of an IPv6 link", MacDisplayService::Role::primary, "192.168.1.10", "2001:db8::10",
         "192.168.1.20", false, true},
        {"no peer address at all", MacDisplayService::Role::primary, "", "192.168.1.10", "192.168.1.20", false, true},
        {"dialled with no admitted tablet", MacDisplayService::Role::primary, "", "192.168.1.10", "192.168.1.20", true,
         false},
        {"dialled for the second slot", MacDisplayService::Role::secondary, "", "192.168.1.10", "192.168.1.20", true,
         true},
    };
    for (const auto& row : rows) {
        // Both channels are tried because a cursor connection may arrive before its video and be
        // kept for it, so a refused one must not be kept.
        for (Channel channel : {Channel::video, Channel::cursor}) {
            SCOPED_TRACE(std::string(row.name) + (channel == Channel::video ? " (video)" : " (cursor)"));
            // The fixture's records outlive a round, so they are emptied before the next service
            // is made.
            sessions.clear();
            dialer->calls.clear();
            menuBar->calls = 0;
            hub->primaryAddress = row.trustedPrimary;
            hub->secondaryAddress = row.trustedSecondary;
            hub->primaryTrusted = row.primaryTrusted;
            auto service = make(row.slot);
            // The link kind is loopback in every row, so these refusals also show that the kind
            // alone lets nobody in.
            auto connection = connectionFrom(row.from, LinkKind::loopback);
            if (row.dialled) {
                service->acceptDialed(connection, channel);
            } else {
                service->acceptFromListener(connection, channel);
            }
            // Runs whatever the accept call posted, so that the checks for nothing having happened
            // are not merely early.
            executor.runUntilIdle();
            EXPECT_TRUE(connection->cancelled);
            EXPECT_TRUE(sessions.empty());
            EXPECT_EQ(menuBar->calls, 0);
            // Nothing was held back: a later session gets no cursor from it.
            hub->primaryAddress = "192.168.1.10";
            hub->secondaryAddress = "192.168.1.20";
            service->acceptVideo(connectionFrom("192.168.1.10"));
            ASSERT_EQ(sessions.size(), 1u);
            EXPECT_EQ(sessions[0]->calls, (std::vector<std::string>{"start"}));
            // Only a refused video connection on the primary slot's dialled path is reported back
            // to the dialler, which gives 1 for "dialled with no admitted tablet" and 0 for
            // "dialled for the second slot".
            const bool dialledVideo =
                row.dialled && channel == Channel::video && row.slot == MacDisplayService::Role::primary;
            // Counted before the session below is ended, so that its end cannot add to the number.
            EXPECT_EQ(std::count(dialer->calls.begin(), dialer->calls.end(), "sessionEnded"), dialledVideo ? 1 : 0);
            sessions[0]->end();
            clock.advance(2);
        }
    }
}

// The cursor comes first here and has to wait for the video: it stays open with no session yet,
// and the session made afterwards receives that same connection.
TEST_F(GateTest, TheTrustedTabletGetsThroughOnEitherPortAlsoByAMappedAddress) {
    primary->handleHandshakeRequest(std::nullopt);
    executor.runUntilIdle();
    // The IPv4 address in its IPv6-mapped form has to match the plain IPv4 address the hub holds.
    auto cursor = connectionFrom("::ffff:192.168.1.10");
    listener(1)->deliver(cursor);
    executor.runUntilIdle();
    EXPECT_FALSE(cursor->cancelled);
    listener(0)->deliver(connectionFrom("192.168.1.10"));
    executor.runUntilIdle();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]->cursors, (std::vector<platform::StreamConnectionPtr>{cursor}));
    // A dialled connection is taken while some link of the primary tablet passes the gate.
    hub->primaryAddress.reset();
    auto dialled = connectionFrom("", LinkKind::loopback);
    // The result is read without running the executor, so a dialled cursor must reach the running
    // session within this call.
    dialer->onCursor(dialled);
    EXPECT_EQ(sessions[0]->cursors.back(), dialled);
}

TEST_F(GateTest, ATabletOnAnIPv6LinkGetsThroughFromThatAddress) {
    hub->primaryAddress = "2001:db8::10";
    primary->handleHandshakeRequest(std::nullopt);
    executor.runUntilIdle();
    auto cursor = connectionFrom("2001:db8::10");
    listener(1)->deliver(cursor);
    executor.runUntilIdle();
    EXPECT_FALSE(cursor->cancelled);
    listener(0)->deliver(connectionFrom("2001:db8::10"));
    executor.runUntilIdle();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]->cursors, (std::vector<platform::StreamConnectionPtr>{cursor}));
}

// Five refusals at one instant give one line and four that are only counted; the first refusal a
// second later is logged and carries that 4.
TEST_F(GateTest, RefusalsAreLoggedOnceASecondWithACountOfTheRest) {
    for (int i = 0; i < 5; ++i) primary->acceptFromListener(connectionFrom("10.9.9.9"), Channel::video);
    EXPECT_EQ(log.countContaining("拒绝来自"), 1u) << log.dump();
    EXPECT_EQ(log.count("🖥 显示器：拒绝来自 10.9.9.9 的视频连接（不是本槽已验证的设备）"),
              1u)
        << log.dump();
    clock.advance(1.0);
    // The peer text ends in a line break. The last check demands that it does not reach the log
    // unchanged, where it would split the entry.
    primary->acceptFromListener(connectionFrom("10.9.9.8\n"), Channel::cursor);
    EXPECT_EQ(log.countContaining("拒绝来自"), 2u);
    EXPECT_EQ(log.countContaining("此前另有 4 个连接被拒"), 1u) << log.dump();
    EXPECT_EQ(log.countContaining("10.9.9.8\n"), 0u);
}

// Before the gate sees them, what waits for a listener's queue is bounded in all and per
// address, with one line a second for what is closed at once.
TEST_F(GateTest, WhatWaitsForAListenerIsBoundedInAllAndPerAddress) {
    struct Row {
        const char* what;
        bool oneAddress;
        // How many of the ten deliveries still wait before the executor runs; the others must
        // already be cancelled.
        size_t waiting;
        std::string line;  // behind the listener's name; the second counts what the first held back
    };
    const auto bounds = MacDisplayService::kListenerBounds;
    const Row rows[] = {
        {"one address", true, bounds.pendingPerHost,
         "⛔️ 同一地址（10.9.9.9）待处理的新连接已有 2 条 ⇒ 立即关掉这条"},
        {"an address each", false, bounds.pending,
         "⛔️ 待处理的新连接已有 4 条（10.0.0.5）⇒ 立即关掉这条；此前另有 7 条未逐条记录"},
    };
    // `listener` is the index in order of opening, so the primary slot must shake hands before the
    // second: 0 and 1 are its video and cursor, 2 and 3 the other slot's.
    struct Port {
        std::shared_ptr<MacDisplayService> service;
        size_t listener;
        std::string name;
    };
    primary->handleHandshakeRequest(std::nullopt);
    secondary->handleHandshakeRequest(std::nullopt);
    executor.runUntilIdle();
    const Port ports[] = {{primary, 0, "🖥 显示器：视频监听 "},
                          {primary, 1, "🖥 显示器：光标监听 "},
                          {secondary, 2, "🖥 显示器[第二屏]：视频监听 "},
                          {secondary, 3, "🖥 显示器[第二屏]：光标监听 "}};
    for (const auto& port : ports) {
        for (const auto& row : rows) {
            SCOPED_TRACE(port.name + row.what);
            log.clear();
            std::vector<std::shared_ptr<FakeDisplayConnection>> dials;
            for (size_t i = 0; i < 10; ++i) {
                dials.push_back(connectionFrom(row.oneAddress ? "10.9.9.9" : "10.0.0." + std::to_string(1 + i)));
                // The executor is not run between deliveries, which is what lets them pile up to
                // the bound.
                listener(port.listener)->deliver(dials.back());
            }
            EXPECT_EQ(listener(port.listener)->pendingCount(), row.waiting);
            // Evaluated twice, before and after the queue is drained: first it sees those over the
            // bound, then all ten.
            const auto closed = [&] {
                return static_cast<size_t>(
                    std::count_if(dials.begin(), dials.end(), [](const auto& d) { return d->cancelled; }));
            };
            EXPECT_EQ(closed(), dials.size() - row.waiting);
            EXPECT_EQ(log.countContaining("待处理的新连接已有"), 1u) << log.dump();
            EXPECT_EQ(log.count(port.name + row.line), 1u) << log.dump();
            executor.runUntilIdle();
            EXPECT_EQ(listener(port.listener)->pendingCount(), 0u);
            EXPECT_EQ(closed(), dials.size()) << "the gate closed the strangers that waited";
            // Opens the next one-second window; without it the next row's line would be held back
            // as well.
            clock.advance(1.0);
        }
    }
    EXPECT_TRUE(sessions.empty());
}

TEST_F(GateTest, AConnectionWhoseSessionCannotBeSetUpIsRefusedAloneAndTheNextIsServed) {
    primary->handleHandshakeRequest(std::nullopt);
    executor.runUntilIdle();
    int failures = 1;
    // The hook runs while a session is being made. The post-decrement makes the first call throw
    // and lets later ones pass.
    whileMakingSession = [&] {
        if (failures-- > 0) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "encoder thread");
        }
    };
    auto failed = connectionFrom("192.168.1.10");
    listener(0)->deliver(failed);
    executor.runUntilIdle();
    EXPECT_TRUE(failed->cancelled);
    EXPECT_TRUE(sessions.empty());
    // A half-built session must not stay behind as the active one, or the next connection would
    // not meet a free slot.
    EXPECT_FALSE(primary->hasActiveSession());
    EXPECT_EQ(log.countContaining("建立失败"), 1u) << log.dump();
    // The system's wording of the error differs between platforms, so the expected line is built
    // from message() instead of fixed text.
    EXPECT_EQ(
        log.count("🖥 显示器：视频监听 ⚠️ 新连接（192.168.1.10）建立失败（encoder thread: " +
                  std::make_error_code(std::errc::resource_unavailable_try_again).message() + "）⇒ 拒绝这条，其余照常"),
        1u)
        << log.dump();

    auto next = connectionFrom("192.168.1.10");
    listener(0)->deliver(next);
    executor.runUntilIdle();
    EXPECT_FALSE(next->cancelled);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(primary->hasActiveSession());
}

TEST_F(GateTest, AUsbTunnelWhoseSessionCannotBeSetUpIsRefusedAloneAndTheNextIsServed) {
    // The dialled connections below have no address, so admission rests on this flag.
    hub->primaryTrusted = true;
    primary->handleHandshakeRequest(std::nullopt);
    executor.runUntilIdle();
    ASSERT_TRUE(dialer->onVideo);
    int failures = 1;
    whileMakingSession = [&] {
        // Memory exhaustion gets its own wording in the log, unlike the system error above, whose
        // own text is quoted.
        if (failures-- > 0) throw std::bad_alloc();
    };
    auto failed = connectionFrom("");
    dialer->onVideo(failed);
    executor.runUntilIdle();
    EXPECT_TRUE(failed->cancelled);
    EXPECT_TRUE(sessions.empty());
    EXPECT_EQ(
        log.count(
            "🖥 显示器：视频监听 ⚠️ 新连接（USB）建立失败（内存不足）⇒ 拒绝这条，其余照常"),
        1u)
        << log.dump();

    auto next = connectionFrom("");
    dialer->onVideo(next);
    executor.runUntilIdle();
    EXPECT_FALSE(next->cancelled);
    ASSERT_EQ(sessions.size(), 1u);
}

}  // namespace
