// The forwarder on the real backends: a private PulseAudio, loopback TCP or the usbmux stand-in,
// and the tablet's end of the audio channel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/MacAudioForwarder.h"
#include "audio/MacMicMonitor.h"
#include "net/usb/FakeUsbmuxDaemon.h"
#include "net/usb/MacAudioUsbmuxDialer.h"
#include "net/usb/UsbmuxSocketClient.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "platform/linux/pulse/PulseSystemAudio.h"
#include "platform/sim/SimInterfaceLister.h"
#include "platform/sim/SimWifiInterfaces.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/AudioTestPeer.h"
#include "support/Eventually.h"
#include "support/PulseAudioServer.h"
#include "support/RequireServer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"

namespace {

using platform::pulse::PulseSystemAudio;

// A child started by the test and stopped by its pid.
struct Child {
    // A value of -1 means there is no child to signal or wait for.
    pid_t pid = -1;
    Child(const std::vector<std::string>& argv, const std::string& outputFile = {}) {
        pid = ::fork();
        if (pid == 0) {
            // With no output file given, the child writes to the test's own output; otherwise
            // stderr goes to a second file ending in ".err".
            if (!outputFile.empty()) {
                int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd >= 0) ::dup2(fd, 1);
                int err = ::open((outputFile + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (err >= 0) ::dup2(err, 2);
            }
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            // execvp finds the end of the arguments by this null pointer. It returns only if the
            // program could not be started, and _exit then ends the child without running the exit
            // handlers it inherited from the test.
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(); }
    void stop() {
        // This makes a second stop harmless, which matters because the destructor calls stop()
        // even after a test has done so.
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        // Waiting reaps the child, so no zombie is left and the program has really ended when
        // stop() returns. Clearing the pid afterwards keeps a later call from signalling a number
        // the system may have reused.
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
};

// `seconds` of a 1 kHz sine at half scale, raw stereo 16-bit at `rate`.
std::string writeSine(const std::string& path, uint32_t rate, double seconds) {
    // The stream is closed when the function returns, so the whole file is on disk before a player
    // opens it.
    std::ofstream out(path, std::ios::binary);
    const auto frames = static_cast<size_t>(rate * seconds);
    for (size_t i = 0; i < frames; ++i) {
        // Both channels carry the same sample. At 48000 Hz one period of the tone is 48 frames,
        // and 1.5 s are 72000 frames or 288000 bytes.
        const auto s = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / rate));
        const uint8_t b[4] = {static_cast<uint8_t>(s), static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8),
                              static_cast<uint8_t>(s), static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8)};
        out.write(reinterpret_cast<const char*>(b), 4);
    }
    return path;
}

// The frequency of the strongest DFT bin over the last `n` samples, and the bin width.
std::pair<double, double> dominantFrequency(const std::vector<int16_t>& samples, size_t n, double rate) {
    // `samples` must hold at least n values, otherwise the unsigned subtraction wraps round. The
    // callers wait for more than that before they get here.
    const size_t start = samples.size() - n;
    std::vector<std::complex<double>> twiddle(n);
    // The factors repeat with period n, so one table of n values serves every bin through the
    // index (k * i) % n and no sine is computed in the inner loop.
    for (size_t i = 0; i < n; ++i) twiddle[i] = std::polar(1.0, -2 * M_PI * double(i) / double(n));
    double best = 0;
    size_t bestBin = 0;
    // Bin 0 is the constant offset and is left out. For real samples the bins above n / 2 mirror
    // those below, so half the range is enough.
    for (size_t k = 1; k < n / 2; ++k) {
        std::complex<double> sum = 0;
        for (size_t i = 0; i < n; ++i) sum += static_cast<double>(samples[start + i]) * twiddle[(k * i) % n];
        if (std::abs(sum) > best) {
            best = std::abs(sum);
            bestBin = k;
        }
    }
    // The result can be off by up to half a bin. At 44100 Hz and n = 4096 a bin is about 10.8 Hz
    // wide, and a 1000 Hz tone lands on bin 93, read as about 1001.3 Hz. Callers therefore allow
    // one bin of error.
    return {static_cast<double>(bestBin) * rate / static_cast<double>(n), rate / static_cast<double>(n)};
}

