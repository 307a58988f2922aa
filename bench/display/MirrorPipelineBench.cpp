// The streamed display at 1920×1080 and 60 Hz on a private Xvfb with a bar moving at 60 Hz, by
// the app's own path: a `MacDisplaySession` with its X capturer (damage-driven), its libx264
// encoder and its paced send over a loopback socket to a reading tablet peer; against
// `ffmpeg -f x11grab -pix_fmt yuv420p -c:v libx264 -preset ultrafast -tune zerolatency
// -threads 2` on the same screen in the same run. Prints CPU seconds per frame (ours, ffmpeg's,
// their ratio), frames a second received, the median time from the grab to the hand-over to the
// socket, resident memory over the run, the CPU of a still screen, and a sweep of the encoder's
// thread count. LUMARO_BENCH_FRAMES sets the number of streamed frames (10,000 unless told).
// The drawing thread and the reading peer are not the app: their own CPU time is left out.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>

#include "display/session/DisplayInputContext.h"
#include "display/session/MacDisplaySession.h"
#include "display/session/MacFrameEncoder.h"
#include "display/session/MacScreenCapturer.h"
#include "display/wire/DisplayControl.h"
#include "platform/DisplayReconfiguration.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/ffmpeg/FfmpegVideoCompression.h"
#include "platform/linux/ffmpeg/YuvConversion.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11ScreenCapture.h"
#include "support/DisplaySessionFakes.h"
#include "support/DisplayTestPeer.h"
#include "support/ResidentMemory.h"
#include "support/XDrawing.h"
#include "support/XvfbServer.h"

