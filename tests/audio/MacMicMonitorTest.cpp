// The tablet's microphone on the Mac: the ring's sizes and trimming, the render pull, format
// changes and refusals, and the choice of the virtual output, on simulated system audio.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/MacMicMonitor.h"
#include "platform/Clock.h"
#include "platform/sim/SimSystemAudio.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

// The monitor runs against simulated playback that pulls samples when a test calls render(), so
// the ring's fill level changes only through the packets and pulls a test makes. A format is
// applied on the main queue and needs run() afterwards; packets are written to the ring directly,
// so a snapshot shows them at once.
class MacMicMonitorTest : public ::testing::Test {
protected:
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture logs{clock, executor};
    platform::SimSystemAudio audio;
    std::shared_ptr<MacMicMonitor> monitor = MacMicMonitor::make({executor.mainQueue(), audio});

    void run() { executor.runUntilIdle(); }

    // `frames` frames of `channels` 16-bit samples, each sample its own value.
    static std::vector<uint8_t> packet(size_t frames, size_t channels = 1, int16_t value = 1000) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < frames * channels; ++i) {
            // The samples are little-endian: 1000 is 0x03E8 and goes out as E8 03. Going through
            // uint16_t keeps the bit pattern of a negative value for the shift.
            const auto v = static_cast<uint16_t>(value);
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
        return out;
    }

    void configure(uint32_t rate, uint8_t channels) {
        monitor->handleFormat(rate, channels);
        run();
    }
};

TEST_F(MacMicMonitorTest, fortyEightKilohertzMonoSizesTheRingAndStartsPlayback) {
    configure(48000, 1);
    const auto s = monitor->snapshotForTesting();
    // The ring holds 260 ms and aims for 120 ms: 48000 x 0.26 = 12480 frames and 48000 x 0.12 =
    // 5760. The log line gives the same 120 ms.
    EXPECT_EQ(s.capacityFrames, 12480u);
    EXPECT_EQ(s.targetFrames, 5760u);
    EXPECT_EQ(s.ringSize, 12480u);
    EXPECT_TRUE(s.running);
    EXPECT_TRUE(audio.playback().running);
    EXPECT_EQ(audio.playback().rate, 48000u);
    EXPECT_EQ(audio.playback().channels, 1u);
    EXPECT_EQ(logs.countContaining(
                  "🎤 麦克风：开始外放 iPad 麦克风（48000Hz / 1ch，目标水位 120ms）→ 出口：Mac 扬声器（没检测到 "
                  "BlackHole：装了它会自动切过去，其它 App 才能选用 iPad 麦克风）"),
              1u)
        << logs.dump();
}

TEST_F(MacMicMonitorTest, anOverflowTrimsTheOldestBackToTheTarget) {
    configure(48000, 1);
    monitor->handlePCM(packet(10000), 1);
    monitor->handlePCM(packet(4000), 2);
    const auto s = monitor->snapshotForTesting();
    // The first packet fits in 12480 frames; with the second there would be 14000. Dropping 1520
    // would make room, but the ring is cut back to its target, so 14000 - 5760 = 8240 go. framesIn
    // still counts everything that arrived.
    EXPECT_EQ(s.dropped, 8240);
    EXPECT_EQ(s.filled, 5760u);
    EXPECT_EQ(s.framesIn, 14000);
}

