// The visualiser end to end: a paired tablet on a real loopback socket asks the hub for the
// spectrum while a tone plays into a private PulseAudio, and the real tap (its own queue on the
// real clock) sends what it hears.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "audio/AudioSpectrumTap.h"
#include "net/LoopbackHubBench.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/pulse/PulseSystemAudio.h"
#include "support/PulseAudioServer.h"
#include "support/RequireServer.h"
#include "support/TabletIdentity.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"

namespace {

using Kind = LumaroMessage::Kind;
using M = LumaroMessage;

// pacat playing a raw stereo file, stopped by its pid.
struct Player {
    pid_t pid = -1;
    explicit Player(const std::string& file) {
        pid = ::fork();
        if (pid == 0) {
            int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) ::dup2(devnull, 2);
            ::execlp("pacat", "pacat", "--playback", "--raw", "--format=s16le", "--channels=2", "--rate=48000",
                     file.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Player() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

class AudioSpectrumLoopbackTest : public ::testing::Test, protected LoopbackHubBench {
protected:
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(pulse.isRunning(), "private PulseAudio: " + pulse.problem());
        tapQueue = tapExecutor.makeSerialQueue(AudioSpectrumTap::queueLabel, platform::Priority::userInitiated);
        tap = AudioSpectrumTap::make({platform::RealClock::shared(), tapQueue, audio});
        auto services = fakes.services();
        services.spectrumTap = tap;
        buildHub(services, home.path());
        ASSERT_TRUE(startHub());
    }
    void TearDown() override {
        stopHub();
        if (tap) {
            tap->stop();
            // The stop runs on the tap's queue; once this returns the capture has ended.
            tapQueue->sync([] {});
            tap.reset();
        }
    }

    // Spectrum frames the tablet receives during `seconds`, with the hub pumped meanwhile.
    std::vector<AudioSpectrum> spectraFor(TabletTestPeer& peer, double seconds) {
        std::vector<AudioSpectrum> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            executor.runUntil([] { return false; }, 0.002);
            while (auto m = peer.receive(0.0005)) {
                if (auto* s = m->as<AudioSpectrum>(); s && m->kind() == Kind::audioSpectrum) out.push_back(*s);
            }
        }
        return out;
    }

    static std::string writeTone(const std::string& path, double hz, double seconds) {
        std::ofstream out(path, std::ios::binary);
        const auto frames = static_cast<size_t>(48000 * seconds);
        for (size_t i = 0; i < frames; ++i) {
            const auto s = static_cast<int16_t>(6000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000));
            const auto u = static_cast<uint16_t>(s);
            const char b[4] = {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u),
                               static_cast<char>(u >> 8)};
            out.write(b, 4);
        }
        return path;
    }

    PulseAudioServer pulse;
    TempHome home;
    TestGestureLog gestureLog{home.path(), clock, executor, [](std::string_view) {}, true};
    platform::pulse::PulseSystemAudio audio;
    platform::AsioExecutor tapExecutor{1};
    platform::QueuePtr tapQueue;
    std::shared_ptr<AudioSpectrumTap> tap;
    TabletIdentity tablet;
};

TEST_F(AudioSpectrumLoopbackTest, aPairedTabletGetsAbout30SpectraASecondLoudestAtTheTone) {
    constexpr size_t band = 15;
    const double hz = 40.0 * std::pow(400.0, (band + 0.5) / 24.0);
    Player player(writeTone(home / "tone.raw", hz, 15.0));
    auto peer = pairedTablet(tablet);
    ASSERT_TRUE(peer);

    ASSERT_TRUE(peer->send(M::audioSpectrumRequest(true)));
    // The player and the capture start at their own pace on a loaded machine: wait for sound,
    // then give the envelopes their attack.
    bool heard = false;
    for (int i = 0; i < 20 && !heard; ++i) {
        for (const auto& s : spectraFor(*peer, 0.25)) heard = heard || s.level > 0;
    }
    ASSERT_TRUE(heard) << "no sound reached the spectrum";
    spectraFor(*peer, 0.5);
    const auto second = spectraFor(*peer, 1.0);
    EXPECT_GE(second.size(), 24u);
    EXPECT_LE(second.size(), 36u);
    ASSERT_FALSE(second.empty());
    const auto& bands = second.back().bands;
    EXPECT_EQ(static_cast<size_t>(std::max_element(bands.begin(), bands.end()) - bands.begin()), band);
    EXPECT_GT(second.back().level, 0);

    ASSERT_TRUE(peer->send(M::audioSpectrumRequest(false)));
    spectraFor(*peer, 0.3);  // what was on its way
    EXPECT_TRUE(spectraFor(*peer, 0.5).empty());
}

}  // namespace
