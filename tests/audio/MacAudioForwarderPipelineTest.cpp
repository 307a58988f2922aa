/*
 * Tests what travels over the channel once it is up: captured sound going to the tablet as format
 * and numbered PCM frames, and microphone frames coming back. The forwarder tests play samples
 * into the simulated system audio or write raw bytes as the tablet, run the queue, then compare
 * the frames or the recorded playback. The last part checks the sample conversion and the capture
 * pump on their own, without a forwarder. Expected bytes are written out in hex, so a change of
 * byte order, rounding or layout shows up at once.
 */
#include <cmath>
#include <limits>

#include "ForwarderFixture.h"
#include "audio/CapturePump.h"
#include "audio/wire/AudioSamples.h"
#include "support/HexBytes.h"

namespace {

using AudioWire::Frame;

class ForwarderPipelineTest : public ForwarderFixture {
protected:
    // The sequence numbers of the PCM frames the tablet got, in order.
    std::vector<uint64_t> pcmSeqs(platform::MemoryConnection& tablet) {
        // Built from the tablet's whole history, so a second call also returns the numbers seen
        // earlier.
        std::vector<uint64_t> out;
        for (const auto& [type, payload] : framesAt(tablet)) {
            if (type == Frame::pcm) out.push_back(AudioWire::parsePCMPayload(payload)->seq);
        }
        return out;
    }
};

TEST_F(ForwarderPipelineTest, theFormatComesFirstThenNumberedBlocks) {
    audio.rate = 44100;
    auto tablet = connectForwarding();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(audio.playInterleaved(stereo(512, 0.25f, -0.25f)));
        run();
    }
    const auto frames = framesAt(*tablet);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].first, Frame::format);
    // 44100 is AC 44 in hex, high byte first; then come 2 channels and 16 bits (hex 10).
    EXPECT_EQ(frames[0].second, hexBytes("00 00 AC 44 02 10"));
    EXPECT_EQ(pcmSeqs(*tablet), (std::vector<uint64_t>{1, 2, 3}));
    // Each block is one frame of 512 stereo samples; right keeps its own channel.
    const auto pcm = AudioWire::parsePCMPayload(frames[1].second)->pcm;
    // 512 frames of 2 channels at 2 bytes each make 2048 bytes.
    ASSERT_EQ(pcm.size(), 2048u);
    // 0.25 times 32767 is 8191.75, cut to 8191. Samples are low byte first, unlike the numbers in
    // the headers.
    EXPECT_EQ(std::vector<uint8_t>(pcm.begin(), pcm.begin() + 4), hexBytes("FF 1F 01 E0"));  // 8191, -8191
}

TEST_F(ForwarderPipelineTest, theFormatIsRepeatedEveryTwoSecondsWhileAudioFlows) {
    auto tablet = connectForwarding();
    audio.playInterleaved(stereo(16, 0, 0));
    run();
    // At 1.9 s a repeat is not yet due; the further 0.1 s reaches the 2 s interval, so the third
    // block is preceded by a format frame.
    executor.advance(1.9);
    audio.playInterleaved(stereo(16, 0, 0));
    run();
    executor.advance(0.1);
    audio.playInterleaved(stereo(16, 0, 0));
    run();
    std::vector<Frame> types;
    for (const auto& f : framesAt(*tablet)) types.push_back(f.first);
    EXPECT_EQ(types, (std::vector<Frame>{Frame::format, Frame::pcm, Frame::pcm, Frame::format, Frame::pcm}));
    // The repeat is not logged again within 30 s of the first line.
    EXPECT_EQ(logs.countContaining("已下发音频格式"), 1u);
}

TEST_F(ForwarderPipelineTest, a49thSendInFlightIsDroppedAndLeavesAGapOfTwo) {
    auto tablet = connectForwarding();
    tablet->peer()->holdSendCompletions(true);
    // The window holds 48 unfinished sends, so with completions held the last of these 49 blocks
    // has no room.
    for (int i = 0; i < 49; ++i) {
        audio.playInterleaved(stereo(8, 0.1f, 0.1f));
        run();
    }
    EXPECT_EQ(forwarder->pendingSendsForTesting(), 48);
    EXPECT_EQ(forwarder->droppedFramesForTesting(), 1);
    EXPECT_EQ(logs.countContaining("在途已满（48/48）⇒ 正在丢音频段 —— 对端没在读，或隧道已经僵死"), 1u);
    tablet->peer()->releaseSendCompletions();
    tablet->peer()->holdSendCompletions(false);
    run();
    audio.playInterleaved(stereo(8, 0.1f, 0.1f));
    run();
    const auto seqs = pcmSeqs(*tablet);
    ASSERT_EQ(seqs.size(), 49u);
    EXPECT_EQ(seqs[47], 48u);
    // The dropped block used up number 49 although it was never sent. The tablet can therefore see
    // the loss as a jump from 48 to 50.
    EXPECT_EQ(seqs[48], 50u);
}

