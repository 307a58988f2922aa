// The stored display choices: each reads its key as a text and takes the case whose raw value
// it matches, or its default for no value, a value of another kind or an unknown text.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/log/LumaroGestureLog.h"
#include "display/settings/DisplayCaptureMode.h"
#include "display/settings/DisplayMirrorFit.h"
#include "display/settings/DisplayQuality.h"
#include "display/settings/DisplaySize.h"
#include "display/settings/DisplayTransport.h"
#include "l10n/LMText.h"

namespace {

// T must offer allCases() and rawValue(). The comparison is exact, so "Mirror" does not match
// "mirror", and a case left out of allCases() could be stored but not read back.
template <class T>
std::optional<T> caseOf(std::string_view text) {
    for (T value : T::allCases()) {
        if (value.rawValue() == text) return value;
    }
    return std::nullopt;
}

// The fallback is only returned, not written, so an unknown text stays in the settings until the
// next store.
template <class T>
T stored(const platform::Settings& settings, const char* key, T fallback) {
    const auto text = settings.string(key);
    if (!text) return fallback;
    return caseOf<T>(*text).value_or(fallback);
}

template <class T>
void store(platform::Settings& settings, const char* key, T value) {
    // Writes the same text that caseOf compares with, so a stored choice reads back as itself.
    // Renaming a raw value makes choices stored earlier read as the default.
    settings.setString(key, std::string(value.rawValue()));
}

}  // namespace

// The capture mode.

std::optional<DisplayCaptureMode> DisplayCaptureMode::fromRawValue(std::string_view text) {
    return caseOf<DisplayCaptureMode>(text);
}
std::string_view DisplayCaptureMode::rawValue() const { return value_ == mirror ? "mirror" : "virtual"; }
std::string DisplayCaptureMode::displayName() const { return value_ == mirror ? LMText("镜像同屏") : LMText("拓展屏"); }
DisplayCaptureMode DisplayCaptureMode::current(const platform::Settings& settings) {
    return stored<DisplayCaptureMode>(settings, key, virtual_);
}
DisplayCaptureMode DisplayCaptureMode::currentSecondary(const platform::Settings& settings) {
    return stored<DisplayCaptureMode>(settings, secondaryKey, virtual_);
}
void DisplayCaptureMode::set(platform::Settings& settings, DisplayCaptureMode mode) { store(settings, key, mode); }
void DisplayCaptureMode::setSecondary(platform::Settings& settings, DisplayCaptureMode mode) {
    store(settings, secondaryKey, mode);
}

// The mirror fit.

std::string DisplayMirrorFit::displayName() const { return value_ == fill ? LMText("铺满") : LMText("完整"); }
DisplayMirrorFit DisplayMirrorFit::current(const platform::Settings& settings) {
    return stored<DisplayMirrorFit>(settings, key, complete);
}
DisplayMirrorFit DisplayMirrorFit::currentSecondary(const platform::Settings& settings) {
    return stored<DisplayMirrorFit>(settings, secondaryKey, complete);
}
void DisplayMirrorFit::set(platform::Settings& settings, DisplayMirrorFit fit) { store(settings, key, fit); }
void DisplayMirrorFit::setSecondary(platform::Settings& settings, DisplayMirrorFit fit) {
    store(settings, secondaryKey, fit);
}

// The quality tier.

