#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "display/wire/DisplayWire.h"
#include "platform/PixelBuffer.h"

// One captured picture as the capturers hand it on; the capturers and the encoder agree on
// the layout, the session only passes it through.
using PixelBuffer = platform::PixelBuffer;
using PixelBufferPtr = platform::PixelBufferPtr;

// The video encoder of one session: one configuration at a time, parameter sets once per
// configuration, every frame in the length-prefixed form with the time it was encoded.
class FrameEncoding {
public:
    using FormatHandler = std::function<void(DisplayWire::Codec codec, DisplayWire::Bytes sps, DisplayWire::Bytes pps,
                                             std::optional<DisplayWire::Bytes> vps)>;
    using FrameHandler = std::function<void(DisplayWire::Bytes avcc, uint64_t encodedAtMs)>;
    struct FrameTypeBytes {
        int64_t keyBytes = 0;
        int64_t keyCount = 0;
        int64_t deltaBytes = 0;
    };
    // The error a frame gets while nothing is configured.
    static constexpr int32_t invalidSession = -12903;

    virtual ~FrameEncoding() = default;

    virtual void setOnFormatDescription(FormatHandler handler) = 0;
    virtual void setOnEncodedFrame(FrameHandler handler) = 0;
    // Replaces the configuration; false when none can be made for these values.
    virtual bool configure(int32_t width, int32_t height, int32_t fps, int32_t bitrateBps,
                           DisplayWire::Codec codec) = 0;
    // 0 once submitted; `invalidSession` without a configuration.
    virtual int32_t encode(const PixelBufferPtr& frame, double presentationTime) = 0;
    virtual void requestKeyFrame() = 0;
    virtual void invalidate() = 0;
    virtual FrameTypeBytes drainFrameTypeBytes() = 0;
    virtual int64_t configuredWidth() const = 0;
    virtual int64_t configuredHeight() const = 0;
};
