// The mirror pipeline at 1920×1080 and 60 fps on a private Xvfb with a pattern moving at 60 Hz:
// X capture with conversion, libx264 through the frame encoder, framing, and a send to a
// loopback socket; against `ffmpeg -f x11grab … -c:v libx264` on the same screen in the same
// run. Reports CPU time per frame (ours and the baseline's), the median time from capture to
// the socket, and how much the resident memory grew over the run. LUMARO_BENCH_FRAMES sets the
// number of frames (10,000 unless told).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "display/service/DisplayWire.h"
#include "display/session/MacFrameEncoder.h"
#include "display/session/MacScreenCapturer.h"
#include "platform/Settings.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/ffmpeg/FfmpegVideoCompression.h"
#include "platform/linux/x11/X11ScreenCapture.h"
#include "support/XDrawing.h"
#include "support/XvfbServer.h"

namespace {

using lumaro::test::XDrawing;
using lumaro::test::XvfbServer;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A bar that crosses the screen, moved every 1/60 s over a still background.
class MovingPattern {
public:
    explicit MovingPattern(const std::string& display) : drawing_(XDrawing::open(display)) {
        if (!drawing_) return;
        drawing_->colourBars(lumaro::test::standardBarColours());
        thread_ = std::thread([this] { run(); });
    }
    ~MovingPattern() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return drawing_ != nullptr; }

private:
    void run() {
        const int w = drawing_->screenWidth(), h = drawing_->screenHeight();
        auto next = std::chrono::steady_clock::now();
        int x = 0;
        while (!stop_) {
            drawing_->fill({{x, 0, 16, h, {20, 20, 20}}});  // where the bar was
            x = (x + 16) % (w - 120);
            drawing_->fill({{x, h / 4, 120, h / 2, {250, 250, 250}}});
            next += std::chrono::microseconds(16'667);
            std::this_thread::sleep_until(next);
        }
    }
    std::unique_ptr<XDrawing> drawing_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The tablet's end of the loopback connection: reads and discards.
struct LoopbackSink {
    int listenFd = -1, writeFd = -1, readFd = -1;
    std::thread reader;
    std::atomic<uint64_t> received{0};
    bool open() {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd, 1) != 0 ||
            ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return false;
        }
        writeFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(writeFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        readFd = ::accept(listenFd, nullptr, nullptr);
        if (readFd < 0) return false;
        reader = std::thread([this] {
            std::vector<uint8_t> buffer(1 << 16);
            for (;;) {
                const ssize_t n = ::recv(readFd, buffer.data(), buffer.size(), 0);
                if (n <= 0) return;
                received += static_cast<uint64_t>(n);
            }
        });
        return true;
    }
    bool write(const DisplayWire::Bytes& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(writeFd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    ~LoopbackSink() {
        if (writeFd >= 0) ::shutdown(writeFd, SHUT_WR);
        if (reader.joinable()) reader.join();
        for (int fd : {listenFd, writeFd, readFd}) {
            if (fd >= 0) ::close(fd);
        }
    }
};

// CPU seconds of one `ffmpeg -benchmark` run, from its "bench: utime=…s stime=…s" line.
std::optional<double> baselineCpuSeconds(const std::string& display, int frames) {
    const std::string command = "ffmpeg -hide_banner -nostdin -benchmark -f x11grab -framerate 60 "
                                "-video_size 1920x1080 -i " + display + " -frames:v " + std::to_string(frames) +
                                " -c:v libx264 -preset ultrafast -tune zerolatency -pix_fmt yuv420p -f null - 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::optional<double> cpu;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        double user = 0, system = 0;
        if (const char* at = std::strstr(line, "bench: utime=");
            at && std::sscanf(at, "bench: utime=%lfs stime=%lfs", &user, &system) == 2) {
            cpu = user + system;
        }
    }
    ::pclose(pipe);
    return cpu;
}

void BM_MirrorPipeline1080p60(benchmark::State& state) {
    const char* env = std::getenv("LUMARO_BENCH_FRAMES");
    const int64_t target = env ? std::max<int64_t>(std::atoll(env), 600) : 10'000;
    std::string reason;
    XvfbServer::Options options;
    options.screen = "1920x1080x24";
    auto server = XvfbServer::start(options, &reason);
    if (!server) {
        state.SkipWithError(("Xvfb did not start: " + reason).c_str());
        return;
    }
    MovingPattern pattern(server->displayName());
    if (!pattern.ok()) {
        state.SkipWithError("the pattern cannot be drawn");
        return;
    }
    const auto baseline = baselineCpuSeconds(server->displayName(), 600);
    if (!baseline) {
        state.SkipWithError("ffmpeg did not report its CPU time (is ffmpeg installed?)");
        return;
    }

    auto& clock = platform::RealClock::shared();
    auto capture = platform::x11::X11ScreenCapture::open(clock, server->displayName());
    LoopbackSink sink;
    if (!capture || !sink.open()) {
        state.SkipWithError("capture or loopback socket did not open");
        return;
    }
    platform::AsioExecutor executor{2};
    auto encodeQueue = executor.makeSerialQueue("com.lumaro.display.encode", platform::Priority::userInteractive);
    auto encoder = MacFrameEncoder::make(platform::ffmpeg::FfmpegVideoCompression::shared(), clock,
                                         MacFrameEncoder::sharedInvalidationQueue(executor));
    std::mutex mutex;
    std::condition_variable done;
    std::vector<double> latenciesMs, encodeMs, waitMs;
    latenciesMs.reserve(static_cast<size_t>(target));
    encodeMs.reserve(static_cast<size_t>(target));
    waitMs.reserve(static_cast<size_t>(target));
    int64_t sent = 0;
    double rssAtWarmUp = 0, cpuAtWarmUp = 0;
    int64_t sentAtWarmUp = 0;
    double pendingCaptureTime = 0;  // of the frame inside the encoder (one at a time)
    encoder->setOnFormatDescription([&](DisplayWire::Codec codec, DisplayWire::Bytes sps, DisplayWire::Bytes pps,
                                        std::optional<DisplayWire::Bytes> vps) {
        (void)codec, (void)vps;
        DisplayWire::Bytes payload = sps;
        payload.insert(payload.end(), pps.begin(), pps.end());
        sink.write(DisplayWire::frame(DisplayWire::Channel::format, payload));
    });
    encoder->setOnEncodedFrame([&](DisplayWire::Bytes avcc, uint64_t encodedAtMs) {
        sink.write(DisplayWire::frame(DisplayWire::Channel::video,
                                      DisplayWire::videoPayload(avcc, static_cast<int64_t>(encodedAtMs))));
        const double latency = (clock.uptime() - pendingCaptureTime) * 1000;
        std::lock_guard lock(mutex);
        ++sent;
        if (sent > 60) latenciesMs.push_back(latency);
        if (sent == 600) {
            rssAtWarmUp = residentMiB();
            cpuAtWarmUp = cpuSeconds();
            sentAtWarmUp = sent;
        }
        if (sent >= target) done.notify_all();
    });
    if (!encoder->configure(1920, 1080, 60, 12'000'000, DisplayWire::Codec::h264)) {
        state.SkipWithError("libx264 did not open");
        return;
    }
    platform::MemorySettings settings;
    const auto streamSettings = MacScreenCapturer::streamSettings(1920, 1080, 60, std::nullopt, settings);
    // The newest frame waits for the encoder; one waiting at most, as in the session.
    std::mutex slotLock;
    PixelBufferPtr slot;
    double slotTime = 0;
    bool workerScheduled = false;
    std::function<void()> worker = [&] {
        for (;;) {
            PixelBufferPtr frame;
            double time = 0;
            {
                std::lock_guard lock(slotLock);
                if (!slot) {
                    workerScheduled = false;
                    return;
                }
                frame = std::move(slot);
                slot.reset();
                time = slotTime;
            }
            pendingCaptureTime = time;
            const double begin = clock.uptime();
            encoder->encode(frame, time);
            const double end = clock.uptime();
            std::lock_guard lock(mutex);
            waitMs.push_back((begin - time) * 1000);
            encodeMs.push_back((end - begin) * 1000);
        }
    };
    auto captureQueue = executor.makeSerialQueue("com.lumaro.display.capture", platform::Priority::userInteractive);
    std::string error;
    const auto display = capture->shareableContent().displays.at(0);
    std::shared_ptr<platform::ScreenStream> stream;
    for (auto _ : state) {
        const double cpuStart = cpuSeconds();
        stream = capture->startStream(display, streamSettings, captureQueue,
                                      [&](const platform::ScreenSample& sample) {
                                          if (!sample.image) return;
                                          bool schedule = false;
                                          {
                                              std::lock_guard lock(slotLock);
                                              slot = sample.image;
                                              slotTime = sample.presentationTime;
                                              schedule = !std::exchange(workerScheduled, true);
                                          }
                                          if (schedule) encodeQueue->async(worker);
                                      },
                                      &error);
        if (!stream) {
            state.SkipWithError(("stream did not start: " + error).c_str());
            return;
        }
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return sent >= target; });
        lock.unlock();
        stream->stop();
        encodeQueue->sync([] {});
        const double cpu = cpuSeconds() - cpuStart;
        state.counters["frames"] = static_cast<double>(sent);
        state.counters["cpuMsPerFrame"] = cpu * 1000 / static_cast<double>(sent);
        state.counters["baselineCpuMsPerFrame"] = *baseline * 1000 / 600;
        state.counters["cpuRatioToBaseline"] = (cpu / static_cast<double>(sent)) / (*baseline / 600);
        state.counters["cpuMsPerFrameAfterWarmUp"] =
            (cpuSeconds() - cpuAtWarmUp) * 1000 / static_cast<double>(std::max<int64_t>(1, sent - sentAtWarmUp));
        std::vector<double> sorted = latenciesMs;
        std::sort(sorted.begin(), sorted.end());
        state.counters["medianCaptureToSocketMs"] = sorted.empty() ? 0 : sorted[sorted.size() / 2];
        state.counters["p99CaptureToSocketMs"] = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        std::lock_guard samples(mutex);
        // Where the time goes: from the grab to the encoder (conversion, queues), and inside it.
        state.counters["medianGrabToEncoderMs"] = median(waitMs);
        state.counters["medianEncodeMs"] = median(encodeMs);
        state.counters["rssGrowthAfterWarmUpMiB"] = residentMiB() - rssAtWarmUp;
        state.counters["bytesSentMiB"] = static_cast<double>(sink.received.load()) / (1024.0 * 1024.0);
    }
}

BENCHMARK(BM_MirrorPipeline1080p60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
