// The Avahi publisher and the hub against a private Avahi daemon that sees only the loopback
// interface (tests/support/avahi-env.sh, started as a test fixture): what avahi-browse lists
// here is what a tablet on the network would find.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/avahi/AvahiBonjourPublisher.h"
#include "platform/sim/SimInterfaceLister.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"

namespace {

using platform::BonjourEvent;

// A missing file reads as an empty string, so callers treat absent and blank alike.
std::string trimmedFile(const std::string& path) {
    std::string s = platform::files::readFile(path).value_or("");
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// `avahi-browse -rpt` for the control service, with its decimal escapes ("\\032") decoded.
std::string browse() {
    // Error output is merged in, so a failed check prints the tool's own complaint. If the pipe
    // cannot be opened, the result is empty.
    std::string output;
    if (FILE* pipe = ::popen("timeout 10 avahi-browse -rpt _lumaro._tcp 2>&1", "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    std::string decoded;
    for (size_t i = 0; i < output.size(); ++i) {
        // An escape needs a backslash and three digits still inside the text; a backslash followed
        // by anything else is copied as it is.
        if (output[i] == '\\' && i + 3 < output.size() && std::isdigit(static_cast<unsigned char>(output[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(output[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(output[i + 3]))) {
            // The digits are decimal despite a leading zero: "032" gives 32, a space. Skipping
            // three more characters, with the loop's own step, passes the whole escape.
            decoded.push_back(static_cast<char>(std::stoi(output.substr(i + 1, 3))));
            i += 3;
        } else {
            decoded.push_back(output[i]);
        }
    }
    return decoded;
}

// Polls because a change takes time to reach the browser. The last output stays with the caller
// for the failure message. The deadline is checked only between runs, so a run started just before
// it can add up to its own 10 s limit.
bool browseUntil(const std::function<bool(const std::string&)>& found, std::string& last, double seconds = 15) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        last = browse();
        if (found(last)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// Events arrive on Avahi's own thread.
class EventLog {
public:
    // The handler keeps a pointer to this log, so the log has to outlive the registration. The
    // tests declare the registration after the log, which destroys it first.
    platform::BonjourPublisher::EventHandler handler() {
        return [this](const BonjourEvent& e) {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
            cv_.notify_all();
        };
    }
    // Looks through everything recorded so far, so an event that came before the call counts at
    // once. It also means that waiting for a second event of the same kind returns immediately.
    bool waitFor(BonjourEvent::Kind kind, double seconds = 10) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            for (const auto& e : events_) {
                if (e.kind == kind) return true;
            }
            return false;
        });
    }
    // Returns a copy, so the caller can loop over it without the lock while further events arrive.
    std::vector<BonjourEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<BonjourEvent> events_;
};

// Points the process at the private daemon's bus before a test body creates a publisher. The
// avahi-browse child inherits the same environment, so both sides talk to one daemon.
class AvahiDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* state = std::getenv("LUMARO_AVAHI_STATE");
        ASSERT_NE(state, nullptr) << "run through CTest";
        // An empty address means that the daemon could not be started: the test is skipped, with
        // the reason from the other file. A missing state variable is a failure instead.
        const std::string bus = trimmedFile(std::string(state) + "/bus-address");
        if (bus.empty()) {
            GTEST_SKIP() << "no Avahi daemon for the test: " << trimmedFile(std::string(state) + "/unavailable");
        }
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
    }
};

TEST_F(AvahiDaemonTest, APublishedServiceIsListedWithItsPort) {
    platform::AvahiBonjourPublisher publisher;
    EventLog log;
    auto registration = publisher.publish({"Lumaro Test Mac", "_lumaro._tcp", "", 57399}, log.handler());
    ASSERT_TRUE(log.waitFor(BonjourEvent::Kind::registered));
    std::string seen;
    EXPECT_TRUE(browseUntil(
        [](const std::string& out) {
            // The leading "=" marks a resolved entry, which carries address and port; that is why
            // the same output can be searched for the port below.
            return out.find("=;lo;IPv4;Lumaro Test Mac;_lumaro._tcp;local;") != std::string::npos;
        },
        seen))
        << seen;
    EXPECT_NE(seen.find(";127.0.0.1;57399;"), std::string::npos) << seen;

    // Dropping the registration is what withdraws the service; the publisher itself lives on.
    registration.reset();
    EXPECT_TRUE(
        browseUntil([](const std::string& out) { return out.find("Lumaro Test Mac") == std::string::npos; }, seen))
        << "withdrawn with its registration: " << seen;
}

TEST_F(AvahiDaemonTest, ATakenNameIsRenamedAsAvahiDoes) {
    platform::AvahiBonjourPublisher first;
    platform::AvahiBonjourPublisher second;  // another client, as another program would be
    EventLog firstLog, secondLog;
    auto a = first.publish({"Lumaro Twin", "_lumaro._tcp", "", 57401}, firstLog.handler());
    ASSERT_TRUE(firstLog.waitFor(BonjourEvent::Kind::registered));
    auto b = second.publish({"Lumaro Twin", "_lumaro._tcp", "", 57402}, secondLog.handler());
    ASSERT_TRUE(secondLog.waitFor(BonjourEvent::Kind::registered));
    // The events are read once, right after the second service is registered, so the rename must
    // have been reported by then.
    bool renamed = false;
    for (const auto& e : secondLog.events()) {
        if (e.kind == BonjourEvent::Kind::renamed) {
            renamed = true;
            // The event keeps the name asked for in name and puts the one Avahi settled on in
            // detail.
            EXPECT_EQ(e.name, "Lumaro Twin");
            EXPECT_EQ(e.detail, "Lumaro Twin #2");
        }
    }
    EXPECT_TRUE(renamed);
    std::string seen;
    EXPECT_TRUE(browseUntil(
        [](const std::string& out) {
            // Both ports must appear: the newcomer is renamed and the first service stays listed.
            return out.find("Lumaro Twin #2;_lumaro._tcp;local;") != std::string::npos &&
                   out.find(";57402;") != std::string::npos && out.find(";57401;") != std::string::npos;
        },
        seen))
        << seen;
}

TEST_F(AvahiDaemonTest, TheHubPublishesItsListenerUnderTheHostName) {
    TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor(clock);
    TestGestureLog gestureLog(home.path(), clock, executor);
    platform::AsioNetworkStack network;
    platform::AvahiBonjourPublisher publisher;
    platform::SimInterfaceLister interfaces;
    MacServerManager::Environment env{clock, executor, network, publisher, interfaces};
    env.home = home.path();
    // Port 0 lets the system pick a free one, so the test does not depend on a fixed port.
    env.controlPort = 0;
    env.hostName = "Lumaro Hub Test";
    auto hub = MacServerManager::make(std::move(env));
    hub->start();
    // The port is read only after it has moved off 57325, since the browse below must look for the
    // one really bound.
    ASSERT_TRUE(executor.runUntil([&] { return hub->listeningPort().get() != 57325; }));
    const std::string port = std::to_string(hub->listeningPort().get());
    std::string seen;
    EXPECT_TRUE(browseUntil(
        [&](const std::string& out) {
            return out.find("=;lo;IPv4;Lumaro Hub Test;_lumaro._tcp;local;") != std::string::npos &&
                   out.find(";" + port + ";") != std::string::npos;
        },
        seen))
        << seen;
    hub->stop();
    hub.reset();
    // Runs whatever stopping left queued while the network, publisher and log it may use still
    // exist.
    executor.runUntilIdle();
}

// Needs no daemon, so it stays outside the fixture and cannot be skipped; the bus address names a
// socket that does not exist.
TEST(AvahiWithoutDaemonTest, SaysSoOnceAndCarriesOn) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumaro-test-bus", 1);
    platform::AvahiBonjourPublisher publisher;
    EventLog log;
    auto registration = publisher.publish({"Nowhere", "_lumaro._tcp", "", 57400}, log.handler());
    ASSERT_TRUE(log.waitFor(BonjourEvent::Kind::unavailable, 5));
    auto again = publisher.publish({"Nowhere Else", "_lumaro._tcp", "", 57401}, log.handler());
    // waitFor would be satisfied by the first service's event, so a fixed pause gives the second
    // one, and any surplus, time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_t unavailable = 0;
    for (const auto& e : log.events()) unavailable += e.kind == BonjourEvent::Kind::unavailable;
    EXPECT_EQ(unavailable, 2u) << "one line per service, no more";
    registration.reset();
    again.reset();
}

}  // namespace
