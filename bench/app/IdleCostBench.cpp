// What an idle Lumaro costs: the built app on a private Xvfb with openbox, a temporary home and
// no tablet; its panel is opened and closed once with XTest clicks on the plain status window,
// then the app's processor time and resident memory are read over 30 s. Targets: under 1 % of
// a core, under 80 MiB.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "BenchDesktop.h"
#include "support/TempHome.h"
#include "support/XvfbServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls `done` every 50 ms. The call after the loop gives a condition that came true during the
// last sleep one more chance, and runs `done` at least once even for zero seconds.
bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// The viewable top-level windows of class "com.lumaro.mac", as (x, y, width, height) on screen.
std::vector<XRectangle> appWindows(Display* d) {
    std::vector<XRectangle> out;
    // Held in a std::function so that the lambda can call itself; it goes depth-first, because a
    // window manager may put an app's window inside a frame window instead of directly under the
    // root.
    std::function<void(Window)> walk = [&](Window w) {
        XClassHint hint{};
        if (XGetClassHint(d, w, &hint) != 0) {
            const bool ours = hint.res_class && std::string(hint.res_class) == "com.lumaro.mac";
            // Xlib allocates both strings for the caller, so they are freed here, after `ours` has
            // taken its answer from the class.
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            XWindowAttributes a{};
            if (ours && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
                int x = 0, y = 0;
                Window child = 0;
                // The attributes give a position relative to the parent, which may be a frame;
                // clicks need the position relative to the root.
                XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
                out.push_back({short(x), short(y), (unsigned short)a.width, (unsigned short)a.height});
            }
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) return;
        for (unsigned int i = 0; i < count; ++i) walk(children[i]);
        if (children) XFree(children);
    };
    walk(DefaultRootWindow(d));
    return out;
}

// Windows come and go while the tree is walked; a vanished one is skipped.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

void click(Display* d, int x, int y) {
    // The pointer must move first, as the button events carry no position. The final flush sends
    // the requests, which would otherwise stay in Xlib's buffer.
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
}

// Processor ticks (user and system) of `pid`, from /proc.
std::optional<long> cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The second field is the command name in parentheses and may itself hold spaces or ')', so
    // counting starts after the last ')'. For "42 (a b) S 1 ...", the first field read is "S",
    // number 3 in the line, which is why `i` starts at 3.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

double residentMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The kernel gives this value in kB: for "VmRSS: 51200 kB", stod skips the blanks, stops
        // at the unit, and the result is 50 MiB. Without such a line the function returns 0.
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void IdleCost(benchmark::State& state) {
    for (auto _ : state) {
        auto server = startDesktop(state);
        if (!server) return;
        TempHome home;
        const std::string display = server->displayName();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            ::execl(LUMARO_BINARY, LUMARO_BINARY, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Xlib's default handler ends the process on a protocol error, such as a window destroyed
        // during the walk. The handler is process-wide and has to be in place before the first
        // walk.
        XSetErrorHandler(ignoreXErrors);
        Display* d = XOpenDisplay(display.c_str());
        bool opened = false;
        if (d && waitFor([&] { return appWindows(d).size() == 1; }, 20)) {
            // The plain status window, then the panel beside it, then closed again.
            const auto status = appWindows(d).front();
            click(d, status.x + status.width / 2, status.y + status.height / 2);
            opened = waitFor([&] { return appWindows(d).size() == 2; }, 10);
            // The same point is clicked again, from the position read before the panel opened.
            click(d, status.x + status.width / 2, status.y + status.height / 2);
            waitFor([&] { return appWindows(d).size() == 1; }, 10);
        }
        // Lets the work of starting and of the panel settle before the first tick reading.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto before = cpuTicks(pid);
        const auto started = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(30));
        const auto after = cpuTicks(pid);
        // Divides by the time really elapsed, since a sleep may overrun its 30 s.
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        const double rss = residentMiB(pid);
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (d) XCloseDisplay(d);
        // Checked only once the app is reaped and the display closed, so this early return leaves
        // neither behind.
        if (!before || !after) {
            state.SkipWithError("the app's /proc entry could not be read");
            return;
        }
        // Ticks to seconds, then to a share of one core: 15 ticks at 100 a second are 0.15 s, over
        // 30 s 0.5 %.
        const double core = double(*after - *before) / double(::sysconf(_SC_CLK_TCK)) / seconds * 100;
        state.counters["panel_opened"] = opened ? 1 : 0;
        state.counters["cpu_percent_of_core"] = core;
        state.counters["rss_mib"] = rss;
        std::printf("idle: %.3f %% of a core over %.1f s, %.1f MiB resident (targets: < 1 %%, < 80 MiB)%s\n", core,
                    seconds, rss, opened ? "" : "; the panel did not open");
    }
}
// One iteration already sleeps for over 32 s; real time is used because the bench itself spends
// hardly any processor time.
BENCHMARK(IdleCost)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