TEST_F(ForwarderPipelineTest, aFullWindowGetsNoFormatRepeatsOnTop) {
    auto tablet = connectForwarding();
    tablet->peer()->holdSendCompletions(true);
    for (int i = 0; i < 48; ++i) {
        audio.playInterleaved(stereo(8, 0.1f, 0.1f));
        run();
    }
    // Past the repeat's interval, well before a stalled write gives the connection up.
    executor.advance(2.1);
    audio.playInterleaved(stereo(8, 0.1f, 0.1f));
    run();
    size_t formats = 0;
    for (const auto& f : framesAt(*tablet)) formats += f.first == Frame::format;
    EXPECT_EQ(formats, 1u) << "a tablet that takes nothing is sent no repeat on top of a full window";
}

TEST_F(ForwarderPipelineTest, aFailedTapFallsBackAndAnnounces48kHz) {
    // The system's rate is deliberately not 48000, so the announced rate cannot have been copied
    // from it.
    audio.rate = 44100;
    // One scripted failure is enough: the muted tap uses it up, and the second start, in monitor
    // mode, succeeds.
    audio.startScript.push_back(platform::SystemAudioFailure{platform::SystemAudioFailure::Stage::tap,
                                                             platform::SystemAudioFailure::Reason::noServer,
                                                             "Connection refused"});
    auto tablet = connectForwarding();
    run();
    EXPECT_TRUE(forwarder->hasFallbackForTesting());
    EXPECT_EQ(audio.modes(), (std::vector<platform::SystemAudioMode>{platform::SystemAudioMode::mutedTap,
                                                                     platform::SystemAudioMode::monitor}));
    EXPECT_EQ(logs.countContaining("进程 tap 不可用（创建进程 tap 失败（Connection refused）；系统音频服务没在跑）"),
              1u)
        << logs.dump();
    // Two seconds make the format repeat due, so it goes out ahead of the block played next.
    executor.advance(2.0);
    audio.playInterleaved(stereo(480, 0, 0));
    run();
    // The health probe (an empty PCM frame) went out meanwhile; it is not under test here.
    std::vector<AudioFrameAccumulator::Cut> frames;
    for (const auto& f : framesAt(*tablet)) {
        if (f.first != Frame::pcm || AudioWire::parsePCMPayload(f.second)->pcm.size() > 0) frames.push_back(f);
    }
    ASSERT_GE(frames.size(), 3u);
    // BB 80 is 48000 in hex.
    EXPECT_EQ(frames[0].second, hexBytes("00 00 BB 80 02 10"));
    EXPECT_EQ(frames[1].second, hexBytes("00 00 BB 80 02 10"));  // the repeat also says 48,000
    EXPECT_EQ(frames[2].first, Frame::pcm);
}

TEST_F(ForwarderPipelineTest, aMicrophoneFrameEndsForwardingAndIsPlayed) {
    auto tablet = connectForwarding();
    ASSERT_TRUE(audio.running());
    // Four bytes of length, one of type, then the payload: the 6 bytes are the rate 3E 80 (16000),
    // 1 channel and 16 bits. In the next frame the 10 bytes are an 8-byte sequence number and a
    // single sample.
    tablet->write(hexBytes("00 00 00 06 00 00 00 3E 80 01 10"));              // 16 kHz mono
    tablet->write(hexBytes("00 00 00 0A 01 00 00 00 00 00 00 00 07 34 12"));  // seq 7
    run();
    EXPECT_FALSE(forwarder->isEnabled());
    EXPECT_TRUE(forwarder->isMicInUse());
    EXPECT_FALSE(settings.boolValue("lm.audioForward"));
    EXPECT_FALSE(audio.running());
    // The capture ends but the connection must stay, as the microphone's sound arrives over the
    // same one.
    EXPECT_TRUE(forwarder->isConnectionReadyForTesting());
    ASSERT_EQ(mic->formats.size(), 1u);
    EXPECT_EQ(mic->formats[0], (std::pair<uint32_t, uint8_t>{16000, 1}));
    ASSERT_EQ(mic->pcm.size(), 1u);
    EXPECT_EQ(mic->pcm[0].second, 7u);
    EXPECT_EQ(mic->pcm[0].first, hexBytes("34 12"));
}