namespace {

using lumaro::test::XDrawing;
using lumaro::test::XvfbServer;

// User and system time of the whole process, all its threads together. The drawing and reading
// threads are in it and have to be subtracted; ffmpeg is a child process and is not.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads the calling thread's own clock, so it has to be called on the thread being measured. That
// is why the pattern and the tablet each publish their figure from inside their loops.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

using lumaro::test::residentMiB;

// Seconds on the steady clock, so a change of the system time cannot bend a measured span. Only
// differences between two readings mean anything.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A bar that crosses the screen, moved every 1/60 s over still colour bars; counts its own CPU.
class MovingPattern {
public:
    // The thread starts only once the display is open and the still bars are drawn. If the display
    // does not open there is no thread, `ok()` is false and `stop()` has nothing to join.
    explicit MovingPattern(const std::string& display) : drawing_(XDrawing::open(display)) {
        if (!drawing_) return;
        drawing_->colourBars(lumaro::test::standardBarColours());
        thread_ = std::thread([this] { run(); });
    }
    ~MovingPattern() { stop(); }
    // May be called twice: the benchmark calls it to get a still screen and the destructor calls
    // it again. After the first join the thread is no longer joinable. The last CPU figure stays
    // readable.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return drawing_ != nullptr; }
    double cpu() const { return cpu_.load(); }

private:
    void run() {
        const int w = drawing_->screenWidth(), h = drawing_->screenHeight();
        auto next = std::chrono::steady_clock::now();
        int x = 0;
        const double start = threadCpuSeconds();
        while (!stop_) {
            drawing_->fill({{x, 0, 16, h, {20, 20, 20}}});  // where the bar was
            // Keeps the whole 120-pixel bar on the screen. At a width of 1920, x stays below 1800:
            // 1792 is followed by 1808 % 1800 = 8.
            x = (x + 16) % (w - 120);
            drawing_->fill({{x, h / 4, 120, h / 2, {250, 250, 250}}});
            // The next tick is counted from the last planned tick, not from the present, so the
            // time spent drawing does not slow the pattern. After a late tick the sleep returns at
            // once until the schedule is caught up.
            next += std::chrono::microseconds(16'667);
            std::this_thread::sleep_until(next);
            // Published on every tick, so the benchmark can read the drawing cost while the thread
            // still runs.
            cpu_ = threadCpuSeconds() - start;
        }
    }
    std::unique_ptr<XDrawing> drawing_;
    std::atomic<bool> stop_{false};
    std::atomic<double> cpu_{0};
    std::thread thread_;
};

// ffmpeg's CPU seconds and wall seconds for `frames` frames, from "-benchmark".
struct Baseline {
    double cpu = 0;
    double wall = 0;
};
// Blocks until ffmpeg has encoded all its frames. The result is empty if the pipe cannot be opened
// or if no line with the CPU times appears, for instance because ffmpeg is not installed.
std::optional<Baseline> runBaseline(const std::string& display, int frames) {
    // ffmpeg writes its log to standard error, while the pipe carries standard output alone, hence
    // the redirection. The null output throws the encoded video away, so no disk write is counted.
    const std::string command =
        "ffmpeg -hide_banner -nostdin -benchmark -f x11grab -framerate 60 "
        "-video_size 1920x1080 -i " +
        display + " -frames:v " + std::to_string(frames) +
        " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -tune zerolatency -threads 2"
        " -f null - 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::optional<Baseline> out;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        double user = 0, system = 0, real = 0;
        // "bench: utime=6.0s stime=1.5s rtime=20.1s" gives 7.5 CPU seconds and 20.1 wall seconds.
        // Two values are enough to accept the line; without rtime the wall time stays 0, which the
        // report guards against.
        if (const char* at = std::strstr(line, "bench: utime=");
            at && std::sscanf(at, "bench: utime=%lfs stime=%lfs rtime=%lfs", &user, &system, &real) >= 2) {
            out = Baseline{user + system, real};
        }
    }
    ::pclose(pipe);
    return out;
}

// The encoder under the session, passed through, noting how long each frame took from its grab
// to the hand-over of its bytes to the connection (the output is sent inside the encode call).
class TimedCompression final : public platform::VideoCompression {
public:
    // Keeps references to the encoder and the clock, and each session it creates keeps one to this
    // object, so all three must outlive those sessions.
    TimedCompression(platform::VideoCompression& inner, const platform::Clock& clock) : inner_(inner), clock_(clock) {}
    std::unique_ptr<platform::CompressionSession> create(const platform::CompressionSettings& settings,
                                                         Output output) override {
        auto session = inner_.create(settings, std::move(output));
        // A refusal by the inner encoder is handed on as null, so the caller sees the same failure
        // as without the timing layer.
        if (!session) return nullptr;
        return std::make_unique<Session>(std::move(session), *this);
    }
    // Hands over the samples and leaves the list empty in one locked step. The benchmark uses this
    // twice: to throw away the warm-up's samples, then to collect those of the measured run.
    std::vector<double> takeLatencies() {
        std::lock_guard lock(mutex_);
        return std::exchange(latenciesMs_, {});
    }

private:
    class Session final : public platform::CompressionSession {
    public:
        Session(std::unique_ptr<platform::CompressionSession> inner, TimedCompression& owner)
            : inner_(std::move(inner)), owner_(owner) {}
        int32_t encodeFrame(const PixelBufferPtr& frame, double pts, bool key) override {
            // Encoding runs without the lock, which is held just to store the sample, so reading
            // the latencies does not wait for an encode.
            const int32_t rc = inner_->encodeFrame(frame, pts, key);
            // This relies on `pts` being the grab time in seconds on the same clock. A frame
            // grabbed at 12.000 and handed over at 12.006 counts as 6 ms, including any wait
            // between the grab and the encode.
            const double ms = (owner_.clock_.uptime() - pts) * 1000;
            std::lock_guard lock(owner_.mutex_);
            // Bounds the list, so the measurement itself cannot keep adding to the resident memory
            // being reported. At 60 frames a second the limit is reached after about 55 minutes;
            // later frames are encoded but not timed.
            if (owner_.latenciesMs_.size() < 200'000) owner_.latenciesMs_.push_back(ms);
            return rc;
        }
        void invalidate() override { inner_->invalidate(); }

    private:
        std::unique_ptr<platform::CompressionSession> inner_;
        TimedCompression& owner_;
    };
    platform::VideoCompression& inner_;
    const platform::Clock& clock_;
    std::mutex mutex_;
    std::vector<double> latenciesMs_;
};

// The tablet: asks for the stream and reads every frame, counting the video ones.
class ReadingTablet {
public:
    explicit ReadingTablet(std::unique_ptr<DisplayTestPeer> peer) : peer_(std::move(peer)) {}
    ~ReadingTablet() { stop(); }
    // Sends the hello before the request for 1920×1080 at 60. If there is no peer or a send fails,
    // it returns false without starting the reader.
    bool begin() {
        if (!peer_ || !peer_->send(DisplayControl::hello(false)) ||
            !peer_->send(DisplayControl::start(1920, 1080, 60))) {
            return false;
        }
        thread_ = std::thread([this] {
            const double start = threadCpuSeconds();
            while (!stop_) {
                // The half-second limit lets the loop look at `stop_` even when a still screen
                // sends little. Frames of other channels are read too but not counted, so they do
                // not block the socket.
                auto frame = peer_->receive(0.5);
                if (frame && frame->channel == DisplayWire::Channel::video) videoFrames_ += 1;
                cpu_ = threadCpuSeconds() - start;
            }
        });
        return true;
    }
    // Ends the reading but leaves the connection open; that closes with the peer object. The
    // destructor joins here first, because the thread uses `peer_`.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int64_t videoFrames() const { return videoFrames_.load(); }
    double cpu() const { return cpu_.load(); }

private:
    std::unique_ptr<DisplayTestPeer> peer_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> videoFrames_{0};
    std::atomic<double> cpu_{0};
    std::thread thread_;
};

// Works on its own copy, so the caller's order is kept. With an even count it takes the upper of
// the two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The last column is optional; a null pointer becomes an empty string, since printing null with %s
// is undefined.
void report(const char* name, double value, const char* unit, const char* ratioText = nullptr) {
    std::printf("  %-44s %12.3f %-8s %s\n", name, value, unit, ratioText ? ratioText : "");
}

// The encoder alone on 1080p frames of a moving bar, for each thread count: CPU and wall time
// per frame. Says why the app's count is what it is.
void sweepEncoderThreads() {
    std::printf("encoder thread sweep (libx264 1080p, 600 frames, NV12 in place):\n");
    auto& clock = platform::RealClock::shared();
    std::vector<uint8_t> bgrx(1920 * 1080 * 4, 0);
    for (const int threads : {1, 2, 3, 4}) {
        platform::ffmpeg::FfmpegVideoCompression compression(threads);
        // Declared before the session, whose output callback adds to it by reference, so it
        // outlives the session.
        int64_t bytes = 0;
        auto session =
            compression.create(MacFrameEncoder::settingsFor(1920, 1080, 60, 12'000'000, DisplayWire::Codec::h264),
                               [&](const platform::CompressedSample& s) {
                                   if (s.data) bytes += static_cast<int64_t>(s.data->size());
                               });
        if (!session) return;
        std::fflush(stdout);
        auto pool = platform::PixelBufferPool::make(1920, 1080, platform::PixelBuffer::Format::yuv420FullRange, 4);
        double cpu = 0, wallMax = 0, wall = 0;
        for (int i = 0; i < 600; ++i) {
            // x stays below 1800, so the 120-pixel bar written from it ends inside the 1920-pixel
            // row and does not spill into the next.
            const int x = (i * 16) % 1800;
            std::fill(bgrx.begin(), bgrx.end(), 40);
            for (int y = 270; y < 810; ++y) std::memset(&bgrx[static_cast<size_t>(y * 1920 + x) * 4], 250, 120 * 4);
            auto frame = pool->take();
            // In NV12 the second plane holds the two chroma values side by side at half the width,
            // so its rows are 1920 bytes long, like those of the first.
            platform::ffmpeg::bgrxToNv12(bgrx.data(), 1920 * 4, 1920, 1080, frame->planes[0].data(), 1920,
                                         frame->planes[1].data(), 1920, true);
            // The clocks start after the picture is drawn and converted, so only the encode call
            // is measured. CPU time is the whole process's, which brings in the encoder's worker
            // threads; it can therefore exceed the wall time.
            const double c0 = cpuSeconds(), w0 = now();
            session->encodeFrame(frame, clock.uptime(), i == 0);
            const double dw = now() - w0;
            cpu += cpuSeconds() - c0;
            wall += dw;
            wallMax = std::max(wallMax, dw);
        }
        session->invalidate();
        std::printf("  threads %d: %.3f ms CPU/frame, %.3f ms wall/frame (max %.1f), %.1f KiB/frame\n", threads,
                    cpu * 1000 / 600, wall * 1000 / 600, wallMax * 1000, static_cast<double>(bytes) / 600 / 1024);
    }
}

void BM_StreamedDisplay1080p60(benchmark::State& state) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the figures show as they are measured
    const char* env = std::getenv("LUMARO_BENCH_FRAMES");
    // At least 600 frames are measured: "100" or text that is not a number, which reads as 0,
    // gives 600. Without the variable it is 10,000.
    const int64_t target = env ? std::max<int64_t>(std::atoll(env), 600) : 10'000;
    std::string reason;
    XvfbServer::Options options;
    options.screen = "1920x1080x24";
    auto server = XvfbServer::start(options, &reason);
    if (!server) {
        state.SkipWithError(("Xvfb did not start: " + reason).c_str());
        return;
    }
    const auto name = server->displayName();
    // The bar moves from here on, so ffmpeg and the app's session both capture a changing screen.
    auto pattern = std::make_unique<MovingPattern>(name);
    if (!pattern->ok()) {
        state.SkipWithError("the pattern cannot be drawn");
        return;
    }
    const int baselineFrames = 1200;
    // Runs to its end before the session is created, so the two encoders do not compete for the
    // processor. 1,200 frames at 60 a second take about 20 seconds.
    const auto baseline = runBaseline(name, baselineFrames);
    if (!baseline) {
        state.SkipWithError("ffmpeg did not report its CPU time (is ffmpeg installed?)");
        return;
    }

