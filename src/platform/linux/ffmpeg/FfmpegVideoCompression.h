#pragma once

#include "platform/VideoCompression.h"

namespace platform::ffmpeg {

// Video compression on libavcodec: libx264 for H.264, libx265 for HEVC, tuned for real-time
// screen content (ultrafast, zero latency, Main profile, no B-frames, a forced key frame is an
// IDR). Output is in start-code form; the parameter sets come from the codec's global header.
// The input is converted with libswscale to what the codec takes; the stream states BT.709
// and the range of the frames it is given (full range unless the first frame is '420v').
class FfmpegVideoCompression final : public VideoCompression {
public:
    static FfmpegVideoCompression& shared();
    std::unique_ptr<CompressionSession> create(const CompressionSettings& settings,
                                               Output output) override;
};

// The NAL unit type of a unit's first bytes for the codec.
int nalUnitType(VideoCodec codec, std::span<const uint8_t> unit);

}  // namespace platform::ffmpeg
