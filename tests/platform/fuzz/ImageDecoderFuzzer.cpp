// Any bytes a tablet sends as a picture: the header's size and a decode into a small box either
// fail or give exactly the pixels asked for, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/linux/qt/QtImageDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::QtImageDecoder decoder;
    const platform::Bytes bytes(data, data + size);
    const platform::ImageSource source{&bytes, {}};
    const auto header = decoder.pixelSize(source);
    if (!header) return 0;
    if (header->width < 1 || header->height < 1) std::abort();
    // The window decodes nothing above 100 megapixels; keep the fuzzer's own runs small too.
    if (static_cast<double>(header->width) * header->height > 4'000'000) return 0;
    const int w = header->width > 64 ? 64 : header->width;
    const int h = header->height > 48 ? 48 : header->height;
    if (const auto image = decoder.decodeScaled(source, w, h)) {
        if (image->width != w || image->height != h) std::abort();
        if (image->rgba.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 4) std::abort();
    }
    return 0;
}