TEST_F(ForwarderPipelineTest, microphoneModeSendsA13ByteKeepAliveAboutOncePerSecond) {
    // Wanting the microphone opens the channel even though forwarding was never switched on.
    forwarder->setMicWanted(true);
    run();
    auto tablet = network.connect("192.168.1.10");
    run();
    ASSERT_TRUE(forwarder->isConnectionReadyForTesting());
    // Empties what was sent during setup, so that later reads show keep-alives alone.
    tablet->takeReceived();
    const auto micFrame = hexBytes("00 00 00 0A 01 00 00 00 00 00 00 00 01 00 00");
    int keepAlives = 0;
    for (int i = 0; i < 150; ++i) {  // 3 s of 20 ms frames
        tablet->write(micFrame);
        run();
        const auto got = tablet->takeReceived();
        if (!got.empty()) {
            // A PCM frame without samples: 4 bytes of length, 1 of type and 8 of sequence number,
            // which is zero.
            EXPECT_EQ(got, hexBytes("00 00 00 08 01 00 00 00 00 00 00 00 00"));
            ++keepAlives;
        }
        executor.advance(0.02);
    }
    // The steps add up to 3 s, and whether two or three keep-alives fall within them depends on
    // when the first is due.
    EXPECT_GE(keepAlives, 2);
    EXPECT_LE(keepAlives, 3);
    // No microphone frames arrive in these 5 s and nothing is sent, so keep-alives depend on
    // incoming frames and not on a free-running timer.
    executor.advance(5);
    EXPECT_TRUE(tablet->takeReceived().empty());
    // A format too short is logged and not passed on.
    tablet->write(hexBytes("00 00 00 05 00 00 00 3E 80 01"));
    run();
    EXPECT_EQ(logs.count("🎤 麦克风：格式帧太短（5 字节）⇒ 丢弃"), 1u) << logs.dump();
    EXPECT_TRUE(mic->formats.empty());
    // The tablet switching its microphone off with forwarding off closes the channel.
    forwarder->setMicWanted(false);
    run();
    EXPECT_EQ(lastAnnouncement()->port, 0);
}

TEST_F(ForwarderPipelineTest, volumeScalesTheBlock) {
    const auto block = hexBytes("E9 03 17 FC FF 7F 00 80");  // 1001, -1001, 32767, -32768
    volume = VolumeState{0.5f, false};
    // 1001 at half volume is 500.5 and becomes 501, and -1001 becomes -501, so halves are rounded
    // away from zero. Capture conversion cuts the fraction off instead.
    EXPECT_EQ(forwarder->applyVolumeGain(block), hexBytes("F5 01 0B FE 00 40 00 C0"));  // 501 -501 16384 -16384
    volume = VolumeState{0.9995f, false};
    // Scaling would turn 32767 into about 32751; the unchanged block shows that a gain this close
    // to 1 is treated as full volume.
    EXPECT_EQ(forwarder->applyVolumeGain(block), block);
    volume = VolumeState{0.00005f, false};
    // Scaling would leave 32767 at about 1.6, so the zeros show that a gain this small is treated
    // as silence.
    EXPECT_EQ(forwarder->applyVolumeGain(block), std::vector<uint8_t>(8, 0));
    volume = VolumeState{1.0f, true};
    // Mute wins over the level, which is at full here.
    EXPECT_EQ(forwarder->applyVolumeGain(block), std::vector<uint8_t>(8, 0));
    // Unreadable: the last gain stays.
    volume.reset();
    // The last gain came from the muted state, so the block stays silent instead of jumping to
    // full volume.
    EXPECT_EQ(forwarder->applyVolumeGain(block), std::vector<uint8_t>(8, 0));
    // A trailing odd byte stays zero.
    volume = VolumeState{0.5f, false};
    EXPECT_EQ(forwarder->applyVolumeGain(hexBytes("E9 03 55")), hexBytes("F5 01 00"));
}

TEST_F(ForwarderPipelineTest, loudnessCountsBlocksAboveMinus80dB) {
    // Moves the clock off zero, so that a recorded time can be told from the initial 0.
    clock.advance(10);
    // A level of 3 out of 32768 is about -80.8 dB, just under the limit; the 4 used below is about
    // -78.3 dB, just over it.
    forwarder->noteAudioEnergy(hexBytes("03 00 03 00"));
    EXPECT_EQ(forwarder->lastAudibleAtForTesting(), 0);
    forwarder->noteAudioEnergy(hexBytes("04 00 04 00"));
    EXPECT_EQ(forwarder->lastAudibleAtForTesting(), clock.uptime());
}

