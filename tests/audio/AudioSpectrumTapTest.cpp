// The visualiser's analysis (band edges, smoothing, silence, beats and tempo) and the tap that
// runs it on simulated capture and the virtual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "audio/AudioSpectrumTap.h"
#include "platform/Clock.h"
#include "platform/sim/SimSystemAudio.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

using Values = SpectrumAnalysis::BandValues;

// With the 2048-sample window each bin is 48000 / 2048 = 23.4375 Hz wide. The bin numbers, tone
// positions and chunk sizes expected below all follow from this rate.
constexpr float kRate = 48000;

// The 24 bands split 40 Hz to 16 kHz into equal ratios, so the half step gives the geometric
// middle of a band, not the arithmetic one. Band 12 gives 40 x 400^(12.5 / 24), about 906 Hz.
double centreOf(size_t band) { return 40.0 * std::pow(400.0, (static_cast<double>(band) + 0.5) / 24.0); }

std::array<float, SpectrumAnalysis::windowSize> sine(double hz, float amplitude = 0.5f) {
    std::array<float, SpectrumAnalysis::windowSize> out{};
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    }
    return out;
}

// max_element answers the first of equal maxima, so if several bands were clipped to the same byte
// this would name the lowest of them. Callers need input that leaves one clear peak.
size_t loudest(const std::vector<uint8_t>& bands) {
    return static_cast<size_t>(std::max_element(bands.begin(), bands.end()) - bands.begin());
}

Values all(float v) {
    Values out;
    out.fill(v);
    return out;
}

TEST(SpectrumAnalysisTest, bandEdgesAt48kHz) {
    // Both ends are inclusive and rounded down, so neighbours can share a bin. Band 12 runs from
    // 800 to about 1027 Hz, which is 34.1 to 43.8 bins and gives {34, 43}. Band 1 lies between
    // 2.19 and 2.81 bins, so it collapses to bin 2 alone.
    const std::pair<size_t, std::pair<int, int>> cases[] = {
        {0, {1, 2}}, {1, {2, 2}}, {2, {2, 3}}, {12, {34, 43}}, {23, {531, 682}}};
    for (const auto& [band, bins] : cases) EXPECT_EQ(SpectrumAnalysis::bandBins(band, kRate), bins) << band;
}

TEST(SpectrumAnalysisTest, magnitudesAreTwiceThePlainTransform) {
    SpectrumAnalysis analysis;
    // A sine of amplitude 0.5 on bin 64 exactly: the windowed peak is 2 x 0.5 x 0.8165 x N/2.
    analysis.bandValues(sine(64 * kRate / 2048), kRate);
    // Bin 64 is 1500 Hz, a whole number of cycles per window, so the peak is about 836 with no
    // loss between bins. The factor 0.8165 is the mean of a Hann window scaled to unit power.
    EXPECT_NEAR(analysis.magnitudes()[64], 2 * 0.5 * 0.8165 * 1024, 1.0);
    EXPECT_NEAR(analysis.magnitudes()[63], analysis.magnitudes()[64] / 2, 1.0);  // the window's neighbour bin
    // For a tone exactly on a bin, a Hann window leaks only into the two adjacent bins. Six bins
    // away only rounding error remains.
    EXPECT_LT(analysis.magnitudes()[70], 0.01);
}

class SineBandTest : public ::testing::TestWithParam<size_t> {};

