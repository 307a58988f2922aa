/*
 * Runs the audio dialer against a fake client on a virtual clock, checking its port, its time-out
 * and which failures it logs.
 */
#include <gtest/gtest.h>

#include "net/usb/DialerFixture.h"
#include "net/usb/MacAudioUsbmuxDialer.h"

namespace {

using usbmux::Failure;

struct AudioDialerTest : DialerFixture<MacAudioUsbmuxDialer> {
    void SetUp() override {
        dialer->setOnAudio([](platform::StreamConnectionPtr) {});
    }
};

TEST_F(AudioDialerTest, GivesUpAfterFiveMinutes) {
    EXPECT_EQ(MacAudioUsbmuxDialer::audioPort, 57323);
    dialer->start();
    // The clock starts at 1000, so these two steps fall just before and exactly at 300 s.
    executor.advanceTo(1299.9);
    EXPECT_TRUE(dialer->isLoopRunning());
    executor.advanceTo(1300.0);
    EXPECT_FALSE(dialer->isLoopRunning());
    EXPECT_EQ(log.count("🔊 音频转发：USB 拨号超时（5 分钟未拨通），循环退出"), 1u);
}

TEST_F(AudioDialerTest, DialFailuresAreSilentListingFailuresLoggedEveryPass) {
    client->devices = {{5, "U"}};
    client->refusedPorts = {{57323, Failure::usbmuxdCode(6)}};
    dialer->start();
    executor.advance(3.0);
    EXPECT_EQ(log.lines().size(), 1u) << "only the start line";

    client->listingFailure = Failure::timedOut(5);
    executor.advance(3.0);
    // The second span of 3 s holds two passes, and each one logs.
    EXPECT_EQ(log.count("🔊 音频转发：USB ListDevices 失败（usbmuxd 5 秒内没有应答），1s 后重试"), 2u);
}

}  // namespace
