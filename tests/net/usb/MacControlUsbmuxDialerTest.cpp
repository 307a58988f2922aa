/*
 * Runs the control dialer against a fake client on a virtual clock. It checks that the loop has no
 * time limit and, row by row, which failures stay silent and which are logged on every pass.
 */
#include <gtest/gtest.h>

#include <functional>

#include "net/usb/DialerFixture.h"
#include "net/usb/MacControlUsbmuxDialer.h"

namespace {

using usbmux::Failure;

struct ControlDialerTest : DialerFixture<MacControlUsbmuxDialer> {
    void SetUp() override {
        dialer->setOnControl([](platform::StreamConnectionPtr) {});
    }
};

TEST_F(ControlDialerTest, HasNoIdleTimeOut) {
    EXPECT_EQ(MacControlUsbmuxDialer::controlPort, 57324);
    dialer->start();
    // Well past the 300 s and 900 s at which the audio and display dialers give up.
    executor.advance(5000);
    EXPECT_TRUE(dialer->isLoopRunning());
}

TEST_F(ControlDialerTest, StaysSilentWhileTheTabletIsAbsentOrNotListeningAndLogsTheRestEveryPass) {
    struct Row {
        const char* name;
        std::function<void(FakeUsbmuxClient&)> setUp;
        // Empty when the failure must leave no line.
        std::optional<std::string> line;
    };
    const std::vector<Row> rows = {
        {"no device", [](auto&) {}, std::nullopt},
        {"port refused",
         [](auto& c) {
             c.refusedPorts = {{57324, Failure::portRejected()}};
         },
         std::nullopt},
        {"device gone",
         [](auto& c) {
             c.refusedPorts = {{57324, Failure::deviceAbsent()}};
         },
         std::nullopt},
        {"other result code",
         [](auto& c) {
             c.refusedPorts = {{57324, Failure::usbmuxdCode(6)}};
         },
         "[链路] USB 控制拨号失败（usbmuxd 返回了非预期结果码 6），1s 后重试"},
        {"stalled connect",
         [](auto& c) {
             c.refusedPorts = {{57324, Failure::timedOut(5)}};
         },
         "[链路] USB 控制拨号失败（usbmuxd 5 秒内没有应答），1s 后重试"},
        {"listing failed", [](auto& c) { c.listingFailure = Failure::malformedReply("non-dictionary message"); },
         "[链路] USB 控制拨号失败（usbmuxd 回包不符合协议：non-dictionary message），1s 后重试"},
    };
    for (const Row& row : rows) {
        // Each row starts from a fresh dialer and client, so the callback has to be set again
        // below.
        remake();
        if (std::string(row.name) != "no device") client->devices = {{5, "U"}};
        row.setUp(*client);
        dialer->setOnControl([](platform::StreamConnectionPtr) {});
        log.clear();
        dialer->start();
        executor.advance(3.0);  // three passes
        dialer->stop();
        // Lets the stop's grace of 1.5 s run out, so the loop has ended before the next row.
        executor.advance(1.5);
        ASSERT_FALSE(dialer->isLoopRunning()) << row.name;
        // The start line plus one line for each of the three passes, or the start line alone; the
        // stop adds none.
        EXPECT_EQ(log.lines().size(), row.line ? 4u : 1u) << row.name;
        if (row.line) {
            EXPECT_EQ(log.count(*row.line), 3u) << row.name;
        }
    }
}

}  // namespace