TEST_P(SineBandTest, aSineAtABandsCentreMakesItTheLoudest) {
    SpectrumAnalysis analysis;
    // Quiet enough that the bytes of the neighbours, which the window's leakage lifts, stay
    // below full scale.
    const auto values = analysis.bandValues(sine(centreOf(GetParam()), 0.01f), kRate);
    // The raw band values are checked before the bytes, so a failure shows whether the band split
    // or the conversion in frame() moved the peak.
    EXPECT_EQ(static_cast<size_t>(std::max_element(values.begin(), values.end()) - values.begin()), GetParam());
    const auto frame = analysis.frame(values, 1.0);
    EXPECT_EQ(loudest(frame.bands), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Bands, SineBandTest, ::testing::Values(4, 8, 12, 16, 20, 23));

TEST(SpectrumAnalysisTest, aMinus48dBBandRisesBy105Then134) {
    SpectrumAnalysis analysis;
    const auto v = all(static_cast<float>(std::pow(10.0, -48.0 / 20.0)));
    // The same input adds 105 and then only 29 more, because the byte follows an envelope that
    // closes part of the remaining gap on each frame. The result therefore depends on earlier
    // frames, and each test needs its own analysis object.
    EXPECT_EQ(analysis.frame(v, 1.0).bands[5], 105);
    EXPECT_EQ(analysis.frame(v, 1.033).bands[5], 134);
}

TEST(SpectrumAnalysisTest, silenceGivesZerosAndTheHintOnceAfter150Frames) {
    LogCapture logs;
    SpectrumAnalysis analysis;
    double t = 1.0;
    // The hint counts frames, not elapsed time: 149 silent frames stay quiet and the 150th logs,
    // although 150 x 0.033 is only 4.95 s. The 200 further silent frames must not repeat it.
    for (int i = 0; i < 149; ++i) EXPECT_EQ(analysis.frame(all(0), t += 0.033), AudioSpectrum::silent());
    EXPECT_EQ(logs.countContaining("频谱：已连续 5 秒采到全静音"), 0u);
    analysis.frame(all(0), t += 0.033);
    for (int i = 0; i < 200; ++i) analysis.frame(all(0), t += 0.033);
    EXPECT_EQ(logs.countContaining("频谱：已连续 5 秒采到全静音 —— 若此刻 Mac 正在出声，那就是「系统音频录制」权限被拒"
                                   "（系统设置 → 隐私与安全性 → 屏幕与系统音频录制）"),
              1u);
    // One frame with any band at 0.000001 re-arms it.
    Values one = all(0);
    one[7] = 0.000001f;
    // This single non-silent frame restarts the count, so a full 150 silent frames are needed
    // again. The capture keeps the earlier line, which makes the expected total 2.
    analysis.frame(one, t += 0.033);
    for (int i = 0; i < 150; ++i) analysis.frame(all(0), t += 0.033);
    EXPECT_EQ(logs.countContaining("频谱：已连续 5 秒采到全静音"), 2u);
}

// A frame whose bass is loud (an onset) or quiet.
Values bass(bool onset) {
    // The quiet level is small but not zero, so these frames do not count as silence. Only the
    // three lowest bands jump, which is the rise that beat detection reacts to.
    Values v = all(0.0001f);
    v[0] = v[1] = v[2] = onset ? 1.0f : 0.0001f;
    return v;
}

TEST(SpectrumAnalysisTest, fewerThanSixFluxValuesNeverBeat) {
    SpectrumAnalysis analysis;
    double t = 1.0;
    // Frames 0, 2 and 4 are loud onsets that must be ignored while the flux history is short. The
    // seventh frame has the same shape and does beat, so history alone makes the difference.
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(analysis.frame(bass(i % 2 == 0), t).isBeat) << i;
        t += 0.3;
    }
    EXPECT_TRUE(analysis.frame(bass(true), t).isBeat);
}

TEST(SpectrumAnalysisTest, onsetsEveryHalfSecondGive120Bpm) {
    SpectrumAnalysis analysis;
    const double frameTime = 0.5 / 15;
    int beats = 0;
    std::vector<uint8_t> bpms;
    for (int i = 0; i < 15 * 8; ++i) {
        // The first 15 frames are quiet and fill the flux history. Onsets then fall on frames 15,
        // 30 and so on up to 105, which makes seven, each 15 frames or 0.5 s apart: 60 / 0.5 = 120
        // BPM.
        const bool onset = i >= 15 && i % 15 == 0;
        const auto f = analysis.frame(bass(onset), 1.0 + i * frameTime);
        beats += f.isBeat;
        if (f.isBeat) bpms.push_back(f.bpm);
        if (!onset) EXPECT_FALSE(f.isBeat) << i;
    }
    EXPECT_EQ(beats, 7);
    // Four intervals are stored from the fifth beat on.
    EXPECT_EQ(bpms, (std::vector<uint8_t>{0, 0, 0, 0, 120, 120, 120}));
}

TEST(SpectrumAnalysisTest, beatsTooCloseOrTooFarStoreNoIntervalAndThreeQuietSecondsClearTheTempo) {
    SpectrumAnalysis analysis;
    double t = 1.0;
    auto step = [&](bool onset) {
        const auto f = analysis.frame(bass(onset), t);
        t += 0.033;
        return f;
    };
    // Onsets `every` frames apart, `count` times; the beats seen.
    auto onsets = [&](int every, int count) {
        int beats = 0;
        for (int c = 0; c < count; ++c) {
            beats += step(true).isBeat;
            for (int j = 1; j < every; ++j) step(false);
        }
        return beats;
    };
    // Quiet frames first, so that the flux history is long enough for the very first onset to
    // count as a beat.
    for (int i = 0; i < 10; ++i) step(false);
    EXPECT_EQ(onsets(6, 6), 6);  // 0.198 s apart
    EXPECT_EQ(analysis.bpm(), 0);
    EXPECT_EQ(onsets(46, 5), 5);  // 1.518 s apart
    EXPECT_EQ(analysis.bpm(), 0);
    // The gap from the previous group's last onset is still 46 frames and is dropped, so the four
    // stored intervals all come from these five onsets. 60 / 0.495 = 121.2, which is reported as
    // 121.
    EXPECT_EQ(onsets(15, 5), 5);  // 0.495 s apart: four intervals stored
    EXPECT_EQ(analysis.bpm(), 121);
    // The last group already ended with 14 quiet frames. With these 94 the final frame comes 108 x
    // 0.033 = 3.56 s after the last beat, past the three-second limit.
    for (int i = 0; i < 94; ++i) step(false);
    EXPECT_EQ(analysis.bpm(), 0);
}

