#include <gtest/gtest.h>

#include "display/service/DisplayServiceFixture.h"

namespace {

using platform::LinkKind;
using Channel = MacDisplayService::Channel;

class GateTest : public DisplayServiceFixture {};

struct GateRow {
    const char* name;
    MacDisplayService::Role slot;
    const char* from;
    std::optional<std::string> trustedPrimary;
    std::optional<std::string> trustedSecondary;
    bool dialled;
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
        for (Channel channel : {Channel::video, Channel::cursor}) {
            SCOPED_TRACE(std::string(row.name) + (channel == Channel::video ? " (video)" : " (cursor)"));
            sessions.clear();
            dialer->calls.clear();
            menuBar->calls = 0;
            hub->primaryAddress = row.trustedPrimary;
            hub->secondaryAddress = row.trustedSecondary;
            hub->primaryTrusted = row.primaryTrusted;
            auto service = make(row.slot);
            auto connection = connectionFrom(row.from, LinkKind::loopback);
            if (row.dialled) {
                service->acceptDialed(connection, channel);
            } else {
                service->acceptFromListener(connection, channel);
            }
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
            const bool dialledVideo =
                row.dialled && channel == Channel::video && row.slot == MacDisplayService::Role::primary;
            EXPECT_EQ(std::count(dialer->calls.begin(), dialer->calls.end(), "sessionEnded"), dialledVideo ? 1 : 0);
            sessions[0]->end();
            clock.advance(2);
        }
    }
}

TEST_F(GateTest, TheTrustedTabletGetsThroughOnEitherPortAlsoByAMappedAddress) {
    primary->handleHandshakeRequest(std::nullopt);
    executor.runUntilIdle();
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

TEST_F(GateTest, RefusalsAreLoggedOnceASecondWithACountOfTheRest) {
    for (int i = 0; i < 5; ++i) primary->acceptFromListener(connectionFrom("10.9.9.9"), Channel::video);
    EXPECT_EQ(log.countContaining("拒绝来自"), 1u) << log.dump();
    EXPECT_EQ(log.count("🖥 显示器：拒绝来自 10.9.9.9 的视频连接（不是本槽已验证的设备）"),
              1u)
        << log.dump();
    clock.advance(1.0);
    primary->acceptFromListener(connectionFrom("10.9.9.8\n"), Channel::cursor);
    EXPECT_EQ(log.countContaining("拒绝来自"), 2u);
    EXPECT_EQ(log.countContaining("此前另有 4 个连接被拒"), 1u) << log.dump();
    EXPECT_EQ(log.countContaining("10.9.9.8\n"), 0u);
}

}  // namespace
