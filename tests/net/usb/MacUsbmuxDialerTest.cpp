/*
 * Drives the display dialer, which needs both a video and a cursor tunnel, against a fake client
 * on a virtual clock. The tests check when it lists devices, who receives the tunnels, what it
 * logs, and how stops, session ends and cable changes affect the loop. Time moves only when a test
 * advances the executor, so listing times are compared exactly. The fixture's callbacks record
 * each tunnel and presence change and also check the queue they are called on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "net/usb/DialerFixture.h"
#include "net/usb/MacUsbmuxDialer.h"
#include "platform/sim/VirtualExecutor.h"

namespace {

using usbmux::Failure;

// The log is compared by whole lines, so these must match the dialer's text to the character.
const std::string kStartLine =
    "🖥 USB：拨号循环启动（目标端口 视频57321 / 光标57322，超时 15 分钟）";
const std::string kBothDelivered = "🖥 USB：视频/光标两条端口都已交付，拨号循环退出";
const std::string kStopLine = "🖥 USB：收到停止请求（宽限 1.5s，期间再有握手就撤销）";
const std::string kPresent = "🖥 USB：检测到 USB 设备（线已插）";
const std::string kAbsent = "🖥 USB：USB 设备已拔除";

struct DisplayDialerTest : DialerFixture<MacUsbmuxDialer> {
    std::vector<std::shared_ptr<RecordingConnection>> videos;
    std::vector<std::shared_ptr<RecordingConnection>> cursors;
    std::vector<bool> presenceChanges;
    const double t0 = 1000.0;

    void installOwners() {
        // The returned callback keeps a reference to the vector it is given, so that must be a
        // member of the fixture and not a local.
        const auto take = [this](std::vector<std::shared_ptr<RecordingConnection>>& into) {
            return [this, &into](platform::StreamConnectionPtr connection) {
                // Handed over on the loop's task: neither the main queue nor the dialer's.
                EXPECT_TRUE(executor.globalQueue(platform::Priority::standard).isCurrent());
                EXPECT_FALSE(executor.mainQueue().isCurrent());
                into.push_back(std::dynamic_pointer_cast<RecordingConnection>(connection));
            };
        };
        dialer->setOnVideo(take(videos));
        dialer->setOnCursor(take(cursors));
        dialer->setOnPresenceChanged([this](bool present) {
            EXPECT_TRUE(executor.mainQueue().isCurrent());
            presenceChanges.push_back(present);
        });
    }
    // Listing times relative to `from` (the test's start), to the millisecond.
    std::vector<double> listings(std::optional<double> from = {}) const {
        auto times = client->listingTimes();
        // Rounding removes the error of subtracting large clock values, so 1000.2 - 1000 compares
        // equal to 0.2.
        for (double& t : times) t = std::round((t - from.value_or(t0)) * 1000) / 1000;
        return times;
    }
    // A cable with a tablet whose app listens on both ports; one run has delivered both.
    void plugInAndDeliver() {
        client->devices = {{7, "UDID-7"}};
        installOwners();
        dialer->start();
        // Runs what is due now without waiting for the next pass, so the run must have delivered
        // both ports in its first one.
        executor.runUntilIdle();
        ASSERT_FALSE(dialer->isLoopRunning());
    }
};

TEST_F(DisplayDialerTest, OnePassDialsBothPortsOfTheFirstDeviceAndHandsThemOver) {
    client->devices = {{7, "UDID-7"}, {8, "UDID-8"}};
    installOwners();
    dialer->start();
    executor.runUntilIdle();

    ASSERT_EQ(videos.size(), 1u);
    ASSERT_EQ(cursors.size(), 1u);
    EXPECT_EQ(videos[0]->port, 57321);
    EXPECT_EQ(cursors[0]->port, 57322);
    EXPECT_FALSE(videos[0]->cancelled);
    for (const auto& call : client->calls) {
        EXPECT_EQ(call.queueLabel, "com.lumaro.display.usbmux");
        if (!call.isListing) {
            EXPECT_EQ(call.deviceID, 7) << "only the first device listed";
        }
    }
    // The presence line comes before the dials because the run's own listing is what finds the
    // device.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               kStartLine, kPresent, "🖥 USB：视频端口 57321 已拨通（设备 UDID-7）",
                               "🖥 USB：光标端口 57322 已拨通（设备 UDID-7）", kBothDelivered}));
    EXPECT_FALSE(dialer->isLoopRunning());
    executor.advance(30);
    EXPECT_EQ(listings().size(), 1u) << "a run that delivered dials no more";
    EXPECT_EQ(presenceChanges, std::vector<bool>{true});
}

TEST_F(DisplayDialerTest, PassSchedules) {
    struct Row {
        const char* name;
        bool keepAlive;
        bool device;
        std::vector<double> listings;
    };
    // Passes are 1.5 s apart, giving five from 0 to 6.0. Only keep-alive without a device
    // stretches the gap to 3 s, giving three.
    const std::vector<Row> rows = {
        {"no device", false, false, {0, 1.5, 3.0, 4.5, 6.0}},
        {"no device under keep-alive", true, false, {0, 3.0, 6.0}},
        {"device that refuses under keep-alive", true, true, {0, 1.5, 3.0, 4.5, 6.0}},
    };
    for (const Row& row : rows) {
        remake();
        if (row.device) client->devices = {{7, "U"}};
        // Refusing both ports keeps the run from delivering, so the loop goes on for the whole
        // span.
        client->refusedPorts = {{57321, Failure::portRejected()}, {57322, Failure::portRejected()}};
        installOwners();
        dialer->setKeepAlive(row.keepAlive);
        // Each row measures from its own start, not from t0.
        const double start = clock.uptime();
        dialer->start();
        executor.advance(6.0);
        EXPECT_EQ(listings(start), row.listings) << row.name;
        // Forced, because a plain stop is ignored under keep-alive while a device is present. The
        // 10 s that follow outlast the grace.
        dialer->stop(true);
        executor.advance(10);
    }
}

TEST_F(DisplayDialerTest, APortDeliveredEarlierInTheRunIsDialledAgainAndTheDuplicateCancelled) {
    client->devices = {{7, "U"}};
    // With only the cursor refused, the first pass delivers video and the run has to go on.
    client->refusedPorts = {{57322, Failure::portRejected()}};
    installOwners();
    dialer->start();
    executor.runUntilIdle();
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_TRUE(dialer->isLoopRunning());

    client->refusedPorts.clear();
    executor.advance(1.5);
    // One video tunnel from the first pass, then video and cursor from the second. The repeated
    // video tunnel is cancelled because its owner already has one.
    ASSERT_EQ(client->connections.size(), 3u);
    EXPECT_EQ(client->connections[1]->port, 57321);
    EXPECT_TRUE(client->connections[1]->cancelled) << "the second video tunnel";
    EXPECT_EQ(videos.size(), 1u);
    ASSERT_EQ(cursors.size(), 1u);
    EXPECT_FALSE(cursors[0]->cancelled);
    EXPECT_FALSE(dialer->isLoopRunning());
    EXPECT_EQ(log.count("🖥 USB：视频端口 57321 已拨通（设备 U）"), 1u);
}

TEST_F(DisplayDialerTest, DialFailuresAreLoggedOncePerCauseAndRunListingFailuresEveryPass) {
    client->devices = {{7, "U"}};
    // A different cause for each port, so that each must get its own line.
    client->refusedPorts = {{57321, Failure::portRejected()}, {57322, Failure::deviceAbsent()}};
    installOwners();
    dialer->start();
    executor.advance(4.5);  // four passes
    const std::string video =
        "🖥 USB：拨号失败 —— 视频端口 "
        "57321：设备在目标端口上没有监听者（本轮同因只记一次）";
    const std::string cursor =
        "🖥 USB：拨号失败 —— 光标端口 57322：USB 上没有可用的 iOS "
        "设备（本轮同因只记一次）";
    EXPECT_EQ(log.count(video), 1u);
    EXPECT_EQ(log.count(cursor), 1u);

    client->listingFailure = Failure::malformedReply("socket closed");
    executor.advance(3.0);  // two more passes
    // Unlike dial failures, a failed listing is logged on each pass, here at 6.0 and 7.5 s.
    EXPECT_EQ(log.count("🖥 USB：ListDevices 失败（usbmuxd 回包不符合协议：socket closed），1s "
                        "后重试"),
              2u);

    dialer->stop(true);
    executor.advance(3.0);
    ASSERT_FALSE(dialer->isLoopRunning());
    // The listing has to work again, or the new run would never get as far as dialling.
    client->listingFailure.reset();
    dialer->start();
    executor.runUntilIdle();
    EXPECT_EQ(log.count(video), 2u) << "a new run logs each cause again";
}

TEST_F(DisplayDialerTest, IdleTimeOutEndsTheRunUnlessKeepAliveIsOn) {
    installOwners();
    dialer->start();
    // Passes fall on multiples of 1.5 s. The one at 898.5 still lists devices; the one at 900
    // gives up before listing, which is why 898.5 stays the last time.
    executor.advanceTo(t0 + 899.9);
    EXPECT_TRUE(dialer->isLoopRunning());
    executor.advanceTo(t0 + 900.0);
    EXPECT_FALSE(dialer->isLoopRunning()) << "ends at the first pass 900 s after the start";
    EXPECT_EQ(log.count("🖥 USB：拨号超时（15 分钟未拨通），循环退出"), 1u);
    EXPECT_EQ(listings().back(), 898.5);

    dialer->setKeepAlive(true);
    dialer->start();
    executor.advance(2000);
    EXPECT_TRUE(dialer->isLoopRunning());
    // Still the single line from the first run, although 2000 s have gone by.
    EXPECT_EQ(log.count("🖥 USB：拨号超时（15 分钟未拨通），循环退出"), 1u);
}

TEST_F(DisplayDialerTest, StopWaitsForItsGraceAndIsIgnoredUnderKeepAliveWithACable) {
    client->devices = {{7, "U"}};
    client->refusedPorts = {{57321, Failure::portRejected()}, {57322, Failure::portRejected()}};
    installOwners();
    dialer->setKeepAlive(true);
    dialer->start();
    executor.runUntilIdle();
    ASSERT_TRUE(dialer->isUSBPresent());

    dialer->stop();
    executor.advance(6);
    EXPECT_TRUE(dialer->isLoopRunning());
    EXPECT_EQ(log.count(kStopLine), 0u) << "ignored, and not logged";

    // Forced, at 6.0: the pass at 7.5 (1.5 s later) ends the run; a second request
    // within the grace neither logs nor moves the time.
    dialer->stop(true);
    executor.advance(1.0);
    dialer->stop(true);
    EXPECT_EQ(log.count(kStopLine), 1u);
    executor.advance(0.5);
    EXPECT_FALSE(dialer->isLoopRunning());
    // The pass at 7.5 ends the run before it lists, so 6.0 is the last time.
    EXPECT_EQ(listings(), (std::vector<double>{0, 1.5, 3.0, 4.5, 6.0}));
}

TEST_F(DisplayDialerTest, StartWithinTheGraceWithdrawsTheStop) {
    installOwners();
    dialer->start();
    executor.runUntilIdle();
    dialer->stop(true);
    executor.advance(1.0);
    // The stop would have taken effect at 1.5. Withdrawn at 1.0, it leaves the same loop running
    // on its old schedule.
    dialer->start();
    executor.advance(5.0);
    EXPECT_TRUE(dialer->isLoopRunning());
    EXPECT_EQ(log.count(kStartLine), 1u) << "no second loop";
    EXPECT_EQ(listings(), (std::vector<double>{0, 1.5, 3.0, 4.5, 6.0}));
}

// A display session that ends as soon as it began reports its end, and asks for the next
// tunnels, before the run that delivered them has ended.
TEST_F(DisplayDialerTest, AStartWhileTheDeliveringRunEndsBeginsTheNextRun) {
    client->devices = {{7, "U"}};
    installOwners();
    dialer->setOnCursor([this](platform::StreamConnectionPtr connection) {
        cursors.push_back(std::dynamic_pointer_cast<RecordingConnection>(connection));
        // Only the first cursor asks for another run; otherwise every delivery would start one
        // more.
        if (cursors.size() == 1) dialer->start();
    });
    dialer->start();
    executor.runUntilIdle();
    EXPECT_EQ(videos.size(), 2u);
    EXPECT_EQ(cursors.size(), 2u);
    EXPECT_EQ(log.count(kStartLine), 2u);
    EXPECT_EQ(log.count(kBothDelivered), 2u);
    // One full run logs five lines, so index 5 is the first line of the second run. The assertion
    // guards that access.
    ASSERT_GT(log.lines().size(), 5u) << log.dump();
    EXPECT_EQ(log.lines()[5], kStartLine) << "the new run begins after the old one's last line\n" << log.dump();
    EXPECT_FALSE(dialer->isLoopRunning());
    for (const auto& connection : client->connections) EXPECT_FALSE(connection->cancelled);

    // A stop asked for after that start belongs to the new run, which honours it after the
    // grace like any other.
    videos.clear();
    cursors.clear();
    dialer->setOnCursor([this](platform::StreamConnectionPtr connection) {
        cursors.push_back(std::dynamic_pointer_cast<RecordingConnection>(connection));
        // The refusals are set during the hand-over, so the new run cannot deliver and only the
        // stop can end it.
        client->refusedPorts = {{57321, Failure::portRejected()}, {57322, Failure::portRejected()}};
        dialer->start();
        dialer->stop(true);
    });
    const size_t listed = client->listingTimes().size();
    dialer->start();
    executor.advance(1.49);
    EXPECT_TRUE(dialer->isLoopRunning());
    executor.advance(0.01);
    EXPECT_FALSE(dialer->isLoopRunning());
    // The new run lists once at its start; its pass at 1.5 s meets the expired grace and ends
    // without listing.
    EXPECT_EQ(client->listingTimes().size(), listed + 2) << "the old run's and the new one's";
    EXPECT_EQ(videos.size(), 1u);
    EXPECT_EQ(cursors.size(), 1u);
}

// The caller passes the delay as text, so the tests spell out the expected number and do not
// compute it.
std::string backOffLine(int streak, const char* delay) {
    return "🖥 USB：显示器会话刚建立就结束（连续 " + std::to_string(streak) + " 次）⇒ " + delay +
           "s 后再拨（防「连上即断」空转风暴）";
}

TEST_F(DisplayDialerTest, SessionEndsInQuickSuccessionBackOff) {
    plugInAndDeliver();
    // Without keep-alive a session end would ask for a stop instead of a new dial.
    dialer->setKeepAlive(true);
    const double base = clock.uptime();
    const auto startsAt = [&](double at) {
        executor.advanceTo(base + at);
        return log.count(kStartLine);
    };
    // Ends at 0, 0.5 and 0.9 s: streaks 0, 1 and 2.
    dialer->sessionEnded();
    // The first start line came from plugInAndDeliver(). Each re-dial delivers at once and ends,
    // so each adds exactly one more.
    EXPECT_EQ(startsAt(0), 2u) << "the first end re-dials at once";
    executor.advanceTo(base + 0.5);
    dialer->sessionEnded();
    executor.advanceTo(base + 0.9);
    // Only 0.4 s after the previous end, so the streak grows to 2 and the delay doubles to 1.6 s.
    // The re-dial already waiting for 1.3 s stays in place.
    dialer->sessionEnded();
    EXPECT_EQ(startsAt(0.9), 2u);
    EXPECT_EQ(log.count(backOffLine(1, "0.8")), 1u);
    EXPECT_EQ(log.count(backOffLine(2, "1.6")), 1u);
    EXPECT_EQ(startsAt(1.29), 2u);
    EXPECT_EQ(startsAt(1.3), 3u) << "0.5 + 0.8";
    EXPECT_EQ(startsAt(2.49), 3u);
    EXPECT_EQ(startsAt(2.5), 4u) << "0.9 + 1.6";
    // A gap of a second or more starts the streak again.
    executor.advanceTo(base + 3.5);
    // The previous end was at 0.9 s, so the gap is 2.6 s and the re-dial comes at once.
    dialer->sessionEnded();
    EXPECT_EQ(startsAt(3.5), 5u);
}

TEST_F(DisplayDialerTest, TheStreakStopsAtSixAndTheDelayAtEightSeconds) {
    plugInAndDeliver();
    dialer->setKeepAlive(true);
    // Nine ends 0.1 s apart: the first has streak 0 and logs no back-off, the other eight are the
    // ones checked below.
    for (int i = 0; i < 9; ++i) {
        dialer->sessionEnded();
        executor.advance(0.1);
    }
    // The delay doubles from 0.8 s; the fifth would be 12.8 s and is held at 8.
    const std::vector<std::string> delays = {"0.8", "1.6", "3.2", "6.4", "8.0", "8.0", "8.0", "8.0"};
    for (size_t n = 1; n <= delays.size(); ++n) {
        // The streak shown stops at 6, so the last three turns look for the same line, hence the
        // check for at least one.
        const std::string line = backOffLine(static_cast<int>(std::min<size_t>(n, 6)), delays[n - 1].c_str());
        EXPECT_GE(log.count(line), 1u) << line;
    }
    EXPECT_EQ(log.countStartingWith("🖥 USB：显示器会话刚建立就结束（连续 7"), 0u);
}

TEST_F(DisplayDialerTest, SessionEndWithoutKeepAliveOrCableStopsInstead) {
    plugInAndDeliver();
    dialer->sessionEnded();  // keep-alive off
    executor.runUntilIdle();
    // The stop is logged even though the run had already ended.
    EXPECT_EQ(log.count(kStopLine), 1u);
    EXPECT_EQ(log.count(kStartLine), 1u);

    // The cable goes while a delayed re-dial waits: it turns into a forced stop.
    executor.advance(5.0);
    dialer->setKeepAlive(true);
    dialer->sessionEnded();  // streak 0: re-dials at once
    executor.advance(0.5);
    dialer->sessionEnded();  // streak 1: re-dials in 0.8 s
    client->devices.clear();
    // Its immediate probe notices the missing device before the waiting re-dial comes due.
    dialer->startPresenceMonitor();
    executor.runUntilIdle();
    ASSERT_FALSE(dialer->isUSBPresent());
    // Counted just before the delay runs out, so that any difference comes from the waiting
    // re-dial alone.
    const size_t starts = log.count(kStartLine);
    const size_t stops = log.count(kStopLine);
    executor.advance(0.8);
    EXPECT_EQ(log.count(kStartLine), starts);
    EXPECT_EQ(log.count(kStopLine), stops + 1);
}

TEST_F(DisplayDialerTest, PresenceMonitorProbesOnceNowThenAtPointTwoAndEveryTwoSeconds) {
    installOwners();
    dialer->startPresenceMonitor();
    // A second call must not add a second timer, which would show as extra listings.
    dialer->startPresenceMonitor();
    executor.advance(4.3);
    EXPECT_EQ(listings(), (std::vector<double>{0, 0.2, 2.2, 4.2})) << "one timer";
    EXPECT_TRUE(presenceChanges.empty()) << "absent at start, absent now: no change";

    client->devices = {{7, "U"}};
    // From 4.3 s on, each step of 2 s takes in one probe: 6.2 finds the device, 8.2 fails, 10.2
    // finds it again and 12.2 finds none.
    executor.advance(2.0);
    client->listingFailure = Failure::malformedReply("socket closed");
    executor.advance(2.0);
    client->listingFailure.reset();
    executor.advance(2.0);
    EXPECT_EQ(presenceChanges, std::vector<bool>{true}) << "a failed listing changes nothing";
    EXPECT_TRUE(dialer->isUSBPresent());
    client->devices.clear();
    executor.advance(2.0);
    EXPECT_EQ(presenceChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(log.count(kPresent), 1u);
    EXPECT_EQ(log.count(kAbsent), 1u);
}

TEST_F(DisplayDialerTest, ATunnelThatNobodyTakesIsClosedAndNotCountedAsDelivered) {
    client->devices = {{7, "U"}};
    dialer->start();
    executor.advance(1.5);
    // Two passes with two ports each. Nothing counts as delivered, so both ports are dialled
    // again, yet each line below is logged once.
    ASSERT_EQ(client->connections.size(), 4u);
    for (const auto& connection : client->connections) EXPECT_TRUE(connection->cancelled);
    EXPECT_TRUE(dialer->isLoopRunning());
    EXPECT_EQ(log.count("🖥 USB：视频端口 57321 已拨通，但没有接收方，连接已关闭"), 1u);
    EXPECT_EQ(log.count("🖥 USB：光标端口 57322 已拨通，但没有接收方，连接已关闭"), 1u);

    // Owners set while the loop is running are used from its next pass, at 3.0 s.
    installOwners();
    executor.advance(1.5);
    EXPECT_EQ(videos.size(), 1u);
    EXPECT_EQ(cursors.size(), 1u);
    EXPECT_FALSE(dialer->isLoopRunning());
}

TEST_F(DisplayDialerTest, TasksAndTimersEndQuietlyOnceTheDialerIsGone) {
    installOwners();
    dialer->startPresenceMonitor();
    dialer->start();
    executor.runUntilIdle();
    // A pass and a probe are still waiting on timers here. When they fire without the dialer, they
    // must not ask the client for anything.
    const size_t calls = client->calls.size();
    dialer.reset();
    executor.advance(30);
    EXPECT_EQ(client->calls.size(), calls);
}

}  // namespace