// Records a sink's monitor through the shared PulseAudio connection and keeps the peak.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const std::string& source) {
        platform::pulse::PulseConnection::Error error;
        conn_ = platform::pulse::PulseConnection::connect("Lumaro test", &error);
        // Without a connection the recorder stays empty and its byte count stays 0, which is what
        // the tests wait on.
        if (!conn_) return;
        // PulseAudio's own thread runs the callbacks, so the stream is created and set up while
        // the connection is locked.
        platform::pulse::PulseConnection::Lock lock(*conn_);
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 2};
        stream_ = platform::pulse::PulseStream(pa_stream_new(conn_->context(), "monitor", &spec, nullptr));
        // The callbacks are installed before the stream is connected, so no state change or first
        // block can slip past them.
        pa_stream_set_read_callback(stream_.get(), &MonitorRecorder::onRead, this);
        pa_stream_set_state_callback(
            stream_.get(), [](pa_stream*, void* c) { static_cast<platform::pulse::PulseConnection*>(c)->signal(); },
            conn_.get());
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // Small fragments make the data arrive soon: 1024 bytes are 256 stereo frames, about 6 ms
        // at 44100 Hz.
        attr.fragsize = 1024;
        pa_stream_connect_record(stream_.get(), source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY);
        // The state callback's signal wakes the wait, and the state is then read again. The second
        // condition ends the loop when the stream fails, so a wrong source name does not hang the
        // test.
        while (pa_stream_get_state(stream_.get()) != PA_STREAM_READY &&
               PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) {
            conn_->wait();
        }
    }
    ~MonitorRecorder() {
        if (!conn_) return;
        platform::pulse::PulseConnection::Lock lock(*conn_);
        // The stream goes first and under the lock, so onRead cannot be running on a recorder
        // whose buffers are about to be destroyed.
        stream_.reset();
    }
    size_t bytes() const { return bytes_.load(); }
    int peak() const { return peak_.load(); }
    // The left channel of everything recorded so far.
    std::vector<int16_t> left() const {
        std::lock_guard lock(samplesLock_);
        return left_;
    }

private:
    // This runs on PulseAudio's thread while the test reads the results, hence the atomics for the
    // totals and the mutex for the sample list.
    static void onRead(pa_stream* s, size_t, void* raw) {
        auto* self = static_cast<MonitorRecorder*>(raw);
        const void* data = nullptr;
        size_t n = 0;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &n) == 0 && n > 0) {
            // A null pointer with a size is a hole in the recording. It has no samples, but it
            // still has to be dropped and counted, or the loop would see it again.
            if (data) {
                const auto* p = static_cast<const int16_t*>(data);
                for (size_t i = 0; i < n / 2; ++i) {
                    // Converting to int before abs keeps -32768 in range. The separate load and
                    // store are enough because this callback is the one place that writes the
                    // peak.
                    self->peak_ = std::max(self->peak_.load(), std::abs(static_cast<int>(p[i])));
                }
                std::lock_guard lock(self->samplesLock_);
                // The samples are interleaved, so a step of two picks the left channel; the bound
                // leaves out an incomplete last frame.
                for (size_t i = 0; i + 1 < n / 2; i += 2) self->left_.push_back(p[i]);
            }
            self->bytes_ += n;
            pa_stream_drop(s);
        }
    }
    std::unique_ptr<platform::pulse::PulseConnection> conn_;
    platform::pulse::PulseStream stream_;
    std::atomic<size_t> bytes_{0};
    std::atomic<int> peak_{0};
    mutable std::mutex samplesLock_;
    std::vector<int16_t> left_;
};

