// The built app on a private display: its windows carry the bundle identifier as WM_CLASS
// class, which is how every rule naming this app (show desktop leaves it alone) finds it on X;
// and it starts with its windows on a bare server that resets when its last client leaves.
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/RunningApp.h"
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

// The apps started in its scope speak Chinese, whatever the test's own language.
class ChineseApp {
public:
    ChineseApp() {
        if (const char* old = std::getenv("LANGUAGE")) saved_ = old;
        ::setenv("LANGUAGE", "zh_CN", 1);
    }
    ~ChineseApp() {
        if (saved_) {
            ::setenv("LANGUAGE", saved_->c_str(), 1);
        } else {
            ::unsetenv("LANGUAGE");
        }
    }

private:
    std::optional<std::string> saved_;
};

// A bare X server (no window manager, no other client) resets whenever its last client leaves,
// or with "-terminate" exits. The app's display check is that client until Qt connects: closing
// it first reset the server under Qt's connection (Qt aborted with "could not connect to
// display"), and ends a terminating server before Qt reaches it.
TEST(LumaroDisplayProcessTest, StartsWithItsWindowsOnABareServerThatResetsOrEndsWhenEmpty) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
    } servers[] = {{"resets when empty", {}}, {"ends when empty", {"-terminate"}}};
    for (const auto& kind : servers) {
        SCOPED_TRACE(kind.name);
        lumaro::test::XvfbServer::Options options;
        options.noReset = false;
        options.extraArguments = kind.arguments;
        std::string reason;
        auto server = lumaro::test::XvfbServer::start(options, &reason);
        LUMARO_REQUIRE_SERVER(server, reason);
        TempHome home;
        ChineseApp language;
        RunningApp app(LUMARO_BINARY, false, server->displayName());
        ASSERT_GT(app.pid, 0);
        // Without a tray its icon is the status window: a window of its own on that server.
        ASSERT_TRUE(app.waitForOutput("Lumaro 已启动：", std::chrono::seconds(60))) << app.seen;
        ASSERT_TRUE(app.waitForOutput("；日志：", std::chrono::seconds(10))) << app.seen;
        EXPECT_NE(app.seen.find("桌面没有托盘，图标在屏幕右上角的小窗口里"), std::string::npos) << app.seen;
        EXPECT_EQ(app.terminate(SIGTERM), 0) << app.seen;
    }
}

// Qt reaches for another display than the one the check found (its own "-display" option names
// one that is not there): the app goes on without windows, as it does without any display,
// where Qt alone would abort.
TEST(LumaroDisplayProcessTest, GoesOnWithoutWindowsWhereQtCannotConnect) {
    std::string reason;
    auto server = lumaro::test::XvfbServer::start(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    TempHome home;
    ChineseApp language;
    RunningApp app(LUMARO_BINARY, true, server->displayName(), {"-display", home / "no-server"});
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(app.waitForOutput("🖥 没有可用的显示（Qt 连不上显示）", std::chrono::seconds(60)))
        << app.seen;
    ASSERT_TRUE(app.waitForOutput("Lumaro 已启动：", std::chrono::seconds(30))) << app.seen;
    EXPECT_EQ(app.terminate(SIGTERM), 0) << app.seen;
}

}  // namespace
