// What a day of use leaves behind in the idle app: the built Lumaro on a private Xvfb with
// openbox and a private PulseAudio, a temporary home that already trusts the tablet, and cycles
// of use by the tablet's side over real loopback sockets. A cycle: the link with its greeting
// and proof, a display session started and stopped, the audio channel joined and left (with
// the spectrum asked for and given up), four texts and a file sent, a text copied on the
// desktop that the tablet lists and pastes back, the panel opened and closed three times from
// the status window, and the link dropped.
//
// Read from /proc: the main thread's wake-ups a second over 10 s of a linked idle app, fresh
// and after the cycles (targets: no more after than fresh), and the app's anonymous memory
// after each cycle, as growth a cycle over the first half and over the second (targets: under
// 0.02 MiB a cycle, and the second half's under a tenth of the first's: it levels off).
// Read by a probe preloaded into the app (not in sanitized builds): its live heap (glibc's bytes
// in use) after each cycle, as growth a cycle over the first and the second half (target: under
// 1 KiB a use after the first half's warm-up).
//
//   LUMARO_SOAK_CYCLES=N   the cycles, 20 unless given
//   LUMARO_SOAK_APP=path   the Lumaro to run, the one built beside this program unless given
//   LUMARO_SOAK_HOLD=s     seconds to wait after the cycles before the app is stopped, for a
//                          look from outside (its pid is printed first)
//   LUMARO_SOAK_PARTS=...  the parts of a cycle, of "display,audio,transfers,clipboard,panel"
//                          (all unless given), to tell which area keeps what; with "silentdrops"
//                          the tablet pings and the link ends in silence, dropped by the app's
//                          liveness; with "keeplink" the link stays up through the cycles, so a
//                          cycle is one use of each part given; with none of the parts (say
//                          "redial") a cycle is a link dropped and dialled again
//   LUMARO_SOAK_TRIM=1     the app's free heap pages handed back before each cycle's reading, to
//                          tell what of its anonymous memory is free pages kept
//   LUMARO_SOAK_XORG=1     a private Xorg with the dummy driver in place of Xvfb, whose spare
//                          outputs the extended display takes (on Xvfb it mirrors)
#include <benchmark/benchmark.h>
#include <unistd.h>

// Before Xlib, which the Xvfb helper's users may include: the downlink has a CursorShape of its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchDesktop.h"
#include "BenchSlope.h"
#include "BenchTrustedApp.h"
#include "HeapProbeReader.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "support/AudioTestPeer.h"
#include "support/DisplayTestPeer.h"
#include "support/PulseAudioServer.h"
#include "support/TabletTestPeer.h"
#include "support/XclipTool.h"
#include "support/XorgDummyServer.h"
#include "support/XvfbServer.h"
#include "transfer/wire/TransferPacket.h"
// Last: Xlib's macros would reach the peers' declarations.
#include "support/LumaroWindows.h"

namespace {

using M = LumaroMessage;
using Kind = LumaroMessage::Kind;
using Clock = std::chrono::steady_clock;

// A field of /proc/PID/task/TID/status or /proc/PID/status ("voluntary_ctxt_switches:").
std::optional<long> statusField(const std::string& path, const std::string& name) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
    }
    return std::nullopt;
}

// The main thread's sleeps that ended a second, over `seconds`; `meanwhile` runs every half second.
std::optional<double> mainThreadWakeups(pid_t pid, double seconds, const std::function<void()>& meanwhile) {
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status";
    const auto before = statusField(path, "voluntary_ctxt_switches:");
    const auto started = Clock::now();
    const auto end = started + std::chrono::duration<double>(seconds);
    for (auto next = started; next < end; next += std::chrono::milliseconds(500)) {
        std::this_thread::sleep_until(next);
        meanwhile();
    }
    std::this_thread::sleep_until(end);
    const auto after = statusField(path, "voluntary_ctxt_switches:");
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    if (!before || !after) return std::nullopt;
    return static_cast<double>(*after - *before) / took;
}

// Anonymous memory in MiB (the heaps and the threads' arenas, without the mapped program).
std::optional<double> anonymousMiB(pid_t pid) {
    const auto kib = statusField("/proc/" + std::to_string(pid) + "/smaps_rollup", "Anonymous:");
    if (!kib) return std::nullopt;
    return static_cast<double>(*kib) / 1024.0;
}

