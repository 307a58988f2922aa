#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/PixelBuffer.h"

namespace platform {

enum class VideoCodec : uint8_t { h264, hevc };

// The largest picture a compression session is made for: each side at most 8192 and at most
// 35,651,584 pixels (the frame size of the highest H.264 and HEVC levels, 8192 × 4352).
inline constexpr int64_t maxCompressedSide = 8192;
inline constexpr int64_t maxCompressedPixels = 35'651'584;
inline constexpr bool withinCompressionLimits(int64_t width, int64_t height) {
    return width >= 0 && height >= 0 && width <= maxCompressedSide && height <= maxCompressedSide &&
           width * height <= maxCompressedPixels;
}

// What one compression session is asked for: real time, no frame reordering, the Main
// profile, the expected frame rate, an average bit rate with a byte limit over a window, and
// the longest distance between key frames.
struct CompressionSettings {
    int32_t width = 0;
    int32_t height = 0;
    VideoCodec codec = VideoCodec::h264;
    int32_t expectedFrameRate = 0;
    int32_t averageBitRate = 0;
    int64_t dataRateLimitBytes = 0;
    double dataRateLimitSeconds = 1.0;
    int32_t maxKeyFrameInterval = 1;
};

// How the units of a compressed sample are delimited: each behind its length as a 4-byte
// big-endian integer, or each introduced by a start code (00 00 01 or 00 00 00 01). A backend
// states its form; nobody guesses it from the bytes.
enum class NalForm : uint8_t { lengthPrefixed, startCodes };

// One output of a compression session.
struct CompressedSample {
    int32_t status = 0;  // 0 when the frame was compressed
    bool dataReady = true;
    // None when the sample carries no data buffer.
    std::optional<std::vector<uint8_t>> data;
    NalForm form = NalForm::lengthPrefixed;
    // The "not a sync sample" attachment: none when the sample has no attachments.
    std::optional<bool> notSync;
    // The parameter sets of the sample's format description, in the codec's order (H.264: SPS,
    // PPS; HEVC: VPS, SPS, PPS); none when the sample has no format description.
    std::optional<std::vector<std::vector<uint8_t>>> parameterSets;
};

// One configured compressor. Frames may be submitted from any thread; output arrives through
// the callback given at creation, on whatever thread the backend uses, possibly inside
// `encodeFrame`.
class CompressionSession {
public:
    virtual ~CompressionSession() = default;
    // 0 once submitted; a backend error otherwise. The backend may read the frame's planes in
    // place and keep them for as long as it holds the pointer.
    virtual int32_t encodeFrame(const PixelBufferPtr& frame, double presentationTime, bool forceKeyFrame) = 0;
    // Ends the session; nothing is delivered after it returns. Idempotent.
    virtual void invalidate() = 0;
};

class VideoCompression {
public:
    using Output = std::function<void(const CompressedSample&)>;
    virtual ~VideoCompression() = default;
    // Null when no session can be made for these settings; always for a picture outside the
    // limits above.
    virtual std::unique_ptr<CompressionSession> create(const CompressionSettings& settings, Output output) = 0;
};

// The units of a buffer in start-code form: the bytes after each start code up to the next
// one or the end; bytes before the first start code are dropped.
std::vector<std::span<const uint8_t>> splitStartCodeUnits(std::span<const uint8_t> bytes);
// The same units, each behind its length as a 4-byte big-endian integer.
std::vector<uint8_t> startCodesToLengthPrefixed(std::span<const uint8_t> bytes);
// The units of a length-prefixed buffer; none once a length runs past the end.
std::optional<std::vector<std::span<const uint8_t>>> splitLengthPrefixedUnits(std::span<const uint8_t> bytes);

}  // namespace platform
