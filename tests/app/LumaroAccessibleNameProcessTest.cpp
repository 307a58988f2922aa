// The built app as a screen reader meets it: on Xvfb with a private session bus and the
// accessibility bus that at-spi-bus-launcher starts on it, the AT-SPI registry lists the app, and
// its root object's name is the product's, its status window is a push button of that name, while
// its windows keep the bundle identifier as their class on X.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "RunningApp.h"
#include "support/DbusSessionServer.h"
#include "support/Eventually.h"
#include "support/LumaroWindows.h"
#include "support/RequireServer.h"
#include "support/TempHome.h"
#include "support/XvfbServer.h"

// A namespace of its own: the unity build puts this file beside the other process tests.
namespace accessible_name_process {

// What a command printed on its standard output; nothing when it could not run.
std::string output(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>/dev/null").c_str(), "r"), ::pclose);
    if (!pipe) return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
    return out;
}

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

TEST(LumaroAccessibleNameProcessTest, TheScreenReaderHearsLumaroAndTheWindowsKeepTheirClass) {
    const std::string launcher = "/usr/libexec/at-spi-bus-launcher";
    if (::access(launcher.c_str(), X_OK) != 0 || output("command -v gdbus").empty())
        GTEST_SKIP() << "no at-spi-bus-launcher or gdbus (packages at-spi2-core, libglib2.0-bin)";
    std::string reason;
    auto server = lumaro::test::XvfbServer::start({}, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    TempHome home;
    DbusSessionServer bus;
    LUMARO_REQUIRE_SERVER(bus.isRunning(), bus.problem());
    const std::string runtime = home / "run";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ::setenv("DISPLAY", server->displayName().c_str(), 1);
    TestChildProcess accessibilityBus({launcher, "--launch-immediately"});
    ASSERT_TRUE(accessibilityBus.started());
    // Its address, once the launcher serves it on the session bus.
    std::string address;
    lumaro::test::eventually(
        [&] {
            const std::string answer = output(
                "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus "
                "--method org.a11y.Bus.GetAddress");
            std::smatch match;
            if (std::regex_search(answer, match, std::regex("\\('([^']+)',\\)"))) address = match[1];
            return !address.empty();
        },
        20.0);
    LUMARO_REQUIRE_SERVER(!address.empty(), "the accessibility bus did not come up");

    // Qt speaks AT-SPI when the bus is there and asked to, as a desktop with a screen reader on does.
    RunningApp app(LUMARO_BINARY, false, server->displayName(), {},
                   {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
    ASSERT_GT(app.pid, 0);
    Display* probe = XOpenDisplay(server->displayName().c_str());
    ASSERT_NE(probe, nullptr);
    EXPECT_TRUE(lumaro::test::eventually([&] { return !lumaro::test::lumaroWindows(probe).empty(); }, 30.0))
        << "no window of class com.lumaro.mac\n"
        << app.logged();
    XCloseDisplay(probe);

    // The names of the applications the registry lists.
    const std::string atspi = "gdbus call --address " + shellQuoted(address);
    const auto nameOf = [&](const std::string& bus, const std::string& path) {
        return output(atspi + " --dest " + bus + " --object-path " + path +
                      " --method org.freedesktop.DBus.Properties.Get org.a11y.atspi.Accessible Name");
    };
    std::vector<std::string> names;
    std::string appBus;
    lumaro::test::eventually(
        [&] {
            names.clear();
            const std::string children =
                output(atspi +
                       " --dest org.a11y.atspi.Registry --object-path /org/a11y/atspi/accessible/root "
                       "--method org.a11y.atspi.Accessible.GetChildren");
            const std::regex child("'(:[0-9.]+)'");
            for (auto it = std::sregex_iterator(children.begin(), children.end(), child); it != std::sregex_iterator();
                 ++it) {
                appBus = (*it)[1].str();
                names.push_back(nameOf(appBus, "/org/a11y/atspi/accessible/root"));
            }
            return !names.empty();
        },
        30.0);
    ASSERT_EQ(names.size(), 1u) << "the registry lists no application, or more than the app";
    EXPECT_EQ(names.front(), "(<'Lumaro'>,)\n");

    // Without a tray its window on screen is the status window, which acts as a button and is
    // heard as one, under the app's name.
    std::vector<std::string> windows;
    lumaro::test::eventually(
        [&] {
            windows.clear();
            const std::string children = output(atspi + " --dest " + appBus +
                                                " --object-path /org/a11y/atspi/accessible/root "
                                                "--method org.a11y.atspi.Accessible.GetChildren");
            const std::regex child("'(/org/a11y/atspi/accessible/[0-9A-Za-z_]+)'");
            for (auto it = std::sregex_iterator(children.begin(), children.end(), child); it != std::sregex_iterator();
                 ++it) {
                const std::string path = (*it)[1].str();
                windows.push_back(output(atspi + " --dest " + appBus + " --object-path " + path +
                                         " --method org.a11y.atspi.Accessible.GetRoleName") +
                                  nameOf(appBus, path));
            }
            return !windows.empty();
        },
        30.0);
    EXPECT_EQ(windows, std::vector<std::string>{"('push button',)\n(<'Lumaro'>,)\n"});
    EXPECT_EQ(app.terminate(SIGTERM), 0);
}

}  // namespace accessible_name_process