TEST(SpectrumAnalysisTest, nonFiniteValuesGiveFiniteBytes) {
    SpectrumAnalysis analysis;
    std::array<float, SpectrumAnalysis::windowSize> nan;
    nan.fill(std::numeric_limits<float>::quiet_NaN());
    const auto f = analysis.frame(analysis.bandValues(nan, kRate), 1.0);
    EXPECT_EQ(f, AudioSpectrum::silent());
    // Converting a NaN or infinity to an integer is undefined in C++, so such values must be
    // replaced before a byte is made. The frame before was silent, so the 0 expected in band 3 is
    // not left over from an older level.
    Values inf = all(std::numeric_limits<float>::infinity());
    inf[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(analysis.frame(inf, 1.1).bands[3], 0);
}

class AudioSpectrumTapTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the executor needs the clock, and
    // the tap needs the clock, the executor and the audio. Moving the tap above them would hand it
    // objects not yet constructed.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture logs{clock, executor};
    platform::SimSystemAudio audio;
    std::shared_ptr<AudioSpectrumTap> tap = AudioSpectrumTap::make(
        {clock, executor.makeSerialQueue(AudioSpectrumTap::queueLabel, platform::Priority::userInitiated), audio});
    std::vector<AudioSpectrum> frames;

    // Start and stop are queued on the tap's serial queue, so their effects are visible only after
    // this. It does not produce a tick; frames come only when a test advances the executor.
    void run() { executor.runUntilIdle(); }
    void startCollecting() {
        tap->start([this](const AudioSpectrum& s) { frames.push_back(s); });
        run();
    }
    // `n` mono frames as one stereo buffer list of two channel buffers.
    bool playTone(double hz, size_t n, float amplitude = 0.5f) {
        std::vector<float> left(n), right(n);
        for (size_t i = 0; i < n; ++i) {
            // The phase is a sample count kept across calls, so successive chunks join into one
            // unbroken sine. Restarting at 0 for each chunk would put a jump at the seam and
            // spread energy into other bands.
            left[i] = right[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * phase++ / kRate));
        }
        return audio.play({left, right}, {1, 1});
    }
    double phase = 0;
};

TEST_F(AudioSpectrumTapTest, aRunningTapSendsAbout30FramesASecondLoudestAtTheTone) {
    startCollecting();
    EXPECT_TRUE(tap->isRunning());
    EXPECT_EQ(audio.modes(), std::vector<platform::SystemAudioMode>{platform::SystemAudioMode::monitor});
    EXPECT_EQ(logs.countContaining("频谱：采集已启动（48000Hz，2048 点窗，30 帧/秒）"), 1u) << logs.dump();
    // 1600 samples are 1/30 s at 48 kHz, so the capture keeps pace with the ticks. A chunk is
    // shorter than the 2048-sample window, so later windows span more than one chunk.
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(playTone(centreOf(14), 1600));
        executor.advance(1.0 / 30);
    }
    EXPECT_GE(frames.size(), 29u);
    EXPECT_LE(frames.size(), 31u);
    EXPECT_EQ(loudest(frames.back().bands), 14u);
    EXPECT_GT(frames.back().level, 0);
}

// A tone on one channel only shows at its band, whichever channel carries it and whether the
// channels come interleaved in one buffer (PulseAudio's) or one buffer each.
TEST_F(AudioSpectrumTapTest, aToneOnOneChannelOnlyShowsAtItsBand) {
    struct Row {
        const char* name;
        bool interleaved;
        size_t toneChannel;
    };
    const Row rows[] = {
        {"interleaved, right", true, 1}, {"interleaved, left", true, 0}, {"two buffers, right", false, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        frames.clear();
        startCollecting();
        constexpr size_t n = 2048;
        std::vector<float> channels[2] = {std::vector<float>(n), std::vector<float>(n)};
        for (size_t i = 0; i < n; ++i) {
            channels[row.toneChannel][i] =
                0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * centreOf(12) * i / kRate));
        }
        if (row.interleaved) {
            std::vector<float> both(2 * n);
            for (size_t i = 0; i < n; ++i) {
                both[2 * i] = channels[0][i];
                both[2 * i + 1] = channels[1][i];
            }
            ASSERT_TRUE(audio.play({both}, {2}));
        } else {
            ASSERT_TRUE(audio.play({channels[0], channels[1]}, {1, 1}));
        }
        executor.advance(AudioSpectrumTap::tickInterval);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(loudest(frames.back().bands), 12u);
        EXPECT_GT(frames.back().bands[12], 0);
        // Without a stop, the next row's start would only swap the callback on the running capture
        // instead of beginning a new one.
        tap->stop();
        run();
    }
}

