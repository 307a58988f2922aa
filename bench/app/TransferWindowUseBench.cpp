// The transfer window's memory over a day of use: the built Lumaro on a private Xvfb with
// openbox, a temporary home that trusts the tablet and has transfer on, and the tablet on a
// loopback socket. A cycle, as a user meets it: the panel opened from the status window, the
// transfer window from the panel's "Open", a text and a 400 × 300 picture received, a reply typed
// and sent with Return, the window closed with Escape. Each cycle adds three items, so the
// history reaches its cap of 100 in the 34th.
//
// Read from /proc: the app's RssAnon fresh (linked, before the first cycle) and after each
// cycle; reported fresh, after 20 and after the last, and the growth a cycle over the last ten
// (target: under 0.02 MiB a cycle once the history is at its cap).
//
//   LUMARO_SOAK_CYCLES=N   the cycles, 50 unless given
//   LUMARO_SOAK_APP=path   the Lumaro to run, the one built beside this program unless given
//   LUMARO_SOAK_HOLD=s     seconds to wait after the cycles before the app is stopped, for a
//                          look from outside (its pid is printed first)
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchDesktop.h"
#include "BenchSlope.h"
#include "BenchTrustedApp.h"
#include "platform/PngEncoding.h"
#include "platform/Settings.h"
#include "support/Eventually.h"
#include "support/LumaroWindows.h"
#include "support/TabletTestPeer.h"
#include "transfer/wire/TransferPacket.h"

namespace {

using M = LumaroMessage;
using Kind = LumaroMessage::Kind;
using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& done, double seconds) {
    return lumaro::test::eventually(done, seconds, std::chrono::milliseconds(50));
}

// RssAnon of /proc/PID/status in MiB: the heap and the threads' arenas as they are resident.
std::optional<double> rssAnonMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) / 1024.0;
    }
    return std::nullopt;
}

// A 400 × 300 picture as PNG, its colours different each cycle.
std::string picture(int cycle) {
    platform::CursorImage image;
    image.pixelWidth = 400;
    image.pixelHeight = 300;
    image.argb.resize(400 * 300 * 4);
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) {
            uint8_t* p = &image.argb[(static_cast<size_t>(y) * 400 + x) * 4];
            p[0] = 255;
            p[1] = static_cast<uint8_t>(x + cycle * 37);
            p[2] = static_cast<uint8_t>(y + cycle * 11);
            p[3] = static_cast<uint8_t>((x ^ y) + cycle);
        }
    }
    const auto png = platform::encodeCursorPng(image);
    return png ? std::string(png->begin(), png->end()) : std::string();
}

// The app's windows on the X server, found by their class and their pixels.
class Screen {
public:
    explicit Screen(const std::string& display) : x_(XOpenDisplay(display.c_str())) {}
    ~Screen() {
        if (x_) XCloseDisplay(x_);
    }
    bool open() const { return x_ != nullptr; }

    using AppWindow = lumaro::test::LumaroWindow;
    std::vector<AppWindow> appWindows() { return lumaro::test::lumaroWindows(x_); }
    std::optional<AppWindow> newWindow(const std::vector<Window>& known, double seconds) {
        return lumaro::test::newLumaroWindow(x_, known, seconds);
    }
    bool gone(Window id, double seconds) { return lumaro::test::lumaroWindowGone(x_, id, seconds); }