// --- capture conversion -------------------------------------------------------------------

TEST(AudioSamplesTest, floatsConvertByTheTruncatingRule) {
    const float inf = std::numeric_limits<float>::infinity();
    // Values are clamped to the range -1 to 1, multiplied by 32767 and cut towards zero, so 0.5
    // gives 16383 and -32768 is not reached. Infinities and NaN become silence rather than a
    // full-scale click.
    const std::vector<std::pair<float, int16_t>> rows = {{1.5f, 32767},   {1.0f, 32767},     {0.5f, 16383},
                                                         {-1.0f, -32767}, {-2.0f, -32767},   {inf, 0},
                                                         {-inf, 0},       {std::nanf(""), 0}};
    for (const auto& [in, out] : rows) EXPECT_EQ(AudioSamples::toInt16(in), out) << in;
}

// Drives the pump directly. capture() takes the samples at once, but the finished block reaches
// the callback when the queue runs, so blocks stays empty until the executor does.
class CapturePumpTest : public ::testing::Test {
protected:
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    std::vector<std::pair<std::vector<uint8_t>, size_t>> blocks;
    std::shared_ptr<CapturePump> pump = CapturePump::make(
        executor.makeSerialQueue("com.lumaro.audio.forward"),
        [this](std::vector<uint8_t> pcm, size_t frames) { blocks.emplace_back(std::move(pcm), frames); });

    void SetUp() override { pump->open(); }
    void feed(const std::vector<float>& samples, uint32_t channels) {
        // The size is in bytes, 4 for each float. The buffer only points at the samples, which are
        // often a temporary gone before the queue runs, so these tests rely on capture() copying
        // them before it returns.
        platform::SystemAudioBuffer b{samples.data(), samples.size() * 4, channels};
        pump->capture(&b, 1);
    }
};

TEST_F(CapturePumpTest, bufferShapesGiveStereoBlocks) {
    // One interleaved stereo buffer keeps its right channel.
    feed({0.5f, -0.5f, 1.0f, 0.0f}, 2);
    // Two mono buffers are true stereo.
    std::vector<float> l(512, 0.5f), r(512, -1.0f);
    platform::SystemAudioBuffer two[] = {{l.data(), l.size() * 4, 1}, {r.data(), r.size() * 4, 1}};
    pump->capture(two, 2);
    // One mono buffer goes out on both channels.
    feed({0.5f}, 1);
    executor.runUntilIdle();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].first, hexBytes("FF 3F 01 C0 FF 7F 00 00"));
    // The second value counts frames, not samples: four floats in two channels are 2 frames.
    EXPECT_EQ(blocks[0].second, 2u);
    EXPECT_EQ(blocks[1].first.size(), 2048u);
    // The first frame takes one sample from each buffer: 0.5 gives FF 3F and -1.0 gives 01 80,
    // which is -32767.
    EXPECT_EQ(std::vector<uint8_t>(blocks[1].first.begin(), blocks[1].first.begin() + 4), hexBytes("FF 3F 01 80"));
    EXPECT_EQ(blocks[2].first, hexBytes("FF 3F FF 3F"));
}

TEST_F(CapturePumpTest, tooLongBuffersAndAFullPoolAreDropped) {
    // One frame more than a slot holds: the buffer is dropped whole, not shortened, and takes up
    // no slot.
    feed(std::vector<float>(2049 * 2, 0.1f), 2);
    EXPECT_EQ(pump->busySlots(), 0u);
    feed(std::vector<float>(2048 * 2, 0.1f), 2);  // fills one slot exactly
    // With the full-size block above this makes 9 captures for 8 slots, and the last one is
    // dropped because the queue has not run to free any.
    for (int i = 0; i < 8; ++i) feed({0.1f, 0.1f}, 2);
    EXPECT_EQ(pump->busySlots(), 8u);
    executor.runUntilIdle();
    ASSERT_EQ(blocks.size(), 8u);
    EXPECT_EQ(blocks[0].second, 2048u);
    EXPECT_EQ(pump->busySlots(), 0u);
    // The slots are free again once their blocks have been delivered, so capture goes on after an
    // overflow.
    feed({0.1f, 0.1f}, 2);
    executor.runUntilIdle();
    EXPECT_EQ(blocks.size(), 9u);
    // Closed: nothing is taken.
    pump->close();
    feed({0.1f, 0.1f}, 2);
    executor.runUntilIdle();
    EXPECT_EQ(blocks.size(), 9u);
}

}  // namespace