TEST_F(MacMicMonitorTest, aShortRenderPlaysWhatIsBufferedThenSilence) {
    configure(48000, 1);
    // Samples are scaled by 32768, so 16384 plays as 0.5.
    monitor->handlePCM(packet(200, 1, 16384), 1);
    const auto out = audio.render(512);
    ASSERT_EQ(out.size(), 512u);
    for (size_t i = 0; i < 200; ++i) ASSERT_FLOAT_EQ(out[i], 0.5f) << i;
    for (size_t i = 200; i < 512; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    const auto s = monitor->snapshotForTesting();
    // A render that comes up short counts as one underrun, however many frames are missing, here
    // 312. framesOut counts real frames and not the silence that fills the rest.
    EXPECT_EQ(s.underruns, 1);
    EXPECT_EQ(s.framesOut, 200);
    EXPECT_EQ(s.filled, 0u);
}

TEST_F(MacMicMonitorTest, oddAndTinyPacketsWriteWholeSamplesOnly) {
    configure(48000, 1);
    monitor->handlePCM({0x00, 0x40, 0x7F}, 1);  // one sample, the odd byte ignored
    EXPECT_EQ(monitor->snapshotForTesting().filled, 1u);
    // A leftover byte is not kept for the next packet. If the 0x7F from before were joined with
    // this one, they would make a second sample and the level would be 2.
    monitor->handlePCM({0x7F}, 2);
    EXPECT_EQ(monitor->snapshotForTesting().filled, 1u);
}

TEST_F(MacMicMonitorTest, packetsBeforeAnyFormatAreDroppedUncounted) {
    monitor->handlePCM(packet(100), 1);
    // Until a format arrives the ring has no size, so the packet leaves no trace, not even in the
    // drop counter.
    const auto s = monitor->snapshotForTesting();
    EXPECT_EQ(s.filled, 0u);
    EXPECT_EQ(s.framesIn, 0);
    EXPECT_EQ(s.dropped, 0);
}

TEST_F(MacMicMonitorTest, theSameFormatChangesNothingAndANewRateRestartsEmpty) {
    configure(48000, 1);
    monitor->handlePCM(packet(1000), 1);
    // Repeating the current format must not interrupt the sound: playback is not started again and
    // the 1000 buffered frames stay.
    configure(48000, 1);
    EXPECT_EQ(audio.playback().starts, 1);
    EXPECT_EQ(monitor->snapshotForTesting().filled, 1000u);
    // Frames recorded at the old rate would play at the wrong pitch, so the ring is emptied as
    // well as resized: 44100 x 0.26 = 11466 frames.
    configure(44100, 1);
    EXPECT_EQ(audio.playback().starts, 2);
    EXPECT_EQ(audio.playback().stops, 1);
    EXPECT_EQ(audio.playback().rate, 44100u);
    const auto s = monitor->snapshotForTesting();
    EXPECT_EQ(s.filled, 0u);
    EXPECT_EQ(s.capacityFrames, 11466u);
}

// `logged` is whether the out-of-range line is expected; in the rows below a format is either
// accepted silently or refused with that line.
struct FormatCase {
    uint32_t rate;
    uint8_t channels;
    bool accepted;
    bool logged;
};

class MicFormatTest : public MacMicMonitorTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(MicFormatTest, onlyTheBoundedFormatsConfigure) {
    const auto c = GetParam();
    configure(c.rate, c.channels);
    EXPECT_EQ(audio.playback().running, c.accepted);
    EXPECT_EQ(logs.countContaining("格式超出范围"), c.logged ? 1u : 0u);
}

// The rows sit on both sides of the limits: 7999 and 192001 Hz are refused while 8000 and 192000
// are accepted, and 8 channels pass where 9 do not. A channel count of 0 is accepted.
// 4,000,000,000 fits the unsigned rate field but not a signed 32-bit integer.
INSTANTIATE_TEST_SUITE_P(Formats, MicFormatTest,
                         ::testing::Values(FormatCase{4'000'000'000u, 1, false, true},
                                           FormatCase{48000, 9, false, true}, FormatCase{7999, 1, false, true},
                                           FormatCase{8000, 0, true, false}, FormatCase{192000, 8, true, false},
                                           FormatCase{192001, 1, false, true}));

TEST_F(MacMicMonitorTest, stereoPlaysBothChannelsInterleaved) {
    configure(48000, 2);
    std::vector<uint8_t> pcm;
    for (int i = 0; i < 4; ++i) {
        // The two channels get different values and signs, 8192 / 32768 = 0.25 and -16384 / 32768
        // = -0.5, so swapped or mixed channels would show.
        for (int16_t v : {int16_t(8192), int16_t(-16384)}) {
            pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v)));
            pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
    }
    monitor->handlePCM(pcm, 1);
    // render() takes frames and returns samples: 6 stereo frames are 12 values. Four frames are
    // buffered, so the values from index 8 on are silence.
    const auto out = audio.render(6);
    ASSERT_EQ(out.size(), 12u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(out[2 * i], 0.25f);
        EXPECT_FLOAT_EQ(out[2 * i + 1], -0.5f);
    }
    for (size_t i = 8; i < 12; ++i) EXPECT_EQ(out[i], 0.0f);
}