    // The centres of the patches of the panel's accent fill (its filled buttons), in the window.
    std::vector<std::pair<int, int>> accentButtons(const AppWindow& w) {
        XImage* image = XGetImage(x_, w.id, 0, 0, static_cast<unsigned>(w.width), static_cast<unsigned>(w.height),
                                  AllPlanes, ZPixmap);
        if (!image) return {};
        const auto near = [](unsigned long p, int shift, int want) {
            return std::abs(static_cast<int>((p >> shift) & 0xFF) - want) <= 6;
        };
        std::vector<char> accent(static_cast<size_t>(w.width) * w.height, 0);
        for (int y = 0; y < w.height; ++y)
            for (int x = 0; x < w.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                accent[static_cast<size_t>(y) * w.width + x] =
                    near(p, 16, 0x08) && near(p, 8, 0x6A) && near(p, 0, 0xCC);
            }
        XDestroyImage(image);
        std::vector<std::pair<int, int>> out;
        std::vector<std::pair<int, int>> stack;
        for (int y = 0; y < w.height; ++y) {
            for (int x = 0; x < w.width; ++x) {
                size_t i = static_cast<size_t>(y) * w.width + x;
                if (!accent[i]) continue;
                accent[i] = 0;
                long count = 0, sx = 0, sy = 0;
                stack.push_back({x, y});
                while (!stack.empty()) {
                    const auto [cx, cy] = stack.back();
                    stack.pop_back();
                    ++count;
                    sx += cx;
                    sy += cy;
                    for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                        const int nx = cx + dx, ny = cy + dy;
                        if (nx < 0 || ny < 0 || nx >= w.width || ny >= w.height) continue;
                        const size_t j = static_cast<size_t>(ny) * w.width + nx;
                        if (!accent[j]) continue;
                        accent[j] = 0;
                        stack.push_back({nx, ny});
                    }
                }
                if (count >= 60) out.push_back({static_cast<int>(sx / count), static_cast<int>(sy / count)});
            }
        }
        return out;
    }

    bool holdsFocus(Window window) { return lumaro::test::holdsFocus(x_, window); }
    void click(int x, int y) { lumaro::test::click(x_, x, y); }
    void press(KeySym key) { lumaro::test::press(x_, key); }
    void type(const std::string& ascii) { lumaro::test::type(x_, ascii); }

private:
    Display* x_;
};

class TransferUse {
public:
    TransferUse(std::string binary, const std::string& display) : app_(std::move(binary), display), screen_(display) {}

    std::string problem;
    pid_t pid() const { return app_.pid; }

    bool start() {
        if (!screen_.open()) return fail("the display did not open");
        if (!app_.start([](platform::FileSettings& settings) { settings.setString("lm.transfer.consent", "enabled"); }))
            return fail(app_.problem);
        link_ = app_.link();
        if (!link_) return fail(app_.problem);
        std::vector<Screen::AppWindow> windows;
        if (!waitFor([&] { return (windows = screen_.appWindows()).size() == 1; }, 30))
            return fail("no single status window");
        status_ = windows.front();
        return true;
    }

    void stop() {
        link_.reset();
        app_.stop();
    }