std::optional<DisplayQuality> DisplayQuality::fromRawValue(std::string_view text) {
    return caseOf<DisplayQuality>(text);
}
// The return after the switch covers a value outside the enumerators; it agrees with the default
// of current().
std::string_view DisplayQuality::rawValue() const {
    switch (value_) {
        case best:
            return "best";
        case balanced:
            return "balanced";
        case extreme:
            return "extreme";
    }
    return "best";
}
std::string DisplayQuality::displayName() const {
    switch (value_) {
        case best:
            return LMText("最佳");
        case balanced:
            return LMText("平衡");
        case extreme:
            return LMText("极致");
    }
    return LMText("最佳");
}
// The match is exact: "usb" counts as wireless and gets the lower figures below.
bool DisplayQuality::isCableLink(std::string_view label) { return label == "USB" || label == "有线"; }
// Passed with bitsPerPixel to StreamPlan::bitrate, this is the upper limit. A 1920×1080 stream at
// 60 frames and 0.05 bits per pixel asks for 6,220,800 bit/s, so `balanced` is held to 4,000,000
// while `best` keeps its figure on either link.
int32_t DisplayQuality::bitrateCapBps(std::string_view forLink) const {
    const bool cable = isCableLink(forLink);
    switch (value_) {
        case best:
            return cable ? 12'000'000 : 8'000'000;
        case balanced:
            return 4'000'000;
        case extreme:
            return cable ? 36'000'000 : 12'000'000;
    }
    return 8'000'000;
}
double DisplayQuality::bitsPerPixel(std::string_view forLink, const platform::Settings& settings) const {
    const bool cable = isCableLink(forLink);
    switch (value_) {
        case best:
            return cable ? 0.06 : 0.05;
        case balanced:
            return 0.05;
        case extreme: {
            // A cable returns before the setting is read, so the stored value affects wireless
            // links only. Zero and negative values give 0.042, which is 5,225,472 bit/s for
            // 1920×1080 at 60 frames.
            if (cable) return 0.12;
            const double stored = settings.doubleValue(wifiBppKey);
            return stored > 0 ? stored : 0.042;  // NaN is not above 0 either
        }
    }
    return 0.05;
}
DisplayQuality DisplayQuality::current(const platform::Settings& settings) {
    return stored<DisplayQuality>(settings, key, best);
}
void DisplayQuality::set(platform::Settings& settings, DisplayQuality quality) { store(settings, key, quality); }

// The picture size.

std::optional<DisplaySize> DisplaySize::fromRawValue(std::string_view text) { return caseOf<DisplaySize>(text); }
std::string_view DisplaySize::rawValue() const { return value_ == native ? "native" : "larger"; }
std::string DisplaySize::title() const { return value_ == native ? LMText("原版") : LMText("更大字体"); }

// Halves the panel's pixels into points, applies the choice's scale, then raises a short side that
// is too small and finally cuts a long side that is too large. Both results are even and at least
// 2. At a scale of 1, a panel of 2732×2048 comes to 1366×1024 before the limits, the same size a
// panel without positive sides gets.
std::pair<int, int> DisplaySize::points(int64_t panelPixelW, int64_t panelPixelH, DisplaySize choice) {
    if (panelPixelW <= 0 || panelPixelH <= 0) return {1366, 1024};
    const double s = choice.pointsScale();
    // Halves round away from zero; a side this large is cut by the maximum below anyway.
    const auto scaled = [s](int64_t pixels) {
        return static_cast<int64_t>(std::round(static_cast<double>(pixels) / 2.0 * s));
    };
    // Rounds down to even: at a scale of 1, a side of 2050 pixels gives 1025 points and then 1024.
    const auto evenDown = [](int64_t v) { return v - v % 2; };
    const int64_t w = scaled(panelPixelW);
    const int64_t h = scaled(panelPixelH);
    int64_t width = std::max<int64_t>(2, evenDown(w));
    int64_t height = h < 2 ? 2 : evenDown(h);

    const int64_t shortSide = std::min(width, height);
    const int64_t longSide = std::max(width, height);
    if (shortSide >= 1 && shortSide < minimumTwoXPoints) {
        // The long side grows by the same ratio as the short one, which keeps the aspect up to
        // rounding: a 600×800 shape becomes the minimum by four thirds of the minimum.
        const double raised =
            std::round(static_cast<double>(longSide) * minimumTwoXPoints / static_cast<double>(shortSide));
        // Bounded while still a double, because converting a value beyond the int64_t range is
        // undefined.
        const int64_t l = evenDown(static_cast<int64_t>(std::min(raised, 4.0e18)));
        // Decides which axis gets the minimum; a square counts as landscape, with its height set
        // to the minimum.
        const bool portrait = width < height;
        if (l < 2) {
            width = portrait ? minimumTwoXPoints : 2;
            height = portrait ? 2 : minimumTwoXPoints;
        } else {
            width = portrait ? minimumTwoXPoints : l;
            height = portrait ? l : minimumTwoXPoints;
        }
    }

    // Applied after the raise, so the maximum wins: a very elongated panel can end with its short
    // side below the minimum again. Half the pixel limit is used because pixels() doubles the
    // points.
    constexpr int64_t maxPoints = maximumPixelsPerAxis / 2;
    const int64_t largest = std::max(width, height);
    if (largest > maxPoints) {
        // 128-bit products: a side near the top of the range times 4096 must not wrap.
        const auto fitted = [&](int64_t side) {
            const auto v = static_cast<int64_t>(static_cast<__int128>(side) * maxPoints / largest);
            return std::max<int64_t>(2, evenDown(v));
        };
        // `fitted` divides by `largest`, taken before either side changes, so both sides shrink by
        // the same ratio even though width is assigned first.
        width = fitted(width);
        height = fitted(height);
    }
    return {static_cast<int>(width), static_cast<int>(height)};
}