class DayOfUse {
public:
    DayOfUse(std::string binary, const std::string& display)
        : app_(std::move(binary), display), display_(display), heap_(LUMARO_HEAP_PROBE_LIB, app_.home().path()) {
        app_.environment = heap_.environment();
    }
    ~DayOfUse() {
        if (x_) XCloseDisplay(x_);
    }
    DayOfUse(const DayOfUse&) = delete;
    DayOfUse& operator=(const DayOfUse&) = delete;

    std::string problem;
    pid_t pid = -1;

    bool start() {
        const bool started =
            app_.start([](platform::FileSettings& settings) { settings.setBool("lm.audioForward", true); });
        pid = app_.pid;
        return started || fail(app_.problem);
    }

    void stop() {
        heap_.closeAll();
        link_.reset();
        app_.stop();
        pid = app_.pid;
    }

    // The link up to an open gate, with the audio channel's announcement kept.
    bool link() {
        audioPort_.reset();
        link_ = app_.link([this](const M& m) { keep(m); });
        return link_ || fail(app_.problem);
    }

    // Only the link, the app idle meanwhile; what it sends is read afterwards.
    void drainLink() {
        heartbeat();
        if (link_) sorted(link_->drain(0.2));
    }

    // The tablet pings as the real one does every half second (here at each step). With
    // `silentDrops` it falls silent at the end of a cycle, so the app judges the link by its
    // silence and drops it itself.
    bool silentDrops = false;
    void heartbeat() {
        if (link_) link_->send(M::ping(++pingSequence_));
    }

