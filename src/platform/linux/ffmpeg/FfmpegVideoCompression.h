#pragma once

#include "platform/VideoCompression.h"

namespace platform::ffmpeg {

// Video compression on libavcodec: libx264 for H.264, libx265 for HEVC, tuned for real-time
// screen content (ultrafast, zero latency, Main profile, no B-frames, a forced key frame is an
// IDR). Output is in start-code form; the parameter sets come from the codec's global header.
// Captured 4:2:0 frames go to libx264 as they are (bi-planar) and to libx265 with only the
// chroma split; other input is converted once into the codec's layout. The stream states BT.709
// and the range of the frames it is given (full range unless the first frame is '420v').
class FfmpegVideoCompression final : public VideoCompression {
public:
    // libx264's threads in the shared instance. Two slices cost about the CPU per frame of one
    // thread and take half its wall time, so a 1080p frame is encoded well inside 1/60 s on a
    // busy machine; more threads, and libavcodec's default of one per core, cost more CPU for
    // no gain. The bench sweeps the count.
    static constexpr int defaultThreads = 2;
    explicit FfmpegVideoCompression(int threads = defaultThreads) : threads_(threads) {}
    static FfmpegVideoCompression& shared();
    std::unique_ptr<CompressionSession> create(const CompressionSettings& settings, Output output) override;

private:
    const int threads_;
};

// The NAL unit type of a unit's first bytes for the codec.
int nalUnitType(VideoCodec codec, std::span<const uint8_t> unit);

}  // namespace platform::ffmpeg
