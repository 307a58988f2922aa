// The dialers over the real client, through the fake usbmux service, to stand-ins of the
// tablet's ports on 127.0.0.1: each tunnel reaches its owner, which takes it over as it would
// a connection from its own listener.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/usb/FakeUsbmuxDaemon.h"
#include "net/usb/LoopbackTabletPort.h"
#include "net/usb/MacAudioUsbmuxDialer.h"
#include "net/usb/MacUsbmuxDialer.h"
#include "net/usb/UsbmuxSocketClient.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ExecutorEventually.h"
#include "support/LogCapture.h"

namespace {

using platform::ConnectionState;

// Takes a tunnel over: starts it on a queue of its own, reads once it reports ready, and
// keeps what arrives.
class RecordingOwner {
public:
    RecordingOwner(platform::Executor& executor, std::string label)
        : queue_(executor.makeSerialQueue(std::move(label))) {}

    // Keeps the connection before starting it, since `send`, `close` and `read` all go through
    // `connection_` and may be called only after `take`. `taken` lets a test notice a tunnel that
    // was handed over twice.
    void take(platform::StreamConnectionPtr connection) {
        ++taken;
        connection_ = connection;
        // Set before `start`, so no state change is missed. The callbacks hold a bare `this`: the
        // executor must not run them once the owner is gone.
        connection->setStateHandler([this](ConnectionState state, std::error_code) {
            EXPECT_TRUE(queue_->isCurrent());
            // Without the check on `ready`, a second ready report would start a second chain of
            // reads.
            if (state == ConnectionState::ready && !ready) {
                ready = true;
                read();
            }
        });
        connection->start(queue_);
    }
    void send(const std::string& text) { connection_->send(platform::Bytes(text.begin(), text.end()), nullptr); }
    void close() { connection_->cancel(); }

    int taken = 0;
    bool ready = false;
    std::string received;

private:
    void read() {
        // Asks for at least one byte, so a text that arrives in pieces is appended piece by piece.
        // The next read is issued only from the callback of the last one, which keeps the order.
        // Data is appended before the end is checked, so bytes that come together with `complete`
        // are kept.
        connection_->receive(1, 4096, [this](platform::Bytes data, bool complete, std::error_code e) {
            received.append(data.begin(), data.end());
            if (!complete && !e) read();
        });
    }

    platform::QueuePtr queue_;
    platform::StreamConnectionPtr connection_;
};

// Each test routes the ports it needs and builds its dialer last, after the ports and owners, so
// the dialer is the first to go out of scope.
struct UsbTunnelEndToEndTest : ::testing::Test {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    FakeUsbmuxDaemon daemon;
    platform::MemorySettings settings;
    std::shared_ptr<UsbmuxSocketClient> client;

    void SetUp() override {
        settings.setString(UsbmuxSocketClient::kSocketPathKey, daemon.path());
        client = std::make_shared<UsbmuxSocketClient>(settings);
        daemon.setDevices({{7, "UDID-7"}});
    }
    bool eventually(const std::function<bool()>& condition) { return lumaro::test::eventually(executor, condition); }
};

TEST_F(UsbTunnelEndToEndTest, DisplayDialerHandsVideoAndCursorTunnelsToTheirOwners) {
    // The two ports greet with different texts, so crossed tunnels would show: the video owner
    // would then hold "cursor from tablet".
    LoopbackTabletPort videoPort("video from tablet");
    LoopbackTabletPort cursorPort("cursor from tablet");
    daemon.routePort(57321, videoPort.port());
    daemon.routePort(57322, cursorPort.port());
    RecordingOwner video(executor, "com.lumaro.test.video");
    RecordingOwner cursor(executor, "com.lumaro.test.cursor");
    auto dialer = MacUsbmuxDialer::create({clock, executor, client});
    dialer->setOnVideo([&](auto connection) { video.take(connection); });
    dialer->setOnCursor([&](auto connection) { cursor.take(connection); });

    dialer->start();
    ASSERT_TRUE(eventually([&] {
        return video.received == "video from tablet" && cursor.received == "cursor from tablet";
    })) << video.received
        << " / " << cursor.received;
    EXPECT_TRUE(video.ready && cursor.ready);
    // The other direction: what an owner writes must come out at its own port and not at the other
    // one.
    video.send("video ack");
    cursor.send("cursor ack");
    EXPECT_TRUE(
        eventually([&] { return videoPort.received() == "video ack" && cursorPort.received() == "cursor ack"; }));
    // The loop ends only when both ports are delivered, and each owner must have been given
    // exactly one tunnel by then.
    EXPECT_TRUE(eventually([&] { return !dialer->isLoopRunning(); }));
    EXPECT_EQ(video.taken, 1);
    EXPECT_EQ(cursor.taken, 1);
    // Still true although the loop has ended: presence of the device does not depend on a running
    // loop.
    EXPECT_TRUE(dialer->isUSBPresent());
    EXPECT_EQ(log.count("🖥 USB：视频/光标两条端口都已交付，拨号循环退出"), 1u);

    // Cancelling at the owner has to travel through the service and close the connection at the
    // tablet's end.
    video.close();
    cursor.close();
    EXPECT_TRUE(eventually([&] { return videoPort.closedByPeer() && cursorPort.closedByPeer(); }));
}

TEST_F(UsbTunnelEndToEndTest, AudioDialerHandsItsTunnelToTheForwarder) {
    LoopbackTabletPort audioPort("format+pcm");
    daemon.routePort(57323, audioPort.port());
    RecordingOwner forwarder(executor, "com.lumaro.test.audio");
    auto dialer = MacAudioUsbmuxDialer::create({clock, executor, client});
    dialer->setOnAudio([&](auto connection) { forwarder.take(connection); });

    dialer->start();
    // The greeting can only arrive if the forwarder has started the connection and read from it,
    // so this covers the whole path from dial to owner.
    ASSERT_TRUE(eventually([&] { return forwarder.received == "format+pcm"; }));
    forwarder.send("microphone");
    EXPECT_TRUE(eventually([&] { return audioPort.received() == "microphone"; }));
    EXPECT_TRUE(eventually([&] { return !dialer->isLoopRunning(); }));
    EXPECT_EQ(log.count("🔊 音频转发：USB 端口 57323 已拨通（设备 UDID-7）"), 1u);
    forwarder.close();
}

// No handler is set here, so the dialer itself has to close what it opened and go on dialling.
TEST_F(UsbTunnelEndToEndTest, ATunnelOpenedWithoutAnOwnerIsClosedAtTheTablet) {
    LoopbackTabletPort audioPort;
    daemon.routePort(57323, audioPort.port());
    auto dialer = MacAudioUsbmuxDialer::create({clock, executor, client});
    dialer->start();
    ASSERT_TRUE(eventually([&] { return audioPort.acceptedCount() == 1; }));
    EXPECT_TRUE(eventually([&] { return audioPort.closedByPeer(0); })) << "not leaked";
    EXPECT_TRUE(dialer->isLoopRunning()) << "not counted as delivered";
    dialer->stop();
    // A stop is noticed at the next pass, and passes are 1.5 seconds apart; without moving the
    // clock the loop would stay in its wait.
    executor.advance(1.5);
    EXPECT_TRUE(eventually([&] { return !dialer->isLoopRunning(); }));
}

}  // namespace
