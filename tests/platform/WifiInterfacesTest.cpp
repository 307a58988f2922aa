/*
 * Checks how wireless interfaces are found, first in an invented folder tree and then by the live
 * monitor on the machine running the test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/WifiInterfaces.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;

TEST(WifiInterfacesTest, WirelessInterfacesAreThoseWithAWirelessOrPhyEntry) {
    TempHome root;
    const fs::path net = fs::path(root.path()) / "net";
    fs::create_directories(net / "eth0");
    fs::create_directories(net / "wlan0" / "wireless");
    fs::create_directories(net / "wlp3s0");
    std::ofstream(net / "wlp3s0" / "phy80211") << "";
    fs::create_directories(net / "lo");
    // wlan0 counts for its `wireless` folder and wlp3s0 for its `phy80211` file; eth0 and lo have
    // neither.
    EXPECT_EQ(platform::wirelessInterfaceNames(net.string()), (std::set<std::string>{"wlan0", "wlp3s0"}));
    EXPECT_TRUE(platform::wirelessInterfaceNames((net / "missing").string()).empty());
}

TEST(WifiInterfacesTest, TheNetlinkMonitorReportsTheFirstSetOnItsQueueAndStopsCleanly) {
    platform::TestClock clock;
    platform::VirtualExecutor executor(clock);
    auto queue = executor.makeSerialQueue("com.lumaro.display.path");
    int reports = 0;
    {
        auto monitor = platform::makeNetlinkWifiInterfaceMonitor();
        monitor->start(queue, [&](std::set<std::string> names) {
            // Compared with a direct lookup, so the test holds with or without wireless hardware.
            EXPECT_EQ(names, platform::wirelessInterfaceNames());
            ++reports;
        });
        executor.runUntilIdle();
        EXPECT_EQ(reports, 1);
    }
    // The monitor is gone by now; this runs whatever it left queued, while `reports` is still
    // alive.
    executor.runUntilIdle();
}

}  // namespace
