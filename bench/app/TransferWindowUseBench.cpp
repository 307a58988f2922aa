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
// Beside it, one use many times in the same app, each read as RssAnon after a warm-up and then
// every tenth use, and reported as what a use kept and the slope (target: under 1 KiB a use):
// the panel opened and closed (500 times), the transfer window opened and closed through it
// (200), and items received with the window open (1,000, past the history's cap of 100).
//
//   LUMARO_SOAK_CYCLES=N   the cycles, 50 unless given
//   LUMARO_SOAK_USES=N     the uses of the repeated ones, each's own count unless given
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
        const auto window = focusedTransferWindow("in cycle " + tag);
        if (!window) return false;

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

    // The panel opened from the status window and closed again, by Escape on odd openings and
    // by the status window's click on even ones.
    bool panelOpening(int n) {
        const std::string tag = std::to_string(n);
        screen_.click(status_.x + status_.width / 2, status_.y + status_.height / 2);
        const auto panel = screen_.newWindow({status_.id}, 10);
        if (!panel) return fail("no panel at opening " + tag);
        if (!waitFor([&] { return screen_.holdsFocus(panel->id); }, 10))
            return fail("the panel did not take the focus at opening " + tag);
        if (n % 2) {
            screen_.press(XK_Escape);
        } else {
            screen_.click(status_.x + status_.width / 2, status_.y + status_.height / 2);
        }
        if (!screen_.gone(panel->id, 10)) return fail("the panel stayed at opening " + tag);
        return true;
    }

    // The transfer window opened through the panel, given the focus and closed with Escape.
    bool windowOpening(int n) {
        const std::string tag = std::to_string(n);
        const auto window = focusedTransferWindow("at opening " + tag);
        if (!window) return false;
        // The focus may reach the window on the X server a moment before the toolkit takes it
        // in; an Escape that came too early is pressed again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            screen_.press(XK_Escape);
            if (screen_.gone(window->id, 3)) return true;
        }
        return fail("Escape left the window at opening " + tag);
    }

    // Keeps the transfer window open for the items that follow.
    bool openWindow() {
        shown_ = openTransferWindow();
        return shown_ || fail("no transfer window");
    }

    // One received item: a text, or every other one a small file, one in four of those a
    // picture; each waited for by the file that follows it.
    bool receivedItem(int n) {
        const std::string tag = std::to_string(n);
        if (n % 2) {
            auto text = packet(TransferOp::text, "ITEM-TEXT-" + tag);
            text.text = "第 " + tag + " 条文字";
            return link_->send(M::transfer(text, {})) || fail("text not sent");
        }
        const bool isPicture = n % 8 == 0;
        auto file = packet(TransferOp::fileBegin, "ITEM-FILE-" + tag);
        file.fileName = isPicture ? "item-" + tag + ".png" : "item-" + tag + ".txt";
        file.mimeType = isPicture ? "image/png" : "text/plain";
        const std::string bytes = isPicture ? picture(n) : std::string(2000 + n % 100, 'x');
        if (!app_.sendFile(*link_, file, bytes)) return fail(app_.problem + " at item " + tag);
        link_->drain(0);
        return true;
    }

private:
    // The transfer window opened through the panel, once it holds the focus; none (and
    // `problem` says why, ending with `when`) otherwise.
    std::optional<Screen::AppWindow> focusedTransferWindow(const std::string& when) {
        const auto window = openTransferWindow();
        if (!window) {
            fail("no transfer window " + when);
            return std::nullopt;
        }
        if (!waitFor([&] { return screen_.holdsFocus(window->id); }, 10)) {
            fail("the window did not take the focus " + when);
            return std::nullopt;
        }
        return window;
    }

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
    std::optional<Screen::AppWindow> shown_;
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

// One use many times in one app: RssAnon after a warm-up of a fifth of the uses (at least 20)
// and then every tenth use; reported as what each use kept after the warm-up, in KiB, and the
// slope of those readings a use (target: under 1 KiB a use).
void repeatedUse(benchmark::State& state, const char* what, int fallback,
                 const std::function<bool(TransferUse&)>& before, const std::function<bool(TransferUse&, int)>& use) {
    for (auto _ : state) {
        const int uses = std::max(40, envNumber("LUMARO_SOAK_USES", fallback));
        const int warmUp = std::max(20, uses / 5);
        const char* app = std::getenv("LUMARO_SOAK_APP");
        auto server = startDesktop(state);
        if (!server) return;
        TransferUse user(app && *app ? app : LUMARO_BINARY, server->displayName());
        if (!user.start() || (before && !before(user))) {
            state.SkipWithError(("start: " + user.problem).c_str());
            return;
        }
        std::printf("%s: app pid %d\n", what, user.pid());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto fresh = rssAnonMiB(user.pid());
        std::vector<double> kib;
        const auto began = Clock::now();
        for (int n = 1; n <= uses; ++n) {
            if (!use(user, n)) {
                state.SkipWithError(user.problem.c_str());
                return;
            }
            if (n >= warmUp && (n - warmUp) % 10 == 0) {
                if (const auto anon = rssAnonMiB(user.pid())) kib.push_back(*anon * 1024.0);
                std::printf("%s: use %d of %d, RssAnon %.2f MiB\n", what, n, uses, kib.empty() ? 0 : kib.back() / 1024);
                std::fflush(stdout);
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        if (const int hold = envNumber("LUMARO_SOAK_HOLD", 0); hold > 0) {
            std::printf("%s: holding the app (pid %d) for %d s\n", what, user.pid(), hold);
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::seconds(hold));
        }
        user.stop();
        if (!fresh || kib.size() < 2) {
            state.SkipWithError("the app's /proc entry could not be read");
            return;
        }
        const double usesAfter = 10.0 * static_cast<double>(kib.size() - 1);
        const double kept = (kib.back() - kib.front()) / usesAfter;
        const double perUse = slope(kib) / 10.0;
        state.counters["rss_anon_fresh_mib"] = *fresh;
        state.counters["rss_anon_last_mib"] = kib.back() / 1024;
        state.counters["kib_per_use"] = kept;
        state.counters["kib_per_use_slope"] = perUse;
        state.counters["seconds_per_use"] = seconds / uses;
        std::printf(
            "%s: RssAnon %.2f MiB fresh, %.2f after the warm-up of %d, %.2f after %d; %.2f KiB kept a use after the "
            "warm-up, slope %.2f KiB a use (target: < 1 KiB)\n",
            what, *fresh, kib.front() / 1024, warmUp, kib.back() / 1024, uses, kept, perUse);
    }
}

// 500 openings and closings of the panel from the status window.
void PanelOpenings(benchmark::State& state) {
    repeatedUse(state, "panel", 500, {}, [](TransferUse& user, int n) { return user.panelOpening(n); });
}
BENCHMARK(PanelOpenings)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 200 openings of the transfer window through the panel, each closed with Escape.
void TransferWindowOpenings(benchmark::State& state) {
    repeatedUse(state, "window", 200, {}, [](TransferUse& user, int n) { return user.windowOpening(n); });
}
BENCHMARK(TransferWindowOpenings)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 1,000 items received with the transfer window open, the history long past its cap of 100
// (texts, files and pictures; the warm-up fills it).
void ReceivedItems(benchmark::State& state) {
    repeatedUse(
        state, "items", 1000, [](TransferUse& user) { return user.openWindow(); },
        [](TransferUse& user, int n) { return user.receivedItem(n); });
}
BENCHMARK(ReceivedItems)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
