// The built app on a private display: its windows carry the bundle identifier as WM_CLASS
// class, which is how every rule naming this app (show desktop leaves it alone) finds it on X.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/OfflineWeather.h"
#include "support/RequireServer.h"
#include "support/TempHome.h"
#include "support/XvfbServer.h"

namespace {

// The class of every window in the tree under `window` that has one.
void collectClasses(Display* d, Window window, std::vector<std::string>& out) {
    XClassHint hint{};
    if (XGetClassHint(d, window, &hint) != 0) {
        if (hint.res_class) out.emplace_back(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, window, &root, &parent, &children, &count) == 0) return;
    for (unsigned int i = 0; i < count; ++i) collectClasses(d, children[i], out);
    if (children) XFree(children);
}

TEST(LumaroDisplayProcessTest, ItsWindowsAreOfClassComLumaroMac) {
    std::string reason;
    auto server = lumaro::test::XvfbServer::start(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    TempHome home;
    pointWeatherAtLoopback();
    const std::string display = server->displayName();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // libxkbcommon hands strndup a buffer without its end, which strict string checks
        // read past; only the window's class is looked at here.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1:strict_string_checks=0", 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execl(LUMARO_BINARY, LUMARO_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    bool found = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!found && std::chrono::steady_clock::now() < deadline) {
        std::vector<std::string> classes;
        collectClasses(d, DefaultRootWindow(d), classes);
        found = std::find(classes.begin(), classes.end(), "com.lumaro.mac") != classes.end();
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    XCloseDisplay(d);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(found) << "no window of class com.lumaro.mac";
}

}  // namespace
