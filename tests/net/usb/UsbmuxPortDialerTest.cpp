/*
 * Puts the loop shared by the audio and control dialers through the same cases, once for each
 * dialer. A run lists the devices, connects to the port on the first one and hands the tunnel to
 * the owner, which ends the run; otherwise it waits 1.5 seconds and tries again. A stop is only
 * noted and takes effect at the next pass. The fake client records calls with their times and
 * queues, and the virtual clock makes the spacing exact; one case uses the real client against a
 * fake service that stalls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "net/usb/FakeUsbmuxClient.h"
#include "net/usb/FakeUsbmuxDaemon.h"
#include "net/usb/MacAudioUsbmuxDialer.h"
#include "net/usb/MacControlUsbmuxDialer.h"
#include "net/usb/UsbmuxPortDialer.h"
#include "net/usb/UsbmuxSocketClient.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ExecutorEventually.h"
#include "support/LogCapture.h"

namespace {

using Handler = UsbmuxPortDialer::ConnectionHandler;

// The two dialers of one port share their loop; each row is one of them.
struct Variant {
    const char* name;
    std::function<std::shared_ptr<UsbmuxPortDialer>(UsbmuxDialerEnvironment)> make;
    // Each dialer names its setter differently, so the row casts the base down to its own type.
    // That holds only for a dialer built by `make` of the same row.
    std::function<void(UsbmuxPortDialer&, Handler)> setHandler;
    uint16_t port;
    std::string queueLabel;
    std::string startLine;
    std::string deliveredLine;  // for a device "U"
    std::string unclaimedLine;
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it a failure would
// show the struct as raw bytes.
void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

// The start line announces a five-minute limit that the control dialer does not have. The cases
// here move the clock by far less, so both variants can share their expectations.
const Variant kAudio = {
    "audio",
    [](UsbmuxDialerEnvironment e) { return MacAudioUsbmuxDialer::create(std::move(e)); },
    [](UsbmuxPortDialer& d, Handler h) { static_cast<MacAudioUsbmuxDialer&>(d).setOnAudio(std::move(h)); },
    57323,
    "com.lumaro.audio.usbmux",
    "🔊 音频转发：USB 拨号循环启动（目标端口 57323，超时 5 分钟）",
    "🔊 音频转发：USB 端口 57323 已拨通（设备 U）",
    "🔊 音频转发：USB 端口 57323 已拨通，但没有接收方，连接已关闭",
};

const Variant kControl = {
    "control",
    [](UsbmuxDialerEnvironment e) { return MacControlUsbmuxDialer::create(std::move(e)); },
    [](UsbmuxPortDialer& d, Handler h) { static_cast<MacControlUsbmuxDialer&>(d).setOnControl(std::move(h)); },
    57324,
    "com.lumaro.control.usbmux",
    "[链路] USB 控制拨号循环启动（目标端口 57324，无超时 · 插线即拨）",
    "[链路] USB 控制端口 57324 已拨通（设备 U）",
    "[链路] USB 控制端口 57324 已拨通，但没有接收方，连接已关闭",
};

// Members are initialised in this order, and the dialer needs the clock, executor and client above
// it. It starts without an owner; a case that wants one calls `installOwner`.
struct PortDialerTest : ::testing::TestWithParam<Variant> {
    platform::TestClock clock{1000.0};
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    std::shared_ptr<FakeUsbmuxClient> client = std::make_shared<FakeUsbmuxClient>(clock);
    std::shared_ptr<UsbmuxPortDialer> dialer = GetParam().make({clock, executor, client});
    std::vector<std::shared_ptr<RecordingConnection>> delivered;

    void installOwner() {
        GetParam().setHandler(*dialer, [this](platform::StreamConnectionPtr connection) {
            // The tunnel is handed over on the standard global queue, not on the dialer's own
            // serial queue.
            EXPECT_TRUE(executor.globalQueue(platform::Priority::standard).isCurrent());
            delivered.push_back(std::dynamic_pointer_cast<RecordingConnection>(connection));
        });
    }
    std::vector<double> listings() const {
        auto times = client->listingTimes();
        // Times count from the clock's start at 1000 and are rounded to milliseconds, so they can
        // be compared with literals such as 1.5 without floating-point residue.
        for (double& t : times) t = std::round((t - 1000.0) * 1000) / 1000;
        return times;
    }
};

TEST_P(PortDialerTest, HandsTheFirstDevicesPortOverOnceAndEnds) {
    client->devices = {{5, "U"}, {6, "V"}};
    installOwner();
    dialer->start();
    executor.runUntilIdle();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0]->port, GetParam().port);
    EXPECT_FALSE(delivered[0]->cancelled);
    const auto connects = client->connects();
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].deviceID, 5);
    // Listing and connect alike must be called from the dialer's own queue.
    for (const auto& call : client->calls) EXPECT_EQ(call.queueLabel, GetParam().queueLabel);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{GetParam().startLine, GetParam().deliveredLine}));
    EXPECT_FALSE(dialer->isLoopRunning());
    // Ten seconds would hold six more passes; the count stays at two, one listing and one connect.
    executor.advance(10);
    EXPECT_EQ(client->calls.size(), 2u);
}

// The owner may lose the tunnel before the run that handed it over has ended, and asks for the
// next one then; that request must not fall between the two runs.
TEST_P(PortDialerTest, AStartFromTheOwnerWhileTheDeliveringRunEndsBeginsTheNextRun) {
    struct Row {
        const char* name;
        bool stopAfterStart;
        size_t deliveries;
        size_t listings;
    };
    const std::vector<Row> rows = {
        {"start", false, 2, 2}, {"start, then stop", true, 1, 1},  // the new run honours the stop at its first pass
    };
    for (const Row& row : rows) {
        // Client and dialer are new for each row, because the recorded calls add up and a stop
        // from one row must not reach the next.
        client = std::make_shared<FakeUsbmuxClient>(clock);
        client->devices = {{5, "U"}};
        dialer = GetParam().make({clock, executor, client});
        delivered.clear();
        log.clear();
        GetParam().setHandler(*dialer, [this, &row](platform::StreamConnectionPtr connection) {
            delivered.push_back(std::dynamic_pointer_cast<RecordingConnection>(connection));
            // Only the first delivery asks for another run; otherwise each run would start the
            // next without end.
            if (delivered.size() > 1) return;
            dialer->start();
            if (row.stopAfterStart) dialer->stop();
        });
        dialer->start();
        executor.runUntilIdle();
        EXPECT_EQ(delivered.size(), row.deliveries) << row.name;
        EXPECT_EQ(client->listingTimes().size(), row.listings) << row.name;
        // Two in both rows: the second run begins and logs its start even when the stop ends it
        // before it lists, which is why that row has one listing only.
        EXPECT_EQ(log.count(GetParam().startLine), 2u) << row.name;
        EXPECT_FALSE(dialer->isLoopRunning()) << row.name;
        for (const auto& connection : delivered) EXPECT_FALSE(connection->cancelled) << row.name;
    }
}

TEST_P(PortDialerTest, PassesAreOnePointFiveSecondsApart) {
    installOwner();
    dialer->start();
    executor.advance(4.5);
    // No device is attached, so no pass can deliver. The first comes at once, and the one due
    // exactly at 4.5 is included.
    EXPECT_EQ(listings(), (std::vector<double>{0, 1.5, 3.0, 4.5}));
}

TEST_P(PortDialerTest, StopTakesEffectAtTheNextPassAndAStartMeanwhileDoesNotWithdrawIt) {
    installOwner();
    dialer->start();
    executor.runUntilIdle();
    dialer->stop();
    // The run is still waiting for its next pass, so this start neither opens a second run nor
    // clears the stop.
    dialer->start();
    // At 1.49 seconds the loop is still in its wait. At 1.5 it sees the stop before listing, so
    // the only listing remains the one at 0.
    executor.advance(1.49);
    EXPECT_TRUE(dialer->isLoopRunning());
    executor.advance(0.01);
    EXPECT_FALSE(dialer->isLoopRunning());
    EXPECT_EQ(listings(), std::vector<double>{0});
    EXPECT_EQ(log.lines(), std::vector<std::string>{GetParam().startLine}) << "nothing else logged";

    dialer->start();  // a new run clears the old request
    // Takes the new run through its second pass; it would have ended there or earlier had the old
    // stop still counted.
    executor.advance(1.5);
    EXPECT_TRUE(dialer->isLoopRunning());
    EXPECT_EQ(log.count(GetParam().startLine), 2u);
}

TEST_P(PortDialerTest, ATunnelThatNobodyTakesIsClosedAndNotCountedAsDelivered) {
    client->devices = {{5, "U"}};
    dialer->start();
    executor.advance(1.5);
    // The passes at 0 and 1.5 each opened a tunnel and closed it, yet the line about the missing
    // owner is logged once, not at each pass.
    ASSERT_EQ(client->connections.size(), 2u);
    EXPECT_TRUE(client->connections[0]->cancelled);
    EXPECT_TRUE(client->connections[1]->cancelled);
    EXPECT_TRUE(dialer->isLoopRunning());
    EXPECT_EQ(log.count(GetParam().unclaimedLine), 1u);

    // An owner that arrives in the middle of a run is used from the next pass on, with no new
    // start.
    installOwner();
    executor.advance(1.5);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_FALSE(dialer->isLoopRunning());
}

TEST_P(PortDialerTest, AStalledServiceNeitherHoldsTheLoopNorLeavesItMarkedRunning) {
    FakeUsbmuxDaemon daemon;
    daemon.setStalled("ListDevices", true);
    platform::MemorySettings settings;
    settings.setString(UsbmuxSocketClient::kSocketPathKey, daemon.path());
    // Replaces the fixture's dialer, as the fake client has no socket that could stall.
    dialer = GetParam().make({clock, executor, std::make_shared<UsbmuxSocketClient>(settings)});
    installOwner();
    dialer->start();
    ASSERT_TRUE(lumaro::test::eventually(executor, [&] { return daemon.requests().size() == 1; }));
    dialer->stop();
    executor.advance(5.0);  // the listing times out
    // The daemon sees the close on its own side of a real socket, so the test polls for it instead
    // of relying on the virtual clock.
    ASSERT_TRUE(lumaro::test::eventually(executor, [&] { return daemon.closedByClientCount() == 1; }));
    executor.advance(1.5);  // the next pass honours the stop
    EXPECT_FALSE(dialer->isLoopRunning());

    daemon.setStalled("ListDevices", false);
    daemon.setDevices({{5, "U"}});
    dialer->start();
    // The three requests are the stalled listing from the first run, then the listing and the
    // connect of the new one.
    ASSERT_TRUE(lumaro::test::eventually(executor, [&] { return daemon.requests().size() == 3; }))
        << "a later start dials again: a listing and a connect";
    EXPECT_EQ(log.count(GetParam().startLine), 2u);
}

TEST_P(PortDialerTest, TasksEndQuietlyOnceTheDialerIsGone) {
    installOwner();
    dialer->start();
    executor.runUntilIdle();
    // Drops the test's only reference while the next pass is still scheduled. That task must not
    // keep the dialer alive or call the client again, so the single listing stays the only call
    // through 30 seconds.
    dialer.reset();
    executor.advance(30);
    EXPECT_EQ(client->calls.size(), 1u);
}

// A further one-port dialer joins all cases by adding its row here. The row's name becomes part of
// the test name, so it must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Dialers, PortDialerTest, ::testing::Values(kAudio, kControl),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