// The forwarder's timers run on virtual time while the sound server and the sockets run in real
// time. eventually() joins the two by draining the executor between real waits; timers that lie
// ahead need an explicit executor.advance(). Whatever a test swaps in, such as `dialer` or
// `micMonitor`, has to be in place before makeForwarder() passes it on.
class SystemAudioLoopbackTest : public ::testing::Test {
protected:
    PulseAudioServer server;
    TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    TestGestureLog gestureLog{home.path(), clock, executor};
    platform::AsioNetworkStack network;
    platform::SimInterfaceLister interfaces;
    platform::SimWifiInterfaces wifi;
    platform::MemorySettings settings;
    PulseSystemAudio audio;
    std::mutex sentLock;
    std::vector<LumaroMessage> toPeer;
    bool usbPresent = false;
    // This dialer does nothing, which suits the network tests; the USB test replaces it with a
    // real one.
    MacAudioForwarder::Dialer dialer{[] {}, [] {}, [](auto) {}};
    std::shared_ptr<MacAudioForwarder> forwarder;

    void makeForwarder() {
        // Loopback is presented as an ordinary interface, so the peer can reach the forwarder at
        // 127.0.0.1.
        interfaces.list = {{"eth0", "127.0.0.1", true, true, true, false}};
        forwarder = MacAudioForwarder::make({
            .clock = clock,
            .queue = executor.makeSerialQueue(MacAudioForwarder::queueLabel),
            .network = network,
            .interfaces = interfaces,
            .wifi = wifi,
            .settings = settings,
            .systemAudio = audio,
            .dialer = dialer,
            .sendToPeer =
                [this](const LumaroMessage& m) {
                    // The lock pairs with the one in announcedPort(), which reads the same list.
                    std::lock_guard lock(sentLock);
                    toPeer.push_back(m);
                },
            .trustedPeerAddresses = [] { return std::vector<std::string>{"127.0.0.1"}; },
            .isUSBPresent = [this] { return usbPresent; },
            .startPresenceMonitor = [] {},
            .displayTransportIsWifi = [] { return false; },
            .volume = [] { return std::optional<VolumeState>{}; },
            .micMonitor = micMonitor,
        });
    }
    std::shared_ptr<MacMicMonitorSeam> micMonitor;

    // Runs the forwarder's queue while polling `done`, which may wait on the real server or peer.
    bool eventually(const std::function<bool()>& done, double seconds = 5.0) {
        // The deadline is in real time, because the virtual clock stands still while the loop
        // waits.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            executor.runUntilIdle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One last drain and check after the deadline keeps a result that came in during the final
        // sleep from being missed.
        executor.runUntilIdle();
        return done();
    }

    uint16_t announcedPort() {
        std::lock_guard lock(sentLock);
        // The search runs from the newest message back, since a channel can be announced more than
        // once. A result of 0 means no announcement yet.
        for (auto it = toPeer.rbegin(); it != toPeer.rend(); ++it) {
            if (auto* a = it->as<ChannelAnnouncement>()) return a->port;
        }
        return 0;
    }

    // Capture runs for `peer`: the format arrived; then the tone plays to the default sink and
    // arrives as PCM whose dominant frequency is 1 kHz, while the old sink hears nothing.
    void expectToneForwarded(AudioTestPeer& peer) {
        // Capture is armed by a virtual timer, so polling alone would not start it.
        executor.advance(MacAudioForwarder::armDelay);
        ASSERT_TRUE(eventually([&] { return !peer.frames().empty(); }, 10));
        // The format has to be the first frame: without the rate and channel count the tablet
        // could not interpret the samples that follow.
        const auto first = peer.frames().front();
        ASSERT_EQ(first.first, AudioWire::Frame::format);
        const auto format = AudioWire::parseFormatPayload(first.second);
        ASSERT_TRUE(format);
        EXPECT_EQ(format->channels, 2);
        EXPECT_EQ(format->bitsPerSample, 16);
        EXPECT_TRUE(server.defaultSink().starts_with("com.lumaro.audio.")) << server.defaultSink();

        // The tone is written at the rate the forwarder announced, so the file, the player and the
        // analysis below agree on one rate.
        const std::string sine = writeSine(home / "sine.raw", format->sampleRate, 1.5);
        {
            // "null" is the sink that was the default before the tap took over, so its monitor
            // stands for what the speakers would play.
            MonitorRecorder oldSink("null.monitor");
            Child player({"pacat", "--playback", "--raw", "--format=s16le", "--channels=2",
                          "--rate=" + std::to_string(format->sampleRate), sine});
            ASSERT_TRUE(eventually([&] { return peer.leftChannel().size() > 16384; }, 15));
            // The recorder must be shown to deliver data first; a stream that had not started
            // would have a peak of 0 and pass the quietness check for no reason.
            EXPECT_TRUE(eventually([&] { return oldSink.bytes() > 4096; }, 5)) << "the old sink's monitor runs";
            EXPECT_LT(oldSink.peak(), 64) << "the speakers stay quiet while the tap runs";
        }
        const auto [freq, bin] = dominantFrequency(peer.leftChannel(), 4096, format->sampleRate);
        EXPECT_NEAR(freq, 1000.0, bin);
    }