    bool cycle(int n) {
        const std::string tag = std::to_string(n);
        const auto window = openTransferWindow();
        if (!window) return fail("no transfer window in cycle " + tag);
        if (!waitFor([&] { return screen_.holdsFocus(window->id); }, 10))
            return fail("the window did not take the focus in cycle " + tag);

        auto text = packet(TransferOp::text, "USE-TEXT-" + tag);
        text.text = "第 " + tag + " 轮的一段文字";
        if (!link_->send(M::transfer(text, {}))) return fail("text not sent");
        const std::string bytes = picture(n);
        if (bytes.empty()) return fail("no picture");
        auto file = packet(TransferOp::fileBegin, "USE-PICTURE-" + tag);
        file.fileName = "picture-" + tag + ".png";
        file.mimeType = "image/png";
        if (!app_.sendFile(*link_, file, bytes)) return fail(app_.problem + " in cycle " + tag);

        const std::string reply = "reply " + tag;
        screen_.type(reply);
        screen_.press(XK_Return);
        const auto sent = link_->receiveMatching(
            [](const M& m) {
                const auto* t = m.as<TransferMessage>();
                return t && t->packet.op == TransferOp::text;
            },
            10.0);
        if (!sent || sent->as<TransferMessage>()->packet.text != reply) return fail("no reply in cycle " + tag);
        screen_.press(XK_Escape);
        if (!screen_.gone(window->id, 10)) return fail("Escape left the window in cycle " + tag);
        link_->drain(0.2);
        return true;
    }

private:
    // The panel from the status window, then its filled button that opens the transfer window
    // (the one found before first, as the panel keeps its place).
    std::optional<Screen::AppWindow> openTransferWindow() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            screen_.click(status_.x + status_.width / 2, status_.y + status_.height / 2);
            const auto panel = screen_.newWindow({status_.id}, 10);
            if (!panel) continue;
            if (open_) {
                screen_.click(panel->x + open_->first, panel->y + open_->second);
                if (auto window = screen_.newWindow({status_.id, panel->id}, 3)) return window;
                open_.reset();
                if (!screen_.gone(panel->id, 0.5)) continue;
                screen_.click(status_.x + status_.width / 2, status_.y + status_.height / 2);
                continue;
            }
            // Its first picture may not be drawn yet: wait for its buttons.
            std::vector<std::pair<int, int>> buttons;
            waitFor([&] { return !(buttons = screen_.accentButtons(*panel)).empty(); }, 10);
            for (const auto& b : buttons) {
                screen_.click(panel->x + b.first, panel->y + b.second);
                if (auto window = screen_.newWindow({status_.id, panel->id}, 3)) {
                    open_ = b;
                    return window;
                }
                if (screen_.gone(panel->id, 0.5)) break;
            }
            if (!screen_.gone(panel->id, 0.5))
                screen_.click(status_.x + status_.width / 2, status_.y + status_.height / 2);
        }
        return std::nullopt;
    }

    bool fail(const std::string& what) {
        problem = what;
        return false;
    }

    BenchTrustedApp app_;
    Screen screen_;
    Screen::AppWindow status_;
    std::optional<std::pair<int, int>> open_;
    std::unique_ptr<TabletTestPeer> link_;
};

void TransferWindowUseCycles(benchmark::State& state) {
    for (auto _ : state) {
        const int cycles = std::max(1, envNumber("LUMARO_SOAK_CYCLES", 50));
        const char* app = std::getenv("LUMARO_SOAK_APP");
        auto server = startDesktop(state);
        if (!server) return;
        TransferUse use(app && *app ? app : LUMARO_BINARY, server->displayName());
        if (!use.start()) {
            state.SkipWithError(("start: " + use.problem).c_str());
            return;
        }
        std::printf("use: app pid %d\n", use.pid());
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const auto fresh = rssAnonMiB(use.pid());
        std::vector<double> memory;
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            if (!use.cycle(cycle)) {
                state.SkipWithError(use.problem.c_str());
                return;
            }
            if (const auto anon = rssAnonMiB(use.pid())) memory.push_back(*anon);
            std::printf("use: cycle %d of %d, RssAnon %.2f MiB\n", cycle, cycles, memory.empty() ? 0 : memory.back());
            std::fflush(stdout);
        }
        if (const int hold = envNumber("LUMARO_SOAK_HOLD", 0); hold > 0) {
            std::printf("use: holding the app (pid %d) for %d s\n", use.pid(), hold);
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::seconds(hold));
        }
        use.stop();
        if (!fresh || memory.size() != static_cast<size_t>(cycles)) {
            state.SkipWithError("the app's /proc entry could not be read");
            return;
        }
        const double after20 = memory[static_cast<size_t>(std::min(cycles, 20) - 1)];
        const std::vector<double> lastTen(memory.end() - std::min<long>(10, static_cast<long>(memory.size())),
                                          memory.end());
        state.counters["rss_anon_fresh_mib"] = *fresh;
        state.counters["rss_anon_20_mib"] = after20;
        state.counters["rss_anon_last_mib"] = memory.back();
        state.counters["mib_per_cycle_last_10"] = slope(lastTen);
        std::printf(
            "use: RssAnon %.2f MiB fresh, %.2f after %d cycles, %.2f after %d; %.3f MiB a cycle over the last %zu "
            "(target once the history is at its cap: < 0.02 MiB)\n",
            *fresh, after20, std::min(cycles, 20), memory.back(), cycles, slope(lastTen), lastTen.size());
    }
}
BENCHMARK(TransferWindowUseCycles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