TEST_F(AudioSpectrumTapTest, aShortCaptureIsZeroFilledAndATickWithoutSamplesRepeatsTheFrame) {
    startCollecting();
    // 1000 samples cover less than half of the window. The second advance below has no new audio,
    // so that tick analyses the same samples again.
    ASSERT_TRUE(playTone(centreOf(18), 1000));
    executor.advance(AudioSpectrumTap::tickInterval);
    executor.advance(AudioSpectrumTap::tickInterval);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(loudest(frames[0].bands), 18u);
    // The same window again: the envelopes keep rising towards it.
    EXPECT_EQ(loudest(frames[1].bands), 18u);
    EXPECT_GT(frames[1].bands[18], frames[0].bands[18]);
}

TEST_F(AudioSpectrumTapTest, notANumberEntersTheRingAsZero) {
    startCollecting();
    // 4096 values in a two-channel buffer are 2048 stereo frames, enough to fill the whole window
    // with NaN.
    std::vector<float> nan(4096, std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE(audio.play({nan}, {2}));
    executor.advance(AudioSpectrumTap::tickInterval);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], AudioSpectrum::silent());
}

TEST_F(AudioSpectrumTapTest, aSecondStartOnlyReplacesTheCallbackAndStopEndsTheFrames) {
    startCollecting();
    std::vector<AudioSpectrum> other;
    // The callback is replaced before the first tick, so the old one must never have been called.
    // It refers to a local vector, which is why the tap is stopped before the test ends.
    tap->start([&](const AudioSpectrum& s) { other.push_back(s); });
    run();
    EXPECT_EQ(audio.starts(), 1);
    executor.advance(AudioSpectrumTap::tickInterval);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(other.size(), 1u);
    tap->stop();
    run();
    EXPECT_FALSE(tap->isRunning());
    EXPECT_FALSE(audio.running());
    EXPECT_EQ(logs.countContaining("频谱：采集已停止"), 1u);
    // A second would hold about 30 ticks, so an unchanged count shows that the timer ended
    // together with the capture.
    executor.advance(1.0);
    EXPECT_EQ(other.size(), 1u);
    // Stopping an idle tap logs nothing.
    tap->stop();
    run();
    EXPECT_EQ(logs.countContaining("频谱：采集已停止"), 1u);
}

TEST_F(AudioSpectrumTapTest, aFailedStartIsLoggedAndSendsNothing) {
    // The script holds one failure, which the first start uses up; the later start then succeeds
    // and clears the stored failure. The expected text joins the stage, the detail in brackets and
    // the reason.
    audio.startScript.push_back(platform::SystemAudioFailure{platform::SystemAudioFailure::Stage::tap,
                                                             platform::SystemAudioFailure::Reason::noServer,
                                                             "Connection refused"});
    startCollecting();
    EXPECT_FALSE(tap->isRunning());
    EXPECT_EQ(tap->lastFailure(), "创建进程 tap 失败（Connection refused）；系统音频服务没在跑");
    EXPECT_EQ(logs.countContaining("频谱：采集启动失败 —— 创建进程 tap 失败（Connection refused）；系统音频服务没在跑"),
              1u);
    executor.advance(1.0);
    EXPECT_TRUE(frames.empty());
    // The next request tries again.
    startCollecting();
    EXPECT_TRUE(tap->isRunning());
    EXPECT_FALSE(tap->lastFailure());
}

TEST_F(AudioSpectrumTapTest, theDiagnosticLineComesEveryFiveSeconds) {
    startCollecting();
    // 160 steps of 1/30 s make 5.33 s, past the first diagnostic line at 5 s and well short of a
    // second at 10 s. A steady tone has no series of onsets, so the tempo stays unmeasured.
    for (int i = 0; i < 160; ++i) {
        playTone(centreOf(10), 1600);
        executor.advance(1.0 / 30);
    }
    EXPECT_EQ(logs.countContaining("频谱诊断："), 1u) << logs.dump();
    EXPECT_EQ(logs.countContaining(" · BPM 未测出"), 1u);
    EXPECT_EQ(logs.countContaining("音频帧/秒）"), 1u);
}

}  // namespace
