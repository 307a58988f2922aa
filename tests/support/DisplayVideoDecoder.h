#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "display/wire/DisplayFormatPayload.h"

// The tablet's video decoder, on libavcodec: given the format message's parameter sets, it
// decodes length-prefixed frames into RGB pictures (converted with the colour range and matrix
// the stream states).
class DisplayVideoDecoder {
public:
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows packed
        bool keyFrame = false;
        bool fullRange = false;
        bool bt709 = false;
        // The mean colour of a rectangle of the picture.
        std::array<double, 3> mean(int x, int y, int w, int h) const;
    };

    DisplayVideoDecoder();
    ~DisplayVideoDecoder();
    DisplayVideoDecoder(const DisplayVideoDecoder&) = delete;
    DisplayVideoDecoder& operator=(const DisplayVideoDecoder&) = delete;

    // Opens the codec for a new format; false when it cannot.
    bool setFormat(const DisplayFormatPayload::Decoded& format);
    // One frame of the `video` channel (the encode time, then the length-prefixed units);
    // nothing when the frame does not decode into a picture.
    std::optional<Picture> decodeVideoPayload(std::span<const uint8_t> payload);
    std::optional<Picture> decodeLengthPrefixed(std::span<const uint8_t> avcc);

private:
    struct State;
    std::unique_ptr<State> state_;
};
