// The built CorvixHelper against a private Avahi daemon that only sees the loopback interface
// (started by tests/support/avahi-env.sh as a test fixture).
#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "HelperProcess.h"

namespace corvix {
namespace {

// Returns the whole text without its trailing line ends. A file that cannot be opened gives an
// empty string, which the test below reads as "no daemon".
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Lists the services once, resolved and in parsable form. The quotes keep the shell from splitting
// the address, stderr is merged in so that a failure message shows in the test's output, and
// `timeout` bounds a browse that gets no answer.
std::string browse(const std::string& busAddress) {
    const std::string commandLine =
        "DBUS_SYSTEM_BUS_ADDRESS='" + busAddress + "' timeout 10 avahi-browse -rpt _corvix-helper._tcp 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(commandLine.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

TEST(HelperBonjourTest, TheServiceIsPublishedOnItsPort) {
    const char* state = std::getenv("CORVIX_AVAHI_STATE");
    ASSERT_NE(state, nullptr);
    const std::string busAddress = readFile(std::string(state) + "/bus-address");
    // A machine without Avahi skips the test, giving the reason the fixture wrote down.
    if (busAddress.empty()) {
        GTEST_SKIP() << "no Avahi daemon for the test: " << readFile(std::string(state) + "/unavailable");
    }
    test::HelperHome home(busAddress);
    home.startHelper();
    const auto port = home.readyPort(15);
    ASSERT_TRUE(port) << home.log();
    const std::string portText = std::to_string(*port);
    ASSERT_TRUE(home.waitForLog("Bonjour 已广播：CorvixHelper._corvix-helper._tcp. 端口 " + portText, 15))
        << home.log();
    std::string found;
    // The record can lag behind the log line, so browsing is repeated; `found` keeps the last
    // output for the port check.
    ASSERT_TRUE(test::HelperHome::waitUntil(
        [&] {
            found = browse(busAddress);
            // Lines beginning with "=" are the resolved ones, which carry address and port.
            return found.find("=;lo;IPv4;CorvixHelper;_corvix-helper._tcp;local;") != std::string::npos;
        },
        15))
        << found;
    EXPECT_NE(found.find(";127.0.0.1;" + portText + ";"), std::string::npos) << found;
}

}  // namespace
}  // namespace corvix
