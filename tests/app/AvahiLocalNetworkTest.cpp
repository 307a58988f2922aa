// The local-network probe on the system's Bonjour browser, against the private Avahi daemon of
// tests/support/avahi-env.sh (loopback only), and against a bus with no daemon at all.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/LocalNetworkPermission.h"
#include "platform/Files.h"
#include "platform/linux/avahi/AvahiBonjourPublisher.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/DbusSessionServer.h"
#include "support/LogCapture.h"

namespace {

using Status = LocalNetworkPermission::Status;

std::string trimmedFile(const std::string& path) {
    std::string s = platform::files::readFile(path).value_or("");
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

struct ProbeFixture : ::testing::Test {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    LocalNetworkPermission permission{{platform::systemBonjourBrowser(), clock, executor.mainQueue()}};

    // One probe, run until it concludes; false when it has not within 10 s.
    bool probed() {
        permission.probe();
        return executor.runUntil([&] { return !permission.isProbing(); }, 10.0);
    }
};

TEST_F(ProbeFixture, FindingTheMacsOwnServiceGrantsTheLocalNetwork) {
    const char* state = std::getenv("LUMARO_AVAHI_STATE");
    ASSERT_NE(state, nullptr) << "run through CTest";
    const std::string bus = trimmedFile(std::string(state) + "/bus-address");
    if (bus.empty())
        GTEST_SKIP() << "no Avahi daemon for the test: " << trimmedFile(std::string(state) + "/unavailable");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);

    platform::AvahiBonjourPublisher publisher;
    auto registration = publisher.publish({"Lumaro Probe Mac", "_lumaro._tcp", "", 57411}, {});
    ASSERT_TRUE(probed());
    EXPECT_EQ(permission.status().get(), Status::granted);
    EXPECT_EQ(log.count("权限：本地网络探测 → granted"), 1u) << log.dump();
}

// The system's browser keeps the bus it first reached for the life of the process, so the case
// without a daemon is a suite of its own: CTest runs each suite in a process of its own.
struct ProbeWithoutADaemon : ProbeFixture {
    ProbeWithoutADaemon() { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumaro-no-bus", 1); }
};

TEST_F(ProbeWithoutADaemon, LeavesTheAnswerUnknown) {
    permission.status().set(Status::granted);
    ASSERT_TRUE(probed());
    EXPECT_EQ(permission.status().get(), Status::unknown);
    EXPECT_EQ(log.countStartingWith("权限：本地网络探测失败 "), 1u) << log.dump();
    EXPECT_EQ(log.count("权限：本地网络探测 → unknown"), 1u);
}

// Without a system bus there is no daemon either: the user can mend it by installing one.
TEST_F(ProbeWithoutADaemon, SaysTheServiceIsMissing) {
    ASSERT_TRUE(probed());
    EXPECT_TRUE(permission.serviceMissing().get()) << log.dump();
}

// A system bus on which no Avahi daemon answers: the client only waits for one, and the probe
// says the service is missing.
struct ProbeOnABusWithoutTheDaemon : ProbeFixture {};

TEST_F(ProbeOnABusWithoutTheDaemon, SaysTheServiceIsMissing) {
    DbusSessionServer bus;
    if (!bus.isRunning()) GTEST_SKIP() << "no dbus-daemon: " << bus.problem();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    permission.status().set(Status::granted);
    ASSERT_TRUE(probed());
    EXPECT_EQ(permission.status().get(), Status::unknown);
    EXPECT_TRUE(permission.serviceMissing().get()) << log.dump();
    EXPECT_EQ(log.countStartingWith("权限：本地网络探测失败 "), 1u) << log.dump();
}

}  // namespace