TEST_F(MacMicMonitorTest, stopKeepsBufferingWithoutPlayingAndTheReportRunsWhilePlaying) {
    configure(48000, 1);
    monitor->handlePCM(packet(4800), 1);
    // 4800 frames in 2 s are reported as 2400 per second, and 4800 / 48000 is a level of 100 ms.
    // Nothing was rendered, so consumption is 0.
    executor.advance(2.0);
    EXPECT_EQ(logs.countContaining("🎤 麦克风：收到 2400 帧/秒、消耗 0 帧/秒｜缓冲水位 100ms｜欠载 0 次、丢旧 0 帧"), 1u)
        << logs.dump();
    monitor->stop();
    run();
    EXPECT_FALSE(audio.playback().running);
    monitor->handlePCM(packet(100), 2);
    // The level is 100 and not 4900: the frames from before the stop are gone, while new packets
    // are still taken in.
    EXPECT_EQ(monitor->snapshotForTesting().filled, 100u);
    executor.advance(4.0);
    // The first report came after 2 s of playback. Four more seconds without playback add none.
    EXPECT_EQ(logs.countContaining("🎤 麦克风：收到 "), 1u);
}

// `label` becomes the test's name suffix, so it has to be unique and made of letters and digits. A
// non-zero `selectStatus` makes routing to the chosen device fail.
struct SinkCase {
    const char* label;
    std::vector<platform::AudioOutputDevice> devices;
    int selectStatus;
    std::string device;  // where playback goes; empty: the default output
    std::string exit;    // the log's exit text
};

class MicSinkTest : public MacMicMonitorTest, public ::testing::WithParamInterface<SinkCase> {};

TEST_P(MicSinkTest, theFirstVirtualDeviceWithOutputsIsChosen) {
    const auto& c = GetParam();
    // The devices are set before the format, because the output is chosen when playback starts.
    audio.devices = c.devices;
    audio.selectStatus = c.selectStatus;
    configure(48000, 1);
    EXPECT_EQ(audio.playback().device, c.device);
    EXPECT_EQ(logs.countContaining("→ 出口：" + c.exit), 1u) << logs.dump();
}

// This is a std::string and not a plain literal so that `+` can join it to the device names below.
const std::string kRouted = "（其它 App 可把它选成麦克风；想同时自己听见，请在「音频 MIDI 设置」里建多输出设备）";

// The match ignores case, skips devices without outputs and takes the first hit in list order,
// even if a later one has more channels. The id can match as well as the name: "Null Output" is
// picked by its id, and the log then shows that id. If routing fails, playback goes to the default
// output and the log gives the status.
INSTANTIATE_TEST_SUITE_P(
    Sinks, MicSinkTest,
    ::testing::Values(SinkCase{"lowerCase",
                               {{"speakers", "Built-in", 2}, {"blackhole_16ch", "blackhole 16ch", 16}},
                               0,
                               "blackhole_16ch",
                               "blackhole 16ch" + kRouted},
                      SinkCase{"noChannelsSkipped",
                               {{"BlackHole_dead", "BlackHole dead", 0}, {"BlackHole_2ch", "Null Output", 2}},
                               0,
                               "BlackHole_2ch",
                               "BlackHole_2ch" + kRouted},
                      SinkCase{"listOrder",
                               {{"BlackHole_2ch", "BlackHole 2ch", 2}, {"BlackHole_16ch", "BlackHole 16ch", 16}},
                               0,
                               "BlackHole_2ch",
                               "BlackHole 2ch" + kRouted},
                      SinkCase{"none",
                               {{"speakers", "Built-in", 2}},
                               0,
                               "",
                               "Mac 扬声器（没检测到 BlackHole：装了它会自动切过去，其它 App 才能选用 iPad 麦克风）"},
                      SinkCase{"routingFails",
                               {{"BlackHole_2ch", "BlackHole 2ch", 2}},
                               5,
                               "",
                               "Mac 扬声器（切到 BlackHole 2ch 失败：AudioUnit 返回 5）"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MacMicMonitorTest, aFailedEngineStartIsLoggedAndNothingRuns) {
    // The script entry is the error for the next playback start; its text has to turn up in the
    // log line.
    audio.playbackScript.push_back(std::string("device busy"));
    configure(48000, 1);
    EXPECT_FALSE(monitor->snapshotForTesting().running);
    EXPECT_EQ(logs.countContaining("🎤 麦克风：Mac 音频引擎启动失败（device busy）⇒ 无法外放 iPad 麦克风"), 1u);
}

}  // namespace