    auto& clock = platform::RealClock::shared();
    auto capture = platform::x11::X11ScreenCapture::open(clock, name);
    auto displays = platform::x11::X11Displays::open(clock, name);
    if (!capture || !displays) {
        state.SkipWithError("the X capture did not open");
        return;
    }
    // This hook belongs to the class, not to one session, so it is taken out again at the end of
    // the run.
    MacScreenCapturer::setPermissionBackend(std::make_shared<platform::x11::X11ScreenCapturePermission>(name));
    DisplayInputContext::setMainDisplayLookup([] { return 1u; });
    platform::AsioExecutor executor{3};
    platform::AsioNetworkStack stack;
    platform::MemorySettings settings;
    DisplayCaptureMode::set(settings, DisplayCaptureMode::mirror);
    DisplayQuality::set(settings, DisplayQuality::best);
    platform::NotificationCenter notifications{executor.mainQueue()};
    platform::NoDisplayReconfiguration noReconfiguration;
    platform::DisplayReconfigurationRegistry registry{noReconfiguration, notifications};
    SessionCallLog calls;
    // The app's shared encoder does the work; this layer adds the grab-to-send timing and must be
    // the one given to `makeEncoder`.
    TimedCompression compression(platform::ffmpeg::FfmpegVideoCompression::shared(), clock);

