#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Base64.h"

namespace platform {

// A picture in memory: rows top down, four bytes a pixel in the order red, green, blue, alpha,
// alpha not premultiplied, no padding between rows.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    bool operator==(const DecodedImage&) const = default;
};

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// Where an image's bytes are: in memory, or in a local file.
struct ImageSource {
    const Bytes* data = nullptr;  // not owned; read during the call only
    std::string path;             // used when `data` is null
};

// Reads image files (PNG, JPEG, ...). Every call may run on any thread and side by side with
// others, so the slow decode stays off the main thread.
class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;
    // The pixel size the header states, without decoding the picture; none when the bytes are
    // not an image this decoder knows.
    virtual std::optional<PixelSize> pixelSize(const ImageSource& source) = 0;
    // The picture decoded and scaled to exactly `width` × `height` (smoothly, as a thumbnail);
    // none when it does not decode.
    virtual std::optional<DecodedImage> decodeScaled(const ImageSource& source, int width, int height) = 0;
};

// Knows no image: every bubble shows its fallback.
class NoImageDecoder final : public ImageDecoder {
public:
    std::optional<PixelSize> pixelSize(const ImageSource&) override { return std::nullopt; }
    std::optional<DecodedImage> decodeScaled(const ImageSource&, int, int) override { return std::nullopt; }
};

}  // namespace platform