    void expectSpeakersBack() {
        forwarder->setEnabled(false);
        // The default sink is polled because the teardown runs on the forwarder's queue, which
        // eventually() drains.
        ASSERT_TRUE(eventually([&] { return server.defaultSink() == "null"; }, 10));
        for (const auto& sink : server.sinks()) EXPECT_FALSE(sink.starts_with("com.lumaro.audio.")) << sink;
        const std::string sine = writeSine(home / "sine2.raw", 44100, 1.0);
        MonitorRecorder oldSink("null.monitor");
        // The tone is short: it plays only once the monitor is seen to run.
        ASSERT_TRUE(eventually([&] { return oldSink.bytes() > 0; }, 10)) << "the old sink's monitor runs";
        Child player({"pacat", "--playback", "--raw", "--format=s16le", "--channels=2", "--rate=44100", sine});
        // The tone peaks at 16000, so 4000 leaves room for a lower volume yet is far above the 64
        // allowed while the tap ran.
        EXPECT_TRUE(eventually([&] { return oldSink.peak() > 4000; }, 10))
            << "the old sink has the tone after stop; its monitor read " << oldSink.bytes() << " bytes, peak "
            << oldSink.peak() << "; default sink " << server.defaultSink() << "; streams:\n"
            << server.tool({"pactl", "list", "short", "sink-inputs"});
    }
};

TEST_F(SystemAudioLoopbackTest, theMutedTapMovesTheDefaultSinkAndPutsItBack) {
    LUMARO_REQUIRE_SERVER(server.isRunning(), "private PulseAudio: " + server.problem());
    // A sink left by a crashed run, still the default.
    server.tool({"pactl", "load-module", "module-null-sink", "sink_name=com.lumaro.audio.DEAD"});
    // As the default, the leftover sink is what a careless start would remember as the one to
    // restore. The checks below want it removed and "null" restored instead.
    server.tool({"pactl", "set-default-sink", "com.lumaro.audio.DEAD"});
    auto capture = audio.makeCapture(platform::SystemAudioMode::mutedTap);
    std::atomic<int> buffers{0};
    auto failure = capture->start([&](const platform::SystemAudioBuffer*, size_t) { ++buffers; }, [](auto&) {});
    ASSERT_FALSE(failure) << failure->detail;
    const auto sinks = server.sinks();
    EXPECT_EQ(std::count(sinks.begin(), sinks.end(), "com.lumaro.audio.DEAD"), 0);
    EXPECT_TRUE(server.defaultSink().starts_with("com.lumaro.audio.")) << server.defaultSink();
    const auto report = capture->stop();
    EXPECT_EQ(report.restoredDefault, std::optional<std::string>("null"));
    EXPECT_EQ(server.defaultSink(), "null");
    for (const auto& sink : server.sinks()) EXPECT_FALSE(sink.starts_with("com.lumaro.audio.")) << sink;
}