    bool displaySession(int cycle) {
        if (!link_->send(M::displayRequest())) return fail("display request not sent");
        const auto service = receiveKind(Kind::displayService, 20.0);
        if (!service) return fail("no display service in cycle " + std::to_string(cycle));
        const auto cursorPort = receiveKind(Kind::displayCursorChannel, 10.0);
        if (!cursorPort) return fail("no cursor channel");
        auto video = DisplayTestPeer::connect(service->as<ChannelAnnouncement>()->port, 10.0);
        if (!video) return fail("video did not connect");
        video->send(DisplayControl::hello(false));
        video->send(DisplayControl::start(1280, 800, 30));
        auto cursor = DisplayTestPeer::connect(*cursorPort->as<uint16_t>(), 10.0);
        if (!cursor) return fail("cursor did not connect");
        if (!video->receivePicture(20.0)) return fail("no picture");
        for (int i = 0; i < 10; ++i) {
            video->send(DisplayControl::pointerMove(0.3f + 0.04f * static_cast<float>(i), 0.5f));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        for (int i = 0; i < 5; ++i) cursor->receiveDownlink(0.1);
        video->send(DisplayControl::stop());
        video->waitForClose(2.0);
        cursor.reset();
        video.reset();
        drainLink();
        return true;
    }

    // The app keeps serving an audio connection it wrote to within the last 4 s and refuses a
    // new one meanwhile; once the old one fails it announces the channel again, and the tablet
    // dials again, as here.
    bool audio() {
        for (int attempt = 0; attempt < 4; ++attempt) {
            heartbeat();
            if (!audioPort_) {
                if (const auto channel = receiveKind(Kind::audioChannel, 20.0))
                    audioPort_ = channel->as<ChannelAnnouncement>()->port;
            }
            if (!audioPort_) return fail("no audio channel announced");
            AudioTestPeer peer;
            if (!peer.connect("127.0.0.1", *audioPort_)) return fail("audio did not connect");
            audioPort_.reset();
            if (!peer.waitFor([&](const auto& frames) { return !frames.empty() || peer.closedByMac(); }, 8.0) ||
                peer.frames().empty()) {
                continue;
            }
            link_->send(M::audioSpectrumRequest(true));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            link_->send(M::audioSpectrumRequest(false));
            peer.close();
            drainLink();
            return true;
        }
        return fail("no audio frames");
    }

    bool transfers(int cycle) {
        const std::string tag = std::to_string(cycle);
        // Four texts and a file: the history reaches its cap of 100 in the 20th cycle, and the
        // cycles after it show what stays once it is full.
        for (int n = 0; n < 4; ++n) {
            auto text = packet(TransferOp::text, "SOAK-TEXT-" + tag + (n ? "-" + std::to_string(n) : ""));
            text.text = "第 " + tag + " 轮的一段文字";
            if (!link_->send(M::transfer(text, {}))) return fail("text not sent");
        }
        const std::string bytes(100'000 + cycle, static_cast<char>('a' + cycle % 26));
        auto file = packet(TransferOp::fileBegin, "SOAK-FILE-" + tag);
        file.fileName = "soak-" + tag + ".bin";
        file.mimeType = "application/octet-stream";
        if (!app_.sendFile(*link_, file, bytes)) return fail(app_.problem);
        drainLink();
        return true;
    }

    // A text copied by another program on the desktop, which the tablet finds in the app's
    // clipboard list and pastes back.
    bool clipboard(int cycle) {
        const std::string text = "剪贴板第 " + std::to_string(cycle) + " 轮 clipboard soak";
        if (!lumaro::test::xclip::copy(display_, text)) return fail("xclip did not copy");
        // The app looks at the clipboard every half second.
        bool listed = false;
        for (int attempt = 0; attempt < 20 && !listed; ++attempt) {
            heartbeat();
            if (!link_->send(M::requestList(ListKind::clipboard))) return fail("clipboard list not asked for");
            const auto answer = receive(
                [](const M& m) {
                    const auto* list = m.as<ListPayload>();
                    return m.kind() == Kind::listPayload && list && list->kind == ListKind::clipboard;
                },
                1.0);
            if (answer) {
                const auto& items = answer->as<ListPayload>()->items;
                listed = !items.empty() && items.front() == text;
            }
            if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        if (!listed) return fail("the copied text was not listed in cycle " + std::to_string(cycle));
        if (!link_->send(M::listSelect(ListKind::clipboard, 0))) return fail("clipboard paste not sent");
        drainLink();
        return true;
    }

    // The app's heap now, in KiB: in use, and free but kept in its arenas; none without the probe.
    std::optional<std::pair<double, double>> heapKiB() {
        const auto reading = heap_.read(trimBeforeReading);
        if (!reading) return std::nullopt;
        return std::make_pair(reading->inUseMiB * 1024, reading->freeHeldMiB * 1024);
    }
    bool heapProbed() const { return heap_.available(); }
    bool trimBeforeReading = false;

    // The panel opened from the status window and closed with Escape, `times` over, as a user
    // looks at it now and then.
    bool panelOpenings(int times) {
        if (!x_ && !(x_ = XOpenDisplay(display_.c_str()))) return fail("the display did not open");
        if (!status_) {
            std::vector<lumaro::test::LumaroWindow> windows;
            if (!BenchTrustedApp::waitFor([&] { return (windows = lumaro::test::lumaroWindows(x_)).size() == 1; }, 30))
                return fail("no single status window");
            status_ = windows.front();
        }
        for (int n = 0; n < times; ++n) {
            heartbeat();
            lumaro::test::click(x_, status_->x + status_->width / 2, status_->y + status_->height / 2);
            const auto panel = lumaro::test::newLumaroWindow(x_, {status_->id}, 10);
            if (!panel) return fail("no panel");
            if (!BenchTrustedApp::waitFor([&] { return lumaro::test::holdsFocus(x_, panel->id); }, 10))
                return fail("the panel did not take the focus");
            bool gone = false;
            // The focus may reach the panel on the X server a moment before the toolkit takes it in.
            for (int attempt = 0; attempt < 3 && !gone; ++attempt) {
                lumaro::test::press(x_, XK_Escape);
                gone = lumaro::test::lumaroWindowGone(x_, panel->id, 3);
            }
            if (!gone) return fail("Escape left the panel");
        }
        return true;
    }

    // The app log's last lines, for a failure's message.
    std::string logTail(size_t lines = 200) const {
        const std::string log =
            platform::files::readFile(app_.home() / "Desktop/自制软件/lumaro_gesture.log").value_or("");
        size_t at = log.size();
        for (size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) at = log.rfind('\n', at - 1);
        return at == std::string::npos ? log : log.substr(at + 1);
    }

    // The link goes as a tablet's does when its Wi-Fi drops; the app sees it closed.
    void drop() {
        if (silentDrops && link_) {
            // Silent, as when the tablet's Wi-Fi goes: the app gives up after its timeout.
            if (!link_->waitForClose(20.0)) std::printf("soak: the app kept a silent link\n");
        }
        link_.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

private:
    bool fail(const std::string& what) {
        problem = what;
        return false;
    }
    void sorted(const std::vector<M>& messages) {
        for (const auto& m : messages) keep(m);
    }
    void keep(const M& m) {
        if (m.kind() == Kind::audioChannel) audioPort_ = m.as<ChannelAnnouncement>()->port;
    }
    std::optional<M> receive(const std::function<bool(const M&)>& accept, double seconds) {
        return link_->receiveMatching(
            [&](const M& m) {
                keep(m);
                return accept(m);
            },
            seconds);
    }
    std::optional<M> receiveKind(Kind kind, double seconds) {
        return receive([kind](const M& m) { return m.kind() == kind; }, seconds);
    }

    BenchTrustedApp app_;
    std::string display_;
    HeapProbeReader heap_;
    Display* x_ = nullptr;
    std::optional<lumaro::test::LumaroWindow> status_;
    std::unique_ptr<TabletTestPeer> link_;
    std::optional<uint16_t> audioPort_;
    uint32_t pingSequence_ = 0;
};

bool partWanted(const std::string& part, bool byDefault = true) {
    const char* parts = std::getenv("LUMARO_SOAK_PARTS");
    if (!parts || !*parts) return byDefault;
    return ("," + std::string(parts) + ",").find("," + part + ",") != std::string::npos;
}

void DayOfUseCycles(benchmark::State& state) {
    for (auto _ : state) {
        const int cycles = std::max(1, envNumber("LUMARO_SOAK_CYCLES", 20));
        const bool display = partWanted("display");
        const bool audio = partWanted("audio");
        const bool transfers = partWanted("transfers");
        const bool clipboard = partWanted("clipboard");
        const bool keepLink = partWanted("keeplink", false);
        const bool panel = partWanted("panel");
        const char* app = std::getenv("LUMARO_SOAK_APP");
        std::unique_ptr<lumaro::test::XvfbServer> desktop;
        std::unique_ptr<lumaro::test::XorgDummyServer> xorg;
        if (envNumber("LUMARO_SOAK_XORG", 0) != 0) {
            std::string reason;
            xorg = lumaro::test::XorgDummyServer::start(&reason);
            if (!xorg) {
                state.SkipWithError(("Xorg with the dummy driver: " + reason).c_str());
                return;
            }
        } else {
            desktop = startDesktop(state);
            if (!desktop) return;
        }
        const std::string displayName = xorg ? xorg->displayName() : desktop->displayName();
        PulseAudioServer pulse;
        if (!pulse.isRunning()) {
            state.SkipWithError(("PulseAudio: " + pulse.problem()).c_str());
            return;
        }
        DayOfUse use(app && *app ? app : LUMARO_BINARY, displayName);
        const auto failed = [&](const std::string& when) {
            std::printf("soak: %s: %s; the app's log ends:\n%s\n", when.c_str(), use.problem.c_str(),
                        use.logTail().c_str());
            state.SkipWithError((when + ": " + use.problem).c_str());
        };
        use.silentDrops = partWanted("silentdrops", false);
        use.trimBeforeReading = envNumber("LUMARO_SOAK_TRIM", 0) != 0;
        if (!use.start()) return failed("start");
        std::printf("soak: app pid %d\n", use.pid);
        std::fflush(stdout);
        if (!use.link()) return failed("first link");
        std::this_thread::sleep_for(std::chrono::seconds(3));
        use.drainLink();
        const auto fresh = mainThreadWakeups(use.pid, 10, [&] { use.heartbeat(); });
        use.drainLink();
        std::vector<double> memory;
        std::vector<double> heap;  // KiB in use after each cycle
        const auto began = Clock::now();
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            if (cycle > 1 && !keepLink && !use.link()) return failed("link of cycle " + std::to_string(cycle));
            if (display && !use.displaySession(cycle)) return failed("display of cycle " + std::to_string(cycle));
            if (audio && !use.audio()) return failed("audio of cycle " + std::to_string(cycle));
            if (transfers && !use.transfers(cycle)) return failed("transfers of cycle " + std::to_string(cycle));
            if (clipboard && !use.clipboard(cycle)) return failed("clipboard of cycle " + std::to_string(cycle));
            if (panel && !use.panelOpenings(3)) return failed("panel of cycle " + std::to_string(cycle));
            if (keepLink) {
                use.drainLink();
            } else {
                use.drop();
            }
            // The heap first, so that a trim it asks for shows in the anonymous memory.
            double freeHeld = 0;
            if (const auto kib = use.heapKiB()) {
                heap.push_back(kib->first);
                freeHeld = kib->second;
            }
            if (const auto anon = anonymousMiB(use.pid)) memory.push_back(*anon);
            std::printf("soak: cycle %d of %d, %.2f MiB anonymous, %.1f KiB heap in use, %.1f KiB free in its arenas\n",
                        cycle, cycles, memory.empty() ? 0 : memory.back(), heap.empty() ? 0 : heap.back(), freeHeld);
            std::fflush(stdout);
        }
        const double cycleSeconds = std::chrono::duration<double>(Clock::now() - began).count() / cycles;
        if (!keepLink && !use.link()) return failed("last link");
        std::this_thread::sleep_for(std::chrono::seconds(3));
        use.drainLink();
        const auto after = mainThreadWakeups(use.pid, 10, [&] { use.heartbeat(); });
        use.drainLink();
        if (const int hold = envNumber("LUMARO_SOAK_HOLD", 0); hold > 0) {
            std::printf("soak: holding the app (pid %d) for %d s\n", use.pid, hold);
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::seconds(hold));
        }
        use.stop();
        if (!fresh || !after || memory.size() < 2) {
            state.SkipWithError("the app's /proc entry could not be read");
            return;
        }
        const auto half = [](const std::vector<double>& ys, bool second) {
            const auto middle = ys.begin() + static_cast<long>(ys.size() / 2);
            return second ? std::vector<double>(middle, ys.end()) : std::vector<double>(ys.begin(), middle);
        };
        const std::vector<double> firstHalf = half(memory, false);
        const std::vector<double> secondHalf = half(memory, true);
        const double perCycle = slope(secondHalf);
        const double perCycleFirst = slope(firstHalf);
        state.counters["wakeups_fresh"] = *fresh;
        state.counters["wakeups_after"] = *after;
        state.counters["anon_mib_per_cycle"] = perCycle;
        state.counters["anon_mib_per_cycle_first_half"] = perCycleFirst;
        state.counters["cycle_seconds"] = cycleSeconds;
        if (use.heapProbed() && heap.size() == memory.size()) {
            const double heapFirst = slope(half(heap, false));
            const double heapSecond = slope(half(heap, true));
            state.counters["heap_kib_per_cycle_first_half"] = heapFirst;
            state.counters["heap_kib_per_cycle"] = heapSecond;
            std::printf(
                "soak: live heap %.1f -> %.1f KiB, %.2f KiB a cycle over the first %zu, %.2f over the last %zu "
                "(target: < 1 KiB)\n",
                heap.front(), heap.back(), heapFirst, firstHalf.size(), heapSecond, secondHalf.size());
        } else if (use.heapProbed()) {
            std::printf("soak: the app's heap probe did not answer\n");
        }
        std::printf(
            "soak: linked idle main thread %.1f wake-ups/s fresh, %.1f after %d cycles; anonymous memory %.2f -> "
            "%.2f MiB, %.3f MiB a cycle over the first %zu, %.3f over the last %zu (targets: no more wake-ups than "
            "fresh, < 0.02 MiB and under a tenth of the first half's)\n",
            *fresh, *after, cycles, memory.front(), memory.back(), perCycleFirst, firstHalf.size(), perCycle,
            secondHalf.size());
    }
}
BENCHMARK(DayOfUseCycles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
