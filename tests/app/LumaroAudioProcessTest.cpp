// The built app forwarding the desktop's sound to a proven tablet: a private PulseAudio, the
// forwarding switch on from an earlier run, the tablet on the announced audio port; a tone played
// to the default sink arrives as PCM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "TrustedTabletApp.h"
#include "support/AudioTestPeer.h"
#include "support/PulseAudioServer.h"

// A namespace of its own: the unity build puts this file beside the other process tests.
namespace audio_process {

class LumaroAudioProcessTest : public TrustedTabletAppTest {
protected:
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(pulse.isRunning(), "private PulseAudio: " + pulse.problem());
        // The forwarder's remembered switch, as the panel leaves it.
        platform::FileSettings(home / "Library/Preferences/com.lumaro.mac.json").setBool("lm.audioForward", true);
        startTrustedApp({});
    }
    void TearDown() override {
        if (player > 0) {
            ::kill(player, SIGTERM);
            ::waitpid(player, nullptr, 0);
        }
        stopApp();
    }

    // Two seconds of a 1 kHz sine at half scale into the default sink, raw stereo 16-bit.
    void playTone(uint32_t rate) {
        const std::string path = home / "tone.raw";
        {
            std::ofstream out(path, std::ios::binary);
            for (uint32_t i = 0; i < rate * 2; ++i) {
                const auto s = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * i / rate));
                const char b[4] = {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF),
                                   static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
                out.write(b, 4);
            }
        }
        player = ::fork();
        if (player == 0) {
            const std::string rateArgument = "--rate=" + std::to_string(rate);
            ::execlp("pacat", "pacat", "--playback", "--raw", "--format=s16le", "--channels=2", rateArgument.c_str(),
                     path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    PulseAudioServer pulse;
    pid_t player = -1;
};

TEST_F(LumaroAudioProcessTest, AToneOnTheDesktopReachesTheProvenTabletAsPCM) {
    if (!started()) return;
    // The port is announced once the tablet has proved itself, maybe while the gate opened.
    std::optional<LumaroMessage> channel;
    for (const auto& m : early) {
        if (m.kind() == LumaroMessage::Kind::audioChannel) channel = m;
    }
    if (!channel) channel = link->receiveKind(LumaroMessage::Kind::audioChannel, 20.0);
    ASSERT_TRUE(channel) << "no audio channel announced\n" << appLog();
    AudioTestPeer peer;
    ASSERT_TRUE(peer.connect("127.0.0.1", channel->as<ChannelAnnouncement>()->port));
    ASSERT_TRUE(peer.waitFor([](const auto& frames) { return !frames.empty(); }, 20.0)) << appLog();
    const auto first = peer.frames().front();
    ASSERT_EQ(first.first, AudioWire::Frame::format);
    const auto format = AudioWire::parseFormatPayload(first.second);
    ASSERT_TRUE(format);
    playTone(format->sampleRate);
    // The loudest left-channel sample of the PCM frames so far (read from the frames the wait
    // hands over: the peer's own accessors take the lock the wait holds).
    const auto loudest = [](const std::vector<AudioFrameAccumulator::Cut>& frames) {
        int peak = 0;
        for (const auto& [type, payload] : frames) {
            if (type != AudioWire::Frame::pcm) continue;
            const auto p = AudioWire::parsePCMPayload(payload);
            for (size_t i = 0; p && i + 3 < p->pcm.size(); i += 4) {
                const auto s = static_cast<int16_t>(static_cast<uint16_t>(p->pcm[i] | (p->pcm[i + 1] << 8)));
                peak = std::max(peak, std::abs(static_cast<int>(s)));
            }
        }
        return peak;
    };
    ASSERT_TRUE(peer.waitFor([&](const auto& frames) { return loudest(frames) > 4000; }, 20.0))
        << "the tone did not arrive (peak " << loudest(peer.frames()) << ")\n"
        << appLog();
}

}  // namespace audio_process