TEST_F(SystemAudioLoopbackTest, withoutAServerTheStartSaysSo) {
    LUMARO_REQUIRE_SERVER(server.isRunning(), "private PulseAudio: " + server.problem());
    ::setenv("PULSE_SERVER", "unix:/nonexistent/lumaro-no-server", 1);
    auto failure = audio.makeCapture(platform::SystemAudioMode::mutedTap)->start([](auto, auto) {}, [](auto&) {});
    ::setenv("PULSE_SERVER", server.serverAddress().c_str(), 1);
    // PULSE_SERVER is set back before the first ASSERT, because a failing ASSERT returns at once
    // and would leave the variable pointing at the missing socket.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->reason, platform::SystemAudioFailure::Reason::noServer);
    EXPECT_EQ(MacSystemAudioTap::failureText(*failure).find("创建进程 tap 失败（"), 0u);
    EXPECT_NE(MacSystemAudioTap::failureText(*failure).find("；系统音频服务没在跑"), std::string::npos);
}

// The backend's own answer to whether the sound server is missing: only where none answers.
TEST_F(SystemAudioLoopbackTest, theServerIsMissingOnlyWhereNoneAnswers) {
    LUMARO_REQUIRE_SERVER(server.isRunning(), "private PulseAudio: " + server.problem());
    EXPECT_FALSE(audio.serverMissing());
    ::setenv("PULSE_SERVER", "unix:/nonexistent/lumaro-no-server", 1);
    // The answer is kept in a variable so that the environment is restored before it is judged.
    const bool missing = audio.serverMissing();
    ::setenv("PULSE_SERVER", server.serverAddress().c_str(), 1);
    EXPECT_TRUE(missing);
}

TEST_F(SystemAudioLoopbackTest, aToneReachesTheTabletOverTheNetwork) {
    LUMARO_REQUIRE_SERVER(server.isRunning(), "private PulseAudio: " + server.problem());
    makeForwarder();
    forwarder->setEnabled(true);
    // The port is not known beforehand; the peer learns it from the announcement, as a tablet
    // would.
    ASSERT_TRUE(eventually([&] { return announcedPort() != 0; }));
    AudioTestPeer peer;
    ASSERT_TRUE(peer.connect("127.0.0.1", announcedPort()));
    ASSERT_TRUE(eventually([&] { return forwarder->isConnectionReadyForTesting(); }));
    expectToneForwarded(peer);
    expectSpeakersBack();
}

// At the real listener, while the forwarder's queue is busy: a crowd from one address, or from an
// address each, leaves the listener's few places waiting and is closed at once beyond them.
TEST_F(SystemAudioLoopbackTest, socketsWaitingForTheQueueAreBoundedInAllAndPerAddress) {
    makeForwarder();
    forwarder->setEnabled(true);
    ASSERT_TRUE(eventually([&] { return announcedPort() != 0; }));
    struct Row {
        const char* what;
        bool oneAddress;
        size_t waiting;
    };
    // A single source address runs into the per-address bound, and ten different ones into the
    // overall bound. The limits come from the forwarder, so the test follows if they change, as
    // long as both stay below the ten dials.
    const Row rows[] = {{"one address", true, MacAudioForwarder::listenerBounds.pendingPerHost},
                        {"an address each", false, MacAudioForwarder::listenerBounds.pending}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::unique_ptr<AudioTestPeer>> dials;
        for (int i = 0; i < 10; ++i) {
            dials.push_back(std::make_unique<AudioTestPeer>());
            const std::string from = row.oneAddress ? "127.0.0.3" : "127.0.1." + std::to_string(1 + i);
            ASSERT_TRUE(dials.back()->connect("127.0.0.1", announcedPort(), from)) << i;
        }
        const auto closed = [&] {
            return static_cast<size_t>(
                std::count_if(dials.begin(), dials.end(), [](const auto& d) { return d->closedByMac(); }));
        };
        // Nothing runs the forwarder's queue meanwhile: what is closed now was closed at once.
        EXPECT_TRUE(lumaro::test::eventually([&] { return closed() >= dials.size() - row.waiting; }, 5.0));
        // The wait accepts any count from the expected one upwards; this line makes sure that no
        // socket within the bound was closed early.
        EXPECT_EQ(closed(), dials.size() - row.waiting);
        EXPECT_TRUE(eventually([&] { return closed() == dials.size(); })) << "the trust check closed the rest";
    }
    forwarder->setEnabled(false);
    executor.runUntilIdle();
}

