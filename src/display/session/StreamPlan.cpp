/*
 * Stateless arithmetic on picture sizes: it fits a requested size to the encoder, picks the
 * canvas, scales or crops it, and sets frame rate and bitrate. Input that gives no usable result
 * yields none or the unit rectangle, depending on the function.
 */
#include "display/session/StreamPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/VideoCompression.h"

namespace StreamPlan {

int64_t nint(double x) { return static_cast<int64_t>(std::round(x)); }

bool withinEncoderLimits(PixelSize size) { return platform::withinCompressionLimits(size.width, size.height); }

// A request whose evened size fits is returned as asked, odd sides included. Otherwise one factor
// shrinks both sides; the root is there because area falls with its square, so four times the
// allowed pixels gives 0.5.
PixelSize encodableRequest(uint16_t width, uint16_t height) {
    const PixelSize asked{width, height};
    if (withinEncoderLimits({even(width), even(height)})) return asked;
    const double w = width, h = height;
    const double scale = std::min({static_cast<double>(platform::maxCompressedSide) / std::max(w, h),
                                   std::sqrt(static_cast<double>(platform::maxCompressedPixels) / (w * h)), 1.0});
    // Rounded down, so the scaled pair never passes a limit; a hair of slack for the division.
    const auto side = [scale](double v) {
        if (v < 2) return static_cast<int64_t>(v);
        return std::max<int64_t>(even(static_cast<int64_t>(std::floor(v * scale + 1e-6))), 2);
    };
    PixelSize out{side(w), side(h)};
    if (out.width > platform::maxCompressedSide) out.width = platform::maxCompressedSide;
    if (out.height > platform::maxCompressedSide) out.height = platform::maxCompressedSide;
    return out;
}

// 0 to 15 give 15, 16 to 60 stay as they are, higher values give 60.
int frameRate(uint8_t fps) { return std::min(fps >= 16 ? int{fps} : 15, 60); }

Canvas canvas(uint16_t width, uint16_t height, PixelSize mainDisplayPixels) {
    const PixelSize asked{even(width), even(height)};
    if (asked.width != 0 && asked.height != 0) return {asked, false};
    return {{even(mainDisplayPixels.width), even(mainDisplayPixels.height)}, true};
}

// A new width needs only the 64-pixel minimums; with the width unchanged the height must differ,
// so choosing the current size does not apply.
bool displaySizeApplies(PixelSize canvas, PixelSize chosen) {
    if (chosen.width != canvas.width) return chosen.width >= 64 && chosen.height >= 64;
    return canvas.width >= 64 && chosen.height >= 64 && chosen.height != canvas.height;
}

std::optional<PixelSize> scaledCanvas(PixelSize canvas, double scale) {
    // Written as a negation so that NaN is refused too.
    if (!(scale > 0 && scale < 1)) return std::nullopt;
    const PixelSize scaled{even(nint(static_cast<double>(canvas.width) * scale)),
                           even(nint(static_cast<double>(canvas.height) * scale))};
    if (scaled.width < 64 || scaled.height < 64) return std::nullopt;
    return scaled;
}

std::optional<int64_t> alignedHeight(PixelSize canvas, double aspect) {
    if (!(aspect > 0.1) || !std::isfinite(aspect)) return std::nullopt;
    const double raw = static_cast<double>(canvas.width) / aspect;
    // The bound keeps nint's cast within int64_t. A 2000x1200 canvas at aspect 1.6 gives 1250; at
    // 1.67 it gives 1198, less than 5 away, so none.
    if (!std::isfinite(raw) || std::abs(raw) > 1e15) return std::nullopt;
    int64_t h = nint(raw);
    if (h < 2) return std::nullopt;
    h = even(h);
    if (std::llabs(h - canvas.height) < 5) return std::nullopt;
    return h;
}

platform::Rect visibleBand(PixelSize canvas, int64_t heightBefore, PixelSize panel) {
    if (canvas.width < 2 || canvas.height < 2 || heightBefore < 2 || panel.width < 2 || panel.height < 2) {
        return unitRect;
    }
    const double W = static_cast<double>(canvas.width), H = static_cast<double>(canvas.height);
    const double H0 = static_cast<double>(heightBefore);
    const double Pw = static_cast<double>(panel.width), Ph = static_cast<double>(panel.height);
    // k fits the panel's shape inside the canvas; fw and fh are its shares of the canvas. For a
    // 2000x1000 canvas and panel with 500 before, t is 1, vy is 0.5 and the band is {0, 0.25, 1,
    // 0.5}. The band is in fractions of that fitted area and may reach past its edges.
    const double k = std::min(W / Pw, H / Ph);
    const double t = std::max(1.0, H0 / H);
    const double fh = k * Ph / H;
    const double fw = k * Pw / W;
    const double offY = (1 - fh) / 2;
    const double offX = (1 - fw) / 2;
    const double vx = std::min(1 / t, 1.0);
    const double vy = std::min(H0 / (t * H), 1.0);
    const platform::Rect band{((1 - vx) / 2 - offX) / fw, ((1 - vy) / 2 - offY) / fh, vx / fw, vy / fh};
    if (std::isfinite(band.x) && std::isfinite(band.y) && std::isfinite(band.width) && std::isfinite(band.height) &&
        band.width > 0 && band.height > 0) {
        return band;
    }
    return unitRect;
}

std::optional<MirrorFill> mirrorFill(PixelSize canvas, platform::Size points, PixelSize pixels) {
    const double Wp = points.width, Hp = points.height;
    if (canvas.width < 2 || canvas.height < 2 || !(Wp > 1) || !(Hp > 1)) return std::nullopt;
    const double c = static_cast<double>(canvas.width) / static_cast<double>(canvas.height);
    const double d = Wp / Hp;
    // The largest centred crop of the display with the canvas's shape. A 1600x1000 canvas on
    // 1920x1080 points keeps the full height and takes a width of 1728, so offX is 96 and
    // inputRect is {0.05, 0, 0.9, 1}.
    const double sw = c >= d ? Wp : Hp * c;
    const double sh = c >= d ? Wp / c : Hp;
    if (!(sw > 1) || !(sh > 1) || sw > Wp + 0.5 || sh > Hp + 0.5) return std::nullopt;
    MirrorFill fill;
    fill.widthShare = sw / Wp;
    fill.heightShare = sh / Hp;
    const double offX = (Wp - sw) / 2, offY = (Hp - sh) / 2;
    fill.sourceRect = {offX, offY, sw, sh};
    fill.reportedSize = {even(std::max<int64_t>(nint(fill.widthShare * static_cast<double>(pixels.width)), 2)),
                         even(std::max<int64_t>(nint(fill.heightShare * static_cast<double>(pixels.height)), 2))};
    fill.inputRect = {offX / Wp, offY / Hp, fill.widthShare, fill.heightShare};
    return fill;
}

int32_t bitrate(PixelSize canvas, int fps, double bitsPerPixel, int32_t capBps) {
    const double product = static_cast<double>(canvas.width) * static_cast<double>(canvas.height) * fps * bitsPerPixel;
    // The cap is applied last, so it wins over the 2,000,000 floor. 1920x1080 at 60 fps and 0.1
    // bits per pixel gives 12,441,600 before the cap.
    const double chosen = std::min(std::max(product, 2'000'000.0), static_cast<double>(capBps));
    return static_cast<int32_t>(chosen);
}

}  // namespace StreamPlan