// Built from the points rather than the panel, so the limits and even rounding carry over: each
// side is a multiple of 4, and a 2050-pixel side at a scale of 1 becomes 2048 when no limit
// applies.
std::pair<int, int> DisplaySize::pixels(int64_t panelPixelW, int64_t panelPixelH, DisplaySize choice) {
    const auto [w, h] = points(panelPixelW, panelPixelH, choice);
    return {w * 2, h * 2};
}

// Shows points, not pixels, because they set how large things look; the numbers are half of what
// pixels() gives.
std::string DisplaySize::caption(int64_t panelPixelW, int64_t panelPixelH, DisplaySize choice) {
    const auto [w, h] = points(panelPixelW, panelPixelH, choice);
    return "看起来 " + std::to_string(w) + " × " + std::to_string(h);
}

// Takes writable settings because the first read may change them. The marker makes the change
// happen once: a missing choice or "native" becomes "larger", other texts stay, and a "native"
// stored after that first read is kept.
DisplaySize DisplaySize::current(platform::Settings& settings) {
    if (!settings.contains(migrationKey)) {
        settings.setBool(migrationKey, true);
        const auto text = settings.string(defaultsKey);
        if (!text || *text == "native") {
            settings.setString(defaultsKey, "larger");
            LumaroGestureLog::write(
                "🖥 画面尺寸：默认档改为「更大字体（推荐）」（v3.108.48 一次性迁移；想回到原版在面板上点一下即可）");
        }
    }
    return stored<DisplaySize>(settings, defaultsKey, larger);
}
void DisplaySize::set(platform::Settings& settings, DisplaySize size) { store(settings, defaultsKey, size); }

// The transport preference.

std::optional<DisplayTransport> DisplayTransport::fromRawValue(std::string_view text) {
    return caseOf<DisplayTransport>(text);
}
// `auto` is a keyword, so the case has an underscore that the stored text lacks.
std::string_view DisplayTransport::rawValue() const {
    switch (value_) {
        case auto_:
            return "auto";
        case wifi:
            return "wifi";
        case wired:
            return "wired";
    }
    return "auto";
}
std::string DisplayTransport::displayName() const {
    switch (value_) {
        case auto_:
            return LMText("自动");
        case wifi:
            return LMText("Wi-Fi 通道");
        case wired:
            return LMText("有线（USB）通道");
    }
    return LMText("自动");
}
DisplayTransport DisplayTransport::current(const platform::Settings& settings) {
    return stored<DisplayTransport>(settings, defaultsKey, auto_);
}
void DisplayTransport::set(platform::Settings& settings, DisplayTransport transport) {
    store(settings, defaultsKey, transport);
}
