/*
 * Runs a StandInDisplaySession on one end of an in-memory connection pair, under a virtual clock
 * and executor that make elapsed time exact. The fixture starts the session on video.second; tests
 * write raw frames into video.first, run the executor, and read back the session's activity age,
 * its count of terminations and the cancelled state of the connections. The label test sends no
 * frames and only maps link kinds to text.
 */
#include <gtest/gtest.h>

#include "display/service/StandInDisplaySession.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

using platform::MemoryConnection;

struct StandInDisplaySessionTest : ::testing::Test {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log;
    platform::MemorySettings settings;
    std::pair<std::shared_ptr<MemoryConnection>, std::shared_ptr<MemoryConnection>> video =
        MemoryConnection::makePair();
    std::shared_ptr<StandInDisplaySession> session =
        StandInDisplaySession::make(video.second, executor, clock, settings, false);
    int ended = 0;

    void SetUp() override {
        session->setOnTerminated([this](MacDisplaySession&) { ++ended; });
        // Set before start(), so the session has its Wi-Fi link from the beginning.
        video.second->setLinkKind(platform::LinkKind::wifi);
        session->start();
        executor.runUntilIdle();
    }
};

TEST_F(StandInDisplaySessionTest, ControlFramesCountAsActivityAndNothingIsSent) {
    EXPECT_TRUE(session->videoConnectionIsReady());
    EXPECT_EQ(session->transportLabel(), "Wi-Fi");
    executor.advance(4.0);
    EXPECT_DOUBLE_EQ(session->secondsSincePeerActivity(), 4.0);
    // The first four bytes are the length, big-endian. The 1 counts only the last byte, not the
    // 0x02 in front of it.
    video.first->write({0x00, 0x00, 0x00, 0x01, 0x02, 0x1A});  // wifiKeepAwake
    executor.runUntilIdle();
    EXPECT_DOUBLE_EQ(session->secondsSincePeerActivity(), 0.0);
    video.first->write({0x00, 0x00, 0x00, 0x01, 0x02, 0xEE});  // no such op
    executor.advance(1.0);
    EXPECT_DOUBLE_EQ(session->secondsSincePeerActivity(), 1.0);
    EXPECT_EQ(video.second->sendCount(), 0u);
    EXPECT_EQ(ended, 0);
}

TEST_F(StandInDisplaySessionTest, AnOversizeFrameClosesTheSessionOnceAndLateCursorsAreCancelled) {
    auto cursor = MemoryConnection::makePair();
    session->attachCursorChannel(cursor.second);
    executor.runUntilIdle();
    EXPECT_TRUE(cursor.second->isStarted());
    // Only the header is written, so the session must close on the announced length without
    // waiting for the payload.
    video.first->write({0x00, 0x01, 0x00, 0x01, 0x02});  // 65,537 bytes announced
    executor.runUntilIdle();
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(session->isTerminating());
    EXPECT_TRUE(video.second->isCancelled());
    EXPECT_TRUE(cursor.second->isCancelled());
    // Both later ways of ending must leave the callback count at 1.
    session->stop("again");
    session->terminateFromPageClosed();
    EXPECT_EQ(ended, 1);
    auto late = MemoryConnection::makePair();
    // The refusal is immediate: the executor is not run before the check.
    session->attachCursorChannel(late.second);
    EXPECT_TRUE(late.second->isCancelled());
    EXPECT_EQ(log.count("🖥 显示器：设备发来超长的显示帧 ⇒ 断开"), 1u) << log.dump();
}

TEST_F(StandInDisplaySessionTest, LabelsFollowTheLinkUntranslated) {
    EXPECT_EQ(StandInDisplaySession::labelOf(platform::LinkKind::loopback), "USB");
    EXPECT_EQ(StandInDisplaySession::labelOf(platform::LinkKind::wiredEthernet), "有线");
    EXPECT_EQ(StandInDisplaySession::labelOf(platform::LinkKind::other), "其他");
    EXPECT_EQ(StandInDisplaySession::labelOf(platform::LinkKind::none), "未知");
}

}  // namespace