    // The environment mostly holds plain pointers to the locals above. `session` is declared after
    // them, so it is released before they are destroyed; keep that order when moving these lines.
    MacDisplaySession::Environment environment;
    environment.clock = &clock;
    environment.executor = &executor;
    environment.settings = &settings;
    environment.notifications = &notifications;
    environment.displays = displays.get();
    environment.reconfiguration = &registry;
    environment.permission = std::make_shared<MirrorCapturePermission>();
    auto invalidation = MacFrameEncoder::sharedInvalidationQueue(executor);
    environment.makeEncoder = [&, invalidation] { return MacFrameEncoder::make(compression, clock, invalidation); };
    environment.makeCapturer = [&] { return MacScreenCapturer::make({capture.get(), &executor, &clock, &settings}); };
    environment.sendToPrimaryOnly = [](const LumaroMessage&) {};
    environment.sendToSecondary = [](const LumaroMessage&) {};

    std::error_code error;
    // Port 0 lets the system pick a free port, so the number is known only once the listener
    // reports its state. The wait below is for that.
    auto listener = stack.makeTcpListener({}, 0, &error);
    auto listenQueue = executor.makeSerialQueue("com.lumaro.bench.display.listen");
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<uint16_t> port;
    std::shared_ptr<MacDisplaySession> session;
    listener->setStateHandler([&](platform::ListenerState, std::error_code) {
        std::lock_guard lock(mutex);
        port = listener->port();
        changed.notify_all();
    });
    listener->setNewConnectionHandler([&](platform::StreamConnectionPtr connection) {
        auto made = MacDisplaySession::make(std::move(connection), std::make_shared<RecordingVirtualDisplay>(calls),
                                            false, environment);
        // The session is started before the lock is taken, which covers just the store into
        // `session`. That shared pointer keeps the session alive after the handler returns.
        made->start();
        std::lock_guard lock(mutex);
        session = made;
        changed.notify_all();
    });
    listener->start(*listenQueue);
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return port.has_value(); });
    }
    if (!port) {
        state.SkipWithError("the loopback listener did not open");
        return;
    }

    for (auto _ : state) {
        const double cpu0 = cpuSeconds(), pattern0 = pattern->cpu();
        ReadingTablet tablet(DisplayTestPeer::connect(*port));
        if (!tablet.begin()) {
            state.SkipWithError("the tablet did not connect");
            return;
        }
        // Warm-up: the first 600 frames, then the measured run.
        const double warmUpEnds = now() + 60;
        // 600 frames take 10 seconds at full rate; the one-minute limit still accepts an average
        // of 10 a second.
        while (tablet.videoFrames() < 600 && now() < warmUpEnds)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (tablet.videoFrames() < 600) {
            state.SkipWithError("the stream did not deliver 600 frames within a minute");
            break;
        }
        compression.takeLatencies();
        // All the starting values are read together, right after the warm-up, so the later
        // subtractions cover nearly the same span for the process, the drawing and the tablet.
        const double rss0 = residentMiB(), cpuWarm = cpuSeconds(), wall0 = now();
        const double patternWarm = pattern->cpu(), tabletWarm = tablet.cpu();
        const int64_t frames0 = tablet.videoFrames();
        double rssMax = rss0;
        // Polling every 200 ms can overshoot the target by about a dozen frames, so the rates
        // below use the frames and the time actually measured.
        while (tablet.videoFrames() - frames0 < target) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            rssMax = std::max(rssMax, residentMiB());
            // Gives up when the average falls below 20 frames a second: 10,000 frames get 500
            // seconds, against about 167 at full rate. The figures are then worked out from the
            // frames received so far.
            if (now() - wall0 > static_cast<double>(target) / 20) break;  // far too slow: stop
        }
        const double wall = now() - wall0;
        const int64_t frames = tablet.videoFrames() - frames0;
        const double rss1 = residentMiB();
        // If the process used 100 s, the drawing 4 s and the tablet 6 s, then 90 s are ours, or 9
        // ms a frame over 10,000 frames. This thread's own polling stays in the figure.
        const double ours = (cpuSeconds() - cpuWarm) - (pattern->cpu() - patternWarm) - (tablet.cpu() - tabletWarm);
        const auto latencies = compression.takeLatencies();

        // The still screen: the drawing stops, the stream stays up for 10 s.
        pattern->stop();
        // One second lets the last moving frames pass through the encoder and the socket, so they
        // are not counted as frames of the still screen.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int64_t stillFrames0 = tablet.videoFrames();
        const double stillCpu0 = cpuSeconds(), stillTablet0 = tablet.cpu(), stillWall0 = now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double stillWall = now() - stillWall0;
        // The drawing thread has ended by now, so only the tablet's share has to come off.
        const double still = (cpuSeconds() - stillCpu0) - (tablet.cpu() - stillTablet0);
        const int64_t stillFrames = tablet.videoFrames() - stillFrames0;
        tablet.stop();
        (void)cpu0, (void)pattern0;

        // With no frames received, the divisor is 1 instead of 0.
        const double oursPerFrame = ours / static_cast<double>(std::max<int64_t>(frames, 1));
        const double ffmpegPerFrame = baseline->cpu / baselineFrames;
        const double fps = static_cast<double>(frames) / wall;
        const double ratio = oursPerFrame / ffmpegPerFrame;
        const double latency = median(latencies);
        // A share of one core: 0.3 CPU seconds over 10 seconds is 0.03, printed as 3%.
        const double stillShare = still / stillWall;
        char text[96];
        std::printf("streamed display 1920x1080 at 60 Hz, %lld frames measured after 600 of warm-up\n",
                    static_cast<long long>(frames));
        std::printf("  encoder threads %d, converter %s\n", platform::ffmpeg::FfmpegVideoCompression::defaultThreads,
                    platform::ffmpeg::bgrxToNv12IsVectorised() ? "AVX2" : "plain");
        report("ffmpeg x11grab+libx264 CPU per frame", ffmpegPerFrame * 1000, "ms");
        report("ffmpeg frames per second", baselineFrames / std::max(baseline->wall, 1e-9), "fps");
        std::snprintf(text, sizeof text, "ratio %.2fx ffmpeg (target <= 0.70x)", ratio);
        report("Lumaro CPU per frame", oursPerFrame * 1000, "ms", text);
        std::snprintf(text, sizeof text, "%.2f of the 58 target", fps / 58);
        report("frames a second received", fps, "fps", text);
        // The 99th percentile is taken from a sorted copy, as `latencies` is const. With 10,000
        // samples it is the one at index 9,900; the index stays below the size for any list that
        // is not empty.
        std::snprintf(text, sizeof text, "%.2f of the 10 ms target (p99 %.1f ms)", latency / 10, [&] {
            auto v = latencies;
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() * 99 / 100];
        }());
        report("capture-to-socket median", latency, "ms", text);
        std::snprintf(text, sizeof text, "start %.1f MiB, end %.1f MiB, peak %.1f MiB", rss0, rss1, rssMax);
        report("resident memory growth over the run", rss1 - rss0, "MiB", text);
        std::snprintf(text, sizeof text, "%.2f of the 3%% target, %lld keep-alive frames sent", stillShare * 100 / 3,
                      static_cast<long long>(stillFrames));
        report("still screen, share of one core over 10 s", stillShare * 100, "%", text);
        state.counters["cpuMsPerFrame"] = oursPerFrame * 1000;
        state.counters["ffmpegCpuMsPerFrame"] = ffmpegPerFrame * 1000;
        state.counters["cpuRatioToFfmpeg"] = ratio;
        state.counters["fpsReceived"] = fps;
        state.counters["medianCaptureToSocketMs"] = latency;
        state.counters["rssGrowthMiB"] = rss1 - rss0;
        state.counters["stillCorePercent"] = stillShare * 100;
    }
    // No session exists if no connection reached the handler. Stopping it here also ends its
    // capture and encoding before the sweep measures the process's CPU time.
    if (session) session->stop("测试结束");
    listener->cancel();
    MacScreenCapturer::setPermissionBackend(nullptr);
    // Comes last because it reads the CPU time of the whole process: the drawing, the tablet and
    // the session have been stopped by then. It lies outside the timed loop.
    sweepEncoderThreads();
}

// One iteration is a whole run of minutes, with its own warm-up and averages, so the results are
// in the counters and the printed lines rather than in the time per iteration.
BENCHMARK(BM_StreamedDisplay1080p60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