TEST_F(SystemAudioLoopbackTest, aToneReachesTheTabletOverUsb) {
    LUMARO_REQUIRE_SERVER(server.isRunning(), "private PulseAudio: " + server.problem());
    FakeUsbmuxDaemon daemon;
    daemon.setDevices({{7, "UDID-7"}});
    AudioTestPeer peer;
    daemon.routePort(MacAudioForwarder::usbPort, peer.listen());
    platform::MemorySettings usbSettings;
    usbSettings.setString(UsbmuxSocketClient::kSocketPathKey, daemon.path());
    auto usbDialer = MacAudioUsbmuxDialer::create({clock, executor, std::make_shared<UsbmuxSocketClient>(usbSettings)});
    // The three functions hold the dialer by shared pointer, so it lives as long as they do.
    dialer = {[usbDialer] { usbDialer->start(); }, [usbDialer] { usbDialer->stop(); },
              [usbDialer](auto h) { usbDialer->setOnAudio(std::move(h)); }};
    usbPresent = true;
    makeForwarder();
    forwarder->setEnabled(true);
    ASSERT_TRUE(eventually([&] { return forwarder->isConnectionReadyForTesting(); }, 10));
    expectToneForwarded(peer);
    expectSpeakersBack();
}

// The tablet's microphone through the forwarder and the real playback: a 440 Hz tone sent as
// 20 ms mono packets at the pace the tablet records them plays on the sink that `source`
// monitors, and the dominant frequency recorded there is 440 Hz.
class MicrophoneLoopbackTest : public SystemAudioLoopbackTest {
protected:
    void expectToneOn(const std::string& source) {
        // The monitor plays on the real backend but works on the main queue of the virtual
        // executor, so its work runs while eventually() polls.
        micMonitor = MacMicMonitor::make({executor.mainQueue(), audio});
        makeForwarder();
        forwarder->setMicWanted(true);
        ASSERT_TRUE(eventually([&] { return announcedPort() != 0; }));
        AudioTestPeer peer;
        ASSERT_TRUE(peer.connect("127.0.0.1", announcedPort()));
        ASSERT_TRUE(eventually([&] { return forwarder->isConnectionReadyForTesting(); }));
        // The recorder is running before the first packet is sent, so the start of the tone is not
        // lost.
        MonitorRecorder recorder(source);
        peer.sendMicFormat(48000, 1);
        std::atomic<bool> sending{true};
        // The packets come from a thread of their own because the test thread is busy draining the
        // executor in eventually(). The limit of 200 packets of 20 ms ends the thread after about
        // 4 s even if nobody clears the flag.
        std::thread tablet([&] {
            // The phase carries over from packet to packet, so the tone has no jumps that would
            // spread its energy over other frequencies.
            double phase = 0;
            auto next = std::chrono::steady_clock::now();
            for (uint64_t seq = 1; sending && seq <= 200; ++seq) {
                std::vector<uint8_t> pcm;
                for (int i = 0; i < 960; ++i) {
                    const auto v = static_cast<int16_t>(12000 * std::sin(phase));
                    phase += 2 * M_PI * 440.0 / 48000.0;
                    pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v)));
                    pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
                }
                peer.send(AudioWire::pcmFrame(pcm.data(), pcm.size(), seq));
                // Each wake-up time is derived from the previous target and not from the current
                // time, so the time spent building a packet does not slow the pace.
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
            }
        });
        const bool heard = eventually(
            [&] {
                // Recording may start with silence, so the check looks for sound in the last 4096
                // samples. The size test comes first and keeps `end() - 4096` inside the vector.
                const auto left = recorder.left();
                return left.size() > 8192 &&
                       std::any_of(left.end() - 4096, left.end(), [](int16_t v) { return std::abs(v) > 3000; });
            },
            10);
        sending = false;
        // The thread is joined before the ASSERT: leaving the function with a thread still
        // joinable would terminate the whole test program.
        tablet.join();
        ASSERT_TRUE(heard) << "nothing reached " << source;
        auto left = recorder.left();
        // The last stretch with sound in it.
        while (left.size() > 4096 &&
               !std::any_of(left.end() - 4096, left.end(), [](int16_t v) { return std::abs(v) > 3000; })) {
            // Recording went on after the sending stopped, so the end may be silent by now. The
            // tail is cut in steps of 1024 samples, about 23 ms, until the last 4096 contain sound
            // again.
            left.resize(left.size() - 1024);
        }
        // The rate here is the recorder's 44100 Hz, not the 48000 Hz the tablet sent; the sound
        // server converts between them.
        const auto [freq, bin] = dominantFrequency(left, 4096, 44100);
        EXPECT_NEAR(freq, 440.0, bin);
        forwarder->setMicWanted(false);
        // A condition that stays false turns eventually() into a plain 0.2 s of queue draining,
        // which gives the shutdown time to run before the fixture is destroyed.
        eventually([] { return false; }, 0.2);
    }
};

