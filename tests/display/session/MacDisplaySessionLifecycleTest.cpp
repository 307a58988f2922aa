/*
 * Checks how a display session begins and, above all, how it ends: by a stop, a pre-emption, a
 * closed page, or its connection's own state. All these ends lead into one teardown that runs
 * once, cancels the connections, removes the display observers and then reports back through a
 * callback. Tests build sessions from a shared harness, drive the connection or call an end, and
 * run the executor before reading the log and the recorded calls. The remaining tests read a fresh
 * session's values, the labels of its network path, and a start without an encoder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "SessionHarness.h"

using platform::ConnectionState;
using platform::LinkKind;

namespace {

class MacDisplaySessionLifecycleTest : public ::testing::Test {
protected:
    SessionHarness h;
};

TEST_F(MacDisplaySessionLifecycleTest, EndingFromTwoThreadsAtOnceTearsDownOnceAndBothReturnAfterIt) {
    auto built = h.build();
    auto& session = *built->session;
    session.start();
    h.executor.runUntilIdle();
    auto cursorPair = platform::MemoryConnection::makePair();
    auto cursorMac = cursorPair.first;
    session.attachCursorChannel(cursorMac);

    // Atomics, because the callback runs on whichever of the two threads gets to end the session,
    // while the other thread and the test read the results.
    std::atomic<int> calls{0};
    std::atomic<bool> bothCancelledAtCallback{false};
    std::atomic<bool> finished{false};
    session.setOnTerminated([&](MacDisplaySessionSeam&) {
        // Read inside the callback to pin the order: the video and cursor connections must both be
        // cancelled before the owner hears of the end.
        bothCancelledAtCallback = built->mac->isCancelled() && cursorMac->isCancelled();
        calls += 1;
        // Hold the first caller inside the callback a moment, so the second one arrives
        // while the teardown is still under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
    });

    std::atomic<bool> preemptionSawFinished{false};
    std::thread a([&] { session.stop("测试结束"); });
    std::thread b([&] {
        session.terminateFromPreemption();
        // Read straight after the call returns. If this thread came second, it must have waited
        // for the other's teardown, callback included; otherwise it would see false here.
        preemptionSawFinished = finished.load();
    });
    a.join();
    b.join();
    h.executor.runUntilIdle();

    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(bothCancelledAtCallback.load());
    EXPECT_TRUE(preemptionSawFinished.load()) << "the pre-emption returned before the end";
    // Either thread may win, so the two reasons are added up: the winner writes its line and the
    // loser none.
    EXPECT_EQ(h.log().count("🖥 显示器：测试结束") +
                  h.log().count("🖥 显示器：被新的视频连接抢占（旧连接已不在就绪态）"),
              1u)
        << h.log().dump();
    EXPECT_TRUE(session.isTerminating());
    EXPECT_FALSE(session.hasDisplayChangeObservers());
    EXPECT_EQ(h.registry.registrants(), 0u);
    EXPECT_FALSE(h.reconfiguration.installed());
    EXPECT_EQ(h.calls.count("cancelPendingTransitions"), 1u);
    EXPECT_FALSE(h.fullScreen->isActive());

    // Every later end does nothing.
    session.terminateFromPageClosed();
    h.executor.runUntilIdle();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(h.log().countContaining("iPad 关掉了显示器页面"), 0u);
}

TEST_F(MacDisplaySessionLifecycleTest, TheConnectionsEndingsEndTheSessionWithTheirReasons) {
    struct Row {
        const char* name;
        std::function<void(platform::MemoryConnection& mac, platform::MemoryConnection& tablet)> act;
        const char* expectedLine;
    };
    // The failed row has no fixed line, since its text depends on the error. For it only the
    // prefix count below applies, which demands exactly one reason line for each ending.
    const Row rows[] = {
        {"end of stream", [](auto&, auto& tablet) { tablet.endWriting(); },
         "🖥 显示器：iPad 断开（流结束）"},
        {"failed",
         [](auto& mac, auto&) {
             mac.report(ConnectionState::failed, std::make_error_code(std::errc::connection_reset));
         },
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one harness and its log, so the lines of the row before have to go first.
        h.logs.clear();
        auto built = h.build();
        built->session->start();
        h.executor.runUntilIdle();
        ASSERT_TRUE(built->session->videoConnectionIsReady());
        row.act(*built->mac, *built->tablet);
        h.executor.runUntilIdle();
        EXPECT_EQ(built->terminatedCalls, 1);
        EXPECT_TRUE(built->session->isTerminating());
        EXPECT_EQ(h.log().countStartingWith("🖥 显示器：连接") +
                      h.log().countStartingWith("🖥 显示器：iPad 断开"),
                  1u)
            << h.log().dump();
        if (row.expectedLine) EXPECT_EQ(h.log().count(row.expectedLine), 1u) << h.log().dump();
    }
}

TEST_F(MacDisplaySessionLifecycleTest, AWaitingConnectionIsTornDownAtOnce) {
    auto built = h.build();
    built->session->start();
    h.executor.runUntilIdle();
    // No time passes between this report and the checks, so the session must end on the state
    // itself and not after some timeout.
    built->mac->report(ConnectionState::waiting, std::make_error_code(std::errc::network_down));
    h.executor.runUntilIdle();
    EXPECT_EQ(built->terminatedCalls, 1);
    EXPECT_EQ(h.log().countStartingWith("🖥 显示器：连接进入等待（"), 1u) << h.log().dump();
    EXPECT_EQ(h.log().countContaining("⇒ 主动拆除：NWConnection 在 .waiting 会无限期等下去，"), 1u);
}

TEST_F(MacDisplaySessionLifecycleTest, EndingOneOfTwoSessionsKeepsTheOthersReconfigurationNotes) {
    auto first = h.build();
    auto second = h.build(true);
    // Two sessions are registered but the system callback was installed once. It is shared, and
    // only the last session to leave may remove it.
    EXPECT_EQ(h.registry.registrants(), 2u);
    EXPECT_EQ(h.reconfiguration.installs(), 1);
    int notes = 0;
    auto watch =
        h.notifications.addObserver(platform::DisplayReconfiguration::notificationName, [&](const auto&) { ++notes; });

    first->session->stop("第一个结束");
    EXPECT_TRUE(h.reconfiguration.installed());
    EXPECT_TRUE(second->session->hasDisplayChangeObservers());
    // With the first session gone, a reconfiguration still has to arrive as one notification.
    // After the second stop the same call adds none, so the count stays at 1.
    h.reconfiguration.reconfigure();
    h.executor.runUntilIdle();
    EXPECT_EQ(notes, 1);

    second->session->stop("第二个结束");
    EXPECT_FALSE(h.reconfiguration.installed());
    h.reconfiguration.reconfigure();
    h.executor.runUntilIdle();
    EXPECT_EQ(notes, 1);
}

TEST_F(MacDisplaySessionLifecycleTest, ReadingsOfAFreshSession) {
    auto built = h.build();
    auto& session = *built->session;
    // Activity is counted from the making of the session, not from start() or a first message: 2.5
    // s on the clock read as 2.5 s here, although nothing was ever received.
    EXPECT_EQ(session.secondsSincePeerActivity(), 0.0);
    EXPECT_FALSE(session.hasStartedStreaming());
    EXPECT_EQ(session.currentCaptureMode(), DisplayCaptureMode::mirror);
    EXPECT_EQ(session.currentMirrorFit(), DisplayMirrorFit::complete);
    EXPECT_EQ(session.currentQuality(), DisplayQuality::best);
    EXPECT_FALSE(session.isTerminating());
    EXPECT_EQ(session.transportLabel(), "未知");  // not started: no path yet
    h.clock.advance(2.5);
    EXPECT_DOUBLE_EQ(session.secondsSincePeerActivity(), 2.5);
    h.executor.runUntilIdle();
    EXPECT_EQ(h.log().count(
                  "🖥 显示器：已注册 Space 切换 / CG 重配置 / 屏幕参数三类监听（v3.108.205）"),
              1u);
}

TEST_F(MacDisplaySessionLifecycleTest, TransportLabelAndEndpointLineFollowThePath) {
    using platform::ConnectionPath;
    using platform::Endpoint;
    struct Row {
        std::optional<ConnectionPath> path;
        const char* label;
        const char* line;  // the endpoint line on ready, none without a path
    };
    // The first endpoint of a path is the local one, the second the remote one, and each may be
    // absent and is then written as 未知. Loopback shows as USB in the label but as 环回 in the log
    // line. Without a path there is no line at all.
    const Row rows[] = {
        {ConnectionPath{LinkKind::loopback, Endpoint{"127.0.0.1", 50001}, Endpoint{"127.0.0.1", 41000}}, "USB",
         "🖥 显示器：iPad 从 127.0.0.1:41000 连入，本地落点 127.0.0.1:50001，链路 环回"},
        {ConnectionPath{LinkKind::wifi, Endpoint{"192.168.1.2", 50001}, Endpoint{"192.168.1.10", 41000}}, "Wi-Fi",
         "🖥 显示器：iPad 从 192.168.1.10:41000 连入，本地落点 192.168.1.2:50001，链路 Wi-Fi"},
        {ConnectionPath{LinkKind::wiredEthernet, std::nullopt, Endpoint{"10.0.0.9", 7}}, "有线",
         "🖥 显示器：iPad 从 10.0.0.9:7 连入，本地落点 未知，链路 有线"},
        {ConnectionPath{LinkKind::other, std::nullopt, std::nullopt}, "其他",
         "🖥 显示器：iPad 从 未知 连入，本地落点 未知，链路 其他"},
        {std::nullopt, "未知", nullptr},
    };
    for (const auto& row : rows) {
        h.logs.clear();
        auto built = h.build();
        // Set before start(), because the endpoint line is written when the connection becomes
        // ready and uses the path known at that moment.
        built->mac->setPath(row.path);
        built->session->start();
        h.executor.runUntilIdle();
        EXPECT_EQ(built->session->transportLabel(), row.label);
        if (row.line) {
            EXPECT_EQ(h.log().count(row.line), 1u) << h.log().dump();
        } else {
            EXPECT_EQ(h.log().countContaining("连入，本地落点"), 0u) << h.log().dump();
        }
        built->session->stop("done");
    }
}

TEST_F(MacDisplaySessionLifecycleTest, ASessionThatNeverStreamedStillRunsEveryTeardownStep) {
    auto built = h.build();
    built->session->start();
    h.executor.runUntilIdle();
    built->session->terminateFromPageClosed();
    h.executor.runUntilIdle();
    EXPECT_EQ(built->terminatedCalls, 1);
    EXPECT_EQ(h.log().count("🖥 显示器：iPad 关掉了显示器页面"), 1u);
    // No stream ran, so the line about stopping it must be missing. The other steps may not depend
    // on that: input state is released and the connection cancelled all the same.
    EXPECT_EQ(h.log().count("🖥 显示器：已停止推流"), 0u);
    EXPECT_EQ(h.calls.count("releaseTransientInputState"), 1u);
    EXPECT_TRUE(built->mac->isCancelled());
    // A cursor connection that arrives after the end is refused.
    auto [cursorMac, cursorTablet] = platform::MemoryConnection::makePair();
    built->session->attachCursorChannel(cursorMac);
    // Checked without running the executor, so the refusal has to happen within
    // attachCursorChannel() itself.
    EXPECT_TRUE(cursorMac->isCancelled());
}

TEST_F(MacDisplaySessionLifecycleTest, OnIdleNeighboursAStartEndsInTheEncodersStatusText) {
    // Sets only the clock, executor, settings, notifications, displays and the status callback.
    // The encoder factory and the other neighbours keep their defaults, so the start cannot get an
    // encoder.
    MacDisplaySession::Environment bare;
    bare.clock = &h.clock;
    bare.executor = &h.executor;
    bare.settings = &h.settings;
    bare.notifications = &h.notifications;
    bare.displays = &h.displays;
    std::vector<std::string> status;
    // Every message arriving here is taken to be text; one of another kind would make this read
    // through a null pointer.
    bare.sendToPrimaryOnly = [&](const LumaroMessage& m) { status.push_back(*m.as<std::string>()); };
    auto [mac, tablet] = platform::MemoryConnection::makePair();
    auto session = MacDisplaySession::make(mac, nullptr, false, bare);
    session->start();
    tablet->write(SessionHarness::controlFrame(DisplayControl::start(1366, 1024, 60)));
    h.executor.runUntilIdle();
    ASSERT_EQ(status.size(), 1u);
    // rfind with position 0 tests for a prefix, so only the opening with its size and rate is
    // fixed and the rest of the text may change.
    EXPECT_EQ(status[0].rfind("Mac 端视频编码器起不来（目标 1366×1024@60）", 0), 0u) << status[0];
    // The failed start has only sent a status text. The session is ended here by the tablet
    // closing its stream, which shows that its connection was still being read.
    tablet->endWriting();
    h.executor.runUntilIdle();
    EXPECT_TRUE(session->isTerminating());
}

}  // namespace
