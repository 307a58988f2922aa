#include "display/session/DiagnosticPictures.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/Files.h"

namespace {

uint8_t clampByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// A frame as A, R, G, B bytes for the PNG encoder; 4:2:0 through BT.709 in its range.
std::optional<platform::CursorImage> argbOfImpl(const platform::PixelBuffer& frame) {
    if (frame.width <= 0 || frame.height <= 0 || frame.planes.empty()) return std::nullopt;
    const bool bgra = frame.format == platform::PixelBuffer::Format::bgra;
    if (!bgra && frame.planes.size() < 2) return std::nullopt;
    const bool video = frame.format == platform::PixelBuffer::Format::yuv420VideoRange;
    platform::CursorImage image;
    image.pixelWidth = static_cast<int>(frame.width);
    image.pixelHeight = static_cast<int>(frame.height);
    image.pointSize = {double(frame.width), double(frame.height)};
    image.argb.resize(static_cast<size_t>(frame.width) * frame.height * 4);
    uint8_t* out = image.argb.data();
    for (int64_t y = 0; y < frame.height; ++y) {
        for (int64_t x = 0; x < frame.width; ++x, out += 4) {
            out[0] = 255;
            if (bgra) {
                const size_t at = static_cast<size_t>(y * frame.strides[0] + x * 4);
                if (at + 3 >= frame.planes[0].size()) continue;
                const uint8_t* px = frame.planes[0].data() + at;
                out[1] = px[2], out[2] = px[1], out[3] = px[0];
                continue;
            }
            const size_t ya = static_cast<size_t>(y * frame.strides[0] + x);
            const size_t ca = static_cast<size_t>((y / 2) * frame.strides[1] + (x / 2) * 2);
            if (ya >= frame.planes[0].size() || ca + 1 >= frame.planes[1].size()) continue;
            double luma = frame.planes[0][ya];
            double cb = frame.planes[1][ca] - 128.0, cr = frame.planes[1][ca + 1] - 128.0;
            if (video) {
                luma = (luma - 16) * 255.0 / 219;
                cb *= 255.0 / 224;
                cr *= 255.0 / 224;
            }
            out[1] = clampByte(luma + 1.5748 * cr);
            out[2] = clampByte(luma - 0.1873 * cb - 0.4681 * cr);
            out[3] = clampByte(luma + 1.8556 * cb);
        }
    }
    return image;
}

// Keeps the newest pictures of the folder; the oldest go first.
void pruneDiagnosticPictures(const std::string& folder, size_t keep) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> pictures;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const bool ours = name.size() > 4 && name.ends_with(".png") &&
                          (name.starts_with("black-") || name.starts_with("space-") || name.starts_with("probe-"));
        if (!ours || !entry.is_regular_file(ec)) continue;
        pictures.emplace_back(entry.last_write_time(ec), entry.path());
    }
    if (pictures.size() <= keep) return;
    std::sort(pictures.begin(), pictures.end());
    for (size_t i = 0; i + keep < pictures.size(); ++i) fs::remove(pictures[i].second, ec);
}

}  // namespace

namespace DiagnosticPictures {

std::string folder() { return platform::files::inHome("Library/Logs/Lumaro"); }

std::optional<platform::CursorImage> argbOf(const platform::PixelBuffer& picture) { return argbOfImpl(picture); }

void write(const platform::PixelBuffer& picture, const std::string& name, const PngEncoder& encode, bool enabled) {
    if (!enabled || !encode) return;
    // Our own names only; a separator would leave the folder.
    if (name.empty() || name.find('/') != std::string::npos) return;
    const auto argb = argbOf(picture);
    if (!argb) return;
    const auto png = encode(*argb);
    if (!png) return;
    const std::string dir = folder();
    platform::files::createDirectories(dir, 0700);
    ::chmod(dir.c_str(), 0700);
    platform::files::atomicWrite(platform::files::joinPath(dir, name),
                                 std::string_view(reinterpret_cast<const char*>(png->data()), png->size()), 0600);
    pruneDiagnosticPictures(dir, maxKept);
}

platform::PixelBufferPtr cropStretched(const platform::PixelBuffer& picture, double cx, double cy, double cw, double ch,
                                       platform::PixelBufferPool& pool) {
    const auto argb = argbOf(picture);
    if (!argb || cw <= 0 || ch <= 0) return nullptr;
    auto out = pool.take();
    if (!out) return nullptr;
    const int64_t w = picture.width, h = picture.height;
    for (int64_t y = 0; y < h; ++y) {
        const int64_t sy = std::clamp<int64_t>(static_cast<int64_t>(cy + (y + 0.5) * ch / h), 0, h - 1);
        uint8_t* dst = out->planes[0].data() + y * out->strides[0];
        for (int64_t x = 0; x < w; ++x, dst += 4) {
            const int64_t sx = std::clamp<int64_t>(static_cast<int64_t>(cx + (x + 0.5) * cw / w), 0, w - 1);
            const uint8_t* src = argb->argb.data() + (sy * w + sx) * 4;
            dst[0] = src[3], dst[1] = src[2], dst[2] = src[1], dst[3] = 255;
        }
    }
    return out;
}

}  // namespace DiagnosticPictures
