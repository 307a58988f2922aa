/*
 * Encodes a cursor picture as an 8-bit RGBA PNG in memory. The pixels are checked and reordered
 * first, then libpng writes through a callback that appends to the result vector; a libpng error
 * jumps back into the encoder, which gives nullopt.
 */
#include "platform/PngEncoding.h"

#include <png.h>

#include <csetjmp>

namespace platform {

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Passed because libpng's default flush would treat the io pointer as a FILE, and here it is a
// vector.
void noFlush(png_structp) {}

}  // namespace

std::optional<std::vector<uint8_t>> encodeCursorPng(const CursorImage& image) {
    const int width = image.pixelWidth;
    const int height = image.pixelHeight;
    // With both sides at most 4096, the pixel data stays within 4096 * 4096 * 4 = 67108864 bytes.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return std::nullopt;
    if (image.argb.size() != static_cast<size_t>(width) * height * 4) return std::nullopt;
    // PNG stores red, green, blue, alpha.
    std::vector<uint8_t> rgba(image.argb.size());
    // For example, the bytes 80 FF 00 10 (alpha first) become FF 00 10 80.
    for (size_t i = 0; i < image.argb.size(); i += 4) {
        rgba[i] = image.argb[i + 1];
        rgba[i + 1] = image.argb[i + 2];
        rgba[i + 2] = image.argb[i + 3];
        rgba[i + 3] = image.argb[i];
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return std::nullopt;
    }
    // Built before setjmp so that a jump back skips no constructor or destructor of these vectors.
    std::vector<uint8_t> out;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = rgba.data() + static_cast<size_t>(y) * width * 4;
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return std::nullopt;
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace platform
