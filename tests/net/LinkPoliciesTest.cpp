/*
 * Pins the constants and edge cases of the link policies, passing times in as plain numbers so
 * that no test waits or opens a socket.
 */
#include <gtest/gtest.h>

#include "net/BonjourConstants.h"
#include "net/ConnectionLivenessPolicy.h"
#include "net/HeartbeatPolicy.h"
#include "seams/ConnectionState.h"
#include "seams/LumaroTCP.h"

namespace {

TEST(LinkPoliciesTest, ConstantsTheTabletRelies) {
    EXPECT_EQ(BonjourConstants::serviceType, "_lumaro._tcp");
    EXPECT_EQ(BonjourConstants::defaultControlPort, 57325);
    EXPECT_EQ(HeartbeatPolicy::probeAfter, 3.0);
    EXPECT_EQ(HeartbeatPolicy::timeout, 8.0);
}

TEST(LinkPoliciesTest, ALinkIsFreshForLessThanThreeSecondsAfterItLastSpoke) {
    using HeartbeatPolicy::isFresh;
    // A last-heard time of 0 means never, so the link is stale though the two times are only 1.0
    // apart.
    EXPECT_FALSE(isFresh(0, 1.0)) << "never spoke";
    EXPECT_TRUE(isFresh(100.0, 100.0));
    EXPECT_TRUE(isFresh(100.0, 102.9));
    // The limit is exclusive: an age of exactly 3.0 is already stale.
    EXPECT_FALSE(isFresh(100.0, 103.0));
}

TEST(LinkPoliciesTest, ShouldDisconnectTCPNeedsBothTheMissesAndTheGrace) {
    using ConnectionLivenessPolicy::shouldDisconnectTCP;
    // Both limits are inclusive: 8 misses of 8 and 3.0 seconds of 3.0 are enough to disconnect.
    EXPECT_TRUE(shouldDisconnectTCP(8, 8, 3.0, 3.0));
    EXPECT_FALSE(shouldDisconnectTCP(7, 8, 60.0, 3.0));
    EXPECT_FALSE(shouldDisconnectTCP(20, 8, 2.9, 3.0));
}

TEST(LinkPoliciesTest, ConnectionStatesCompareByCaseAndFailureText) {
    EXPECT_EQ(ConnectionState(), ConnectionState::idle());
    EXPECT_NE(ConnectionState::connected(), ConnectionState::disconnected());
    EXPECT_EQ(ConnectionState::failed("a"), ConnectionState::failed("a"));
    // The text counts in equality, so comparing with one failed value does not match every
    // failure.
    EXPECT_NE(ConnectionState::failed("a"), ConnectionState::failed("b"));
    EXPECT_EQ(ConnectionState::failed("x").description(), "failed(x)");
}

TEST(LinkPoliciesTest, LumaroTCPIsPlainNoDelayResponsiveData) {
    const auto p = LumaroTCP::parameters();
    // No delay means small writes go out without waiting for earlier data to be acknowledged.
    EXPECT_TRUE(p.noDelay);
    EXPECT_FALSE(p.tls);
    EXPECT_EQ(p.serviceClass, platform::TcpParameters::ServiceClass::responsiveData);
}

}  // namespace