TEST_F(MicrophoneLoopbackTest, theTabletsMicrophonePlaysIntoTheVirtualDevice) {
    LUMARO_REQUIRE_SERVER(server.isRunning(), "private PulseAudio: " + server.problem());
    server.tool({"pactl", "load-module", "module-null-sink", "sink_name=BlackHole_2ch"});
    // A PulseAudio null sink with a matching name is enough to count as the virtual device. What
    // is played into it can be recorded from the source named after it with ".monitor" added.
    const auto sink = MacMicMonitor::findVirtualSink(audio);
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->id, "BlackHole_2ch");
    expectToneOn("BlackHole_2ch.monitor");
}

TEST_F(MicrophoneLoopbackTest, withoutAVirtualDeviceItPlaysOnTheDefaultOutput) {
    LUMARO_REQUIRE_SERVER(server.isRunning(), "private PulseAudio: " + server.problem());
    // With just the "null" sink loaded there is no match, so playback falls back to the default
    // output and is recorded from that sink's monitor.
    EXPECT_FALSE(MacMicMonitor::findVirtualSink(audio));
    expectToneOn("null.monitor");
}

TEST_F(SystemAudioLoopbackTest, somethingPlaysWhileAStreamIsNotCorked) {
    LUMARO_REQUIRE_SERVER(server.isRunning(), "private PulseAudio: " + server.problem());
    // The result has three states: true, false, and empty when the server cannot be asked, which
    // the last check of this test covers.
    EXPECT_EQ(audio.isAnythingPlaying(), std::optional<bool>(false));
    const std::string sine = writeSine(home / "playing.raw", 44100, 3.0);
    Child player({"pacat", "--playback", "--raw", "--format=s16le", "--channels=2", "--rate=44100", sine});
    EXPECT_TRUE(eventually([&] { return audio.isAnythingPlaying() == std::optional<bool>(true); }, 5));
    // Stopping the player cuts the 3 s tone short, so the change back to false comes from the
    // stream going away.
    player.stop();
    EXPECT_TRUE(eventually([&] { return audio.isAnythingPlaying() == std::optional<bool>(false); }, 5));
    // The sinks are the output devices, with their channels.
    const auto devices = audio.outputDevices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices[0].id, "null");
    EXPECT_EQ(devices[0].outputChannels, 2u);
    ::setenv("PULSE_SERVER", "unix:/nonexistent/lumaro-no-server", 1);
    EXPECT_EQ(audio.isAnythingPlaying(), std::nullopt);
    ::setenv("PULSE_SERVER", server.serverAddress().c_str(), 1);
}

}  // namespace
