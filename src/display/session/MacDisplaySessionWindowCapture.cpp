// A virtual stream captures a full-screen window alone: probes find the window (every 0.8 s,
// on the video full-screen mode's refresh and after a Space change), the capture switches
// between the display and the window, the tablet's input maps onto the window, and the output
// and the encoder follow the window's proportions. A mirror stream only keeps the video
// full-screen mode's state in step.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "display/session/DisplayInputContext.h"
#include "display/session/MacDisplaySession.h"

namespace {

// All times here are in seconds. This one is how long after a Space change a window search is
// still told that the change was recent.
constexpr double recentSpaceSwitch = 2;
constexpr double videoKeepAfterSpace = 1.2;
constexpr double spaceRebuildSpacing = 10;
// Pixels per side by which the output may differ from the encoder's size before a changed window
// frame is worth a rebuild.
constexpr int64_t outputSizeTolerance = 4;

// A number as the platform describes a rectangle's parts: shortest form, whole numbers with ".0".
std::string number(double v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string out(buf, ec == std::errc() ? end : buf);
    // 1440 becomes "1440.0" while 0.5 stays as it is. The letters in the search keep the suffix
    // off exponents and off "inf" and "nan".
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
}

std::string rectText(const platform::Rect& r) {
    std::string text = "(";
    text.append(number(r.x)).append(", ").append(number(r.y)).append(", ").append(number(r.width)).append(", ");
    text.append(number(r.height)).push_back(')');
    return text;
}

// The format must consume no more than four doubles, in this order; text beyond the buffer is cut
// off.
std::string format(const char* fmt, double a, double b, double c, double d) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a, b, c, d);
    return buf;
}

std::string whole(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

}  // namespace

std::optional<uint32_t> MacDisplaySession::captureWindowID() const { return captureWindowID_; }

platform::Rect MacDisplaySession::capturedWindowFrame() const { return capturedWindowFrame_; }

// Looks up the display the input context currently points at, so the result follows
// `setDisplayID`. An empty rectangle means it was not found, and callers must test the sides
// before dividing by them.
platform::Rect MacDisplaySession::streamedDisplayBounds() const {
    if (!env_.displays) return {};
    const uint32_t id = DisplayInputContext::displayID();
    for (const auto& d : env_.displays->activeDisplays()) {
        if (d.id == id) return d.bounds;
    }
    return {};
}

// Takes the same lock as the first start and the stop, and tests the state only once it holds it,
// so a restart queued before a stop cannot bring the capture back.
void MacDisplaySession::restartVirtualSource(Target target, std::optional<uint32_t> windowID) {
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    env_.executor->globalQueue(platform::Priority::userInitiated).async([weak, target, windowID] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard startLock(self->captureStartLock_);
        if (!self->streaming_.load() || self->isTerminating()) return;
        self->virtualCapturer_->restart(target.width, target.height, target.fps, windowID);
    });
}

// Looks for the window on the capture source queue and applies the answer on the main queue. Calls
// that arrive while a search is under way are dropped rather than queued, so a slow search cannot
// pile up others behind it.
void MacDisplaySession::refreshCaptureSourceIfNeeded() {
    if (!streaming_.load() || isTerminating()) return;
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    if (captureMode_.load() != DisplayCaptureMode::virtual_) {
        captureSourceQueue_->async([weak] {
            auto self = weak.lock();
            if (self && self->streaming_.load()) self->env_.videoFullScreen->syncMirrorFullScreenActive();
        });
        return;
    }
    {
        std::lock_guard lock(captureSourceProbeLock_);
        if (captureSourceProbeInFlight_) return;
        captureSourceProbeInFlight_ = true;
    }
    // Read before the hop, so the queued block works on copies and not on members that the main
    // queue may be changing.
    const auto active = captureWindowID_;
    const double now = env_.clock->uptime();
    const double switched = spaceSwitchAt();
    // Zero means no Space change has been seen. With a change at 100, a search at 101.5 counts as
    // recent and one at 102 does not.
    const bool recent = switched > 0 && now - switched < recentSpaceSwitch;
    captureSourceQueue_->async([weak, active, recent] {
        auto self = weak.lock();
        if (!self) return;
        if (self->streaming_.load()) {
            auto& fullScreen = *self->env_.videoFullScreen;
            auto result = fullScreen.nativeFullScreenWindow(active, recent);
            // A non-video app in native full screen on the streamed display: the guard takes it out.
            if (!result && !active && self->env_.applier->menuBarIsHidden()) {
                if (const auto bundle = self->frontmostBundleID()) {
                    if (fullScreen.isWhitelisted(*bundle, false) && !fullScreen.isBrowserApp(*bundle) &&
                        !fullScreen.isVideoScene(*bundle)) {
                        fullScreen.onSystemChange("全屏看门狗兜底");
                    }
                }
            }
            self->env_.executor->mainQueue().async([weak, result] {
                if (auto again = weak.lock()) again->applyCaptureSourceProbeResult(result);
            });
        }
        std::lock_guard lock(self->captureSourceProbeLock_);
        // Cleared even when the stream stopped in the meantime; if it stayed set, every later
        // refresh of a virtual stream would return at the top. It is cleared once the result is
        // posted, not once it is applied.
        self->captureSourceProbeInFlight_ = false;
    });
}

// Sorts the answer into three cases: the window is gone, the same window has moved or been
// resized, or there is another window. The first and last go through the full source change; the
// middle one is settled here.
void MacDisplaySession::applyCaptureSourceProbeResult(std::optional<FullScreenWindow> r) {
    if (!streaming_.load() || isTerminating() || captureMode_.load() != DisplayCaptureMode::virtual_) return;
    const auto current = captureWindowID_;
    if (!r) {
        // Nothing found while the whole display is captured is the normal state. Returning here
        // keeps the periodic search from rebuilding a plain desktop stream.
        if (!current) return;
        log("🖥 显示器：采集源看门狗发现该换源（当前=#" + std::to_string(*current) +
            " ⇒ 目标=整屏）");
        applyCaptureSourceAfterSpaceChange(std::nullopt, true);
        return;
    }
    const bool letterbox = env_.settings->boolValue(letterboxKey);
    // A switched letterbox setting changes the mapping even if the window has not moved, so it is
    // handled before the unchanged-frame return below.
    if (letterbox != appliedLetterboxFlag_) {
        appliedLetterboxFlag_ = letterbox;
        applyWindowInputRect(r->frame);
    }
    if (current && *current == r->windowID) {
        if (r->frame == capturedWindowFrame_) return;
        capturedWindowFrame_ = r->frame;
        applyWindowInputRect(r->frame);
        const auto target = lastTarget_;
        OutputSize e;
        if (target) e = captureOutputSize(target->width, target->height);
        // Without a target `e` is unset, and the short circuit keeps it from being read. From an
        // encoder width of 1920, a new 1916 is within the tolerance and only the mapping changes,
        // while 1914 leads to a rebuild.
        if (!target || (std::llabs(e.w - encoder_->configuredWidth()) <= outputSizeTolerance &&
                        std::llabs(e.h - encoder_->configuredHeight()) <= outputSizeTolerance)) {
            log("🖥 显示器：全屏窗口 frame 变为 " + rectText(r->frame) +
                " ⇒ 只重算 inputRect，不重建采集流（v3.108.290）");
            return;
        }
        encodeSlot_.clear();
        // May write the canvas size back into `e`, so the restart below has to come after it;
        // otherwise the capture and the encoder would work at different sizes.
        reconfigureEncoderIfNeeded(e.w, e.h, target->fps);
        encoder_->requestKeyFrame();
        restartVirtualSource({e.w, e.h, target->fps}, r->windowID);
        log("🖥 显示器：全屏窗口 frame 稳定为 " + rectText(r->frame) + " ⇒ 同步重配输出 " +
            std::to_string(e.w) + "×" + std::to_string(e.h) + " 消除动画中间帧黑边");
        return;
    }
    log("🖥 显示器：采集源看门狗发现该换源（当前=" +
        (current ? "#" + std::to_string(*current) : std::string("整屏")) + " ⇒ 目标=#" + std::to_string(r->windowID) +
        "）");
    applyCaptureSourceAfterSpaceChange(r, true);
}

// Works in two passes. Without a precomputed answer it searches on the capture source queue and
// calls itself again on the main queue. The flag is needed because an empty `r` alone could mean
// either "no window" or "not searched yet".
void MacDisplaySession::applyCaptureSourceAfterSpaceChange(std::optional<FullScreenWindow> r, bool hasPrecomputed) {
    if (!streaming_.load() || isTerminating()) return;
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    if (captureMode_.load() != DisplayCaptureMode::virtual_) {
        captureSourceQueue_->async([weak] {
            auto self = weak.lock();
            if (self && self->streaming_.load()) self->env_.videoFullScreen->syncMirrorFullScreenActive();
        });
        return;
    }
    const double now = env_.clock->uptime();
    if (!hasPrecomputed) {
        const auto active = captureWindowID_;
        const double switched = spaceSwitchAt();
        const bool recent = switched > 0 && now - switched < recentSpaceSwitch;
        captureSourceQueue_->async([weak, active, recent] {
            auto self = weak.lock();
            if (!self || !self->streaming_.load()) return;
            auto result = self->env_.videoFullScreen->nativeFullScreenWindow(active, recent);
            self->env_.executor->mainQueue().async([weak, result] {
                if (auto again = weak.lock()) again->applyCaptureSourceAfterSpaceChange(result, true);
            });
        });
        return;
    }
    // The frontmost app is asked before the decision, which is taken under the statistics lock.
    const auto bundle = frontmostBundleID();
    const auto current = captureWindowID_;
    const bool videoInFront = !r && !current && bundle && env_.videoFullScreen->isVideoScene(*bundle);
    bool act = false;
    std::optional<Target> target;
    {
        std::lock_guard lock(statsLock_);
        if (current && !r) {
            act = true;
        } else if (!current && !r) {
            // A player is about to show its full-screen window; a plain desktop gets a fresh
            // display stream at most once per 10 s.
            const bool keepForVideo = videoInFront && now - spaceSwitchAt_ < videoKeepAfterSpace;
            // After a rebuild at 50, a Space change at 55 leaves the desktop stream alone and one
            // at 61 rebuilds it. A video app in front holds the rebuild back for 1.2 s after the
            // change.
            act = !keepForVideo && now - lastSpaceRebuildAt_ >= spaceRebuildSpacing;
        } else {
            // A window is taken up when the display was captured before or when its number
            // differs; the same window needs no new stream.
            act = !current || *current != r->windowID;
        }
        // Every switch is stamped, including those to and from a window, so a plain desktop
        // rebuild also waits 10 s after them.
        if (act) lastSpaceRebuildAt_ = now;
        target = lastTarget_;
    }
    if (!act || !target) return;
    const bool hadWindow = current.has_value();
    captureWindowID_ = r ? std::optional<uint32_t>(r->windowID) : std::nullopt;
    env_.videoFullScreen->setActive(r.has_value());
    int64_t w = target->width, h = target->height;
    if (!r) {
        if (hadWindow && bundle) env_.videoFullScreen->noteVideoFullScreenEnded(*bundle);
        capturedWindowFrame_ = {};
        setSessionInputRect(baseInputRect_);
        log(std::string(
                "🖥 显示器：Space 切换后重建采集流（老流绑在旧的 Space 上，跟不过去，v3.108.271）") +
            (hadWindow ? " ⇒ 已退回整屏采集" : ""));
    } else {
        // Stored before the size is computed, as `captureOutputSize` takes the window from this
        // member.
        capturedWindowFrame_ = r->frame;
        applyWindowInputRect(r->frame);
        const auto e = captureOutputSize(target->width, target->height);
        w = e.w;
        h = e.h;
        log("🖥 显示器：Space 切换后改采**全屏窗口**（#" + std::to_string(r->windowID) + " " +
            env_.videoFullScreen->describeCurrentState() + " ⇒ 输出 " + std::to_string(w) + "×" + std::to_string(h) +
            "、inputRect 按窗口位置补偿）");
    }
    // A frame of the old source must not be encoded at the new size.
    encodeSlot_.clear();
    // `w` and `h` may come back as the canvas size, and the restart below must use what comes
    // back.
    reconfigureEncoderIfNeeded(w, h, target->fps);
    encoder_->requestKeyFrame();
    restartVirtualSource({w, h, target->fps}, captureWindowID_);
}

// Maps the tablet's unit square onto the window in two stages: the window's share of the streamed
// display, widened for letterbox bars if that setting is on, then placed inside the base rectangle
// that already accounts for the tablet's crop.
void MacDisplaySession::applyWindowInputRect(platform::Rect f) {
    const platform::Rect d = streamedDisplayBounds();
    platform::Rect r = env_.videoFullScreen->inputRect(f, d);
    if (env_.settings->boolValue(letterboxKey) && f.width > 0 && f.height > 0 && d.width > 0 && d.height > 0) {
        const double a = f.width / f.height;
        const double A = d.width / d.height;
        // A window wider than the display has bars above and below, so the rectangle grows to
        // include them. For 1600×800 on 1600×1000, s = 1.6 / 2 = 0.8 and o = -0.1: y moves by 0.8
        // * -0.1 / 0.8 = -0.1 and the height becomes 0.8 / 0.8 = 1. The other branch does the same
        // for x and width.
        if (a > A) {
            const double s = A / a, o = (1 - s) * -0.5;
            r.y = r.y + (f.height / d.height) * o / s;
            r.height = (f.height / d.height) / s;
        } else if (a < A) {
            const double s = a / A, o = (1 - s) * -0.5;
            r.x = r.x + (f.width / d.width) * o / s;
            r.width = (f.width / d.width) / s;
        }
        log("🖥 映射补偿：letterbox 模式已启用（lm.windowCaptureLetterbox）");
    }
    const platform::Rect b = baseInputRect_;
    // The window's part is scaled by the base and shifted by its origin: with a base of y 0.1 and
    // height 0.8, a window part of y 0.5 and height 0.5 becomes y 0.5 and height 0.4.
    const platform::Rect final{b.x + r.x * b.width, b.y + r.y * b.height, r.width * b.width, r.height * b.height};
    setSessionInputRect(final);
    const double x0 = final.x * d.width + d.x, y0 = final.y * d.height + d.y;
    const double x1 = (final.x + final.width) * d.width + d.x, y1 = (final.y + final.height) * d.height + d.y;
    log("🖥 映射快照：窗口 " + format("(%.0f,%.0f) %.0f×%.0f", f.x, f.y, f.width, f.height) + "｜虚拟屏 " +
        format("(%.0f,%.0f) %.0f×%.0f", d.x, d.y, d.width, d.height) + "｜baseInputRect " +
        format("(%.3f,%.3f,%.3f,%.3f)", b.x, b.y, b.width, b.height) + "｜inputRect " +
        format("(%.4f,%.4f,%.4f,%.4f)", final.x, final.y, final.width, final.height) + " ⇒ 手指归一化 (0,0)→屏 (" +
        whole(x0) + ", " + whole(y0) + ")" + "／(1,1)→屏 (" + whole(x1) + ", " + whole(y1) + ")");
}

// Gives the window the share of the canvas that it has of the display, side by side. With an empty
// window or display rectangle it returns the canvas unchanged, which also avoids dividing by zero.
MacDisplaySession::OutputSize MacDisplaySession::captureOutputSize(int64_t base, int64_t baseHeight) {
    const platform::Rect f = capturedWindowFrame_;
    const platform::Rect d = streamedDisplayBounds();
    if (!(f.width > 0 && f.height > 0 && d.width > 0 && d.height > 0)) return {base, baseHeight};
    const auto side = [](double window, int64_t canvas, double display) {
        // std::llround rounds half away from zero.
        int64_t v = std::llround(window * static_cast<double>(canvas) / display);
        // Rounds down to an even number: 1280 of 1920 on a 1600 canvas is 1066.7, rounded to 1067,
        // then 1066. Tiny windows end at 2, never 0.
        v -= v % 2;
        return v < 3 ? int64_t{2} : v;
    };
    return {side(f.width, base, d.width), side(f.height, baseHeight, d.height)};
}

// Both sides are in and out parameters: on failure they come back as the canvas size. Callers must
// therefore size the capture from them after the call, not from the values they passed in.
void MacDisplaySession::reconfigureEncoderIfNeeded(int64_t& width, int64_t& height, int fps) {
    const auto target = lastTarget_;
    if (!target) return;
    // An unchanged size keeps the encoder's current bitrate and codec as well, since nothing below
    // runs.
    if (encoder_->configuredWidth() == width && encoder_->configuredHeight() == height) return;
    const std::string label = transportLabel();
    const DisplayQuality quality = currentQuality();
    const double cap = quality.bitrateCapBps(label);
    const double bpp = quality.bitsPerPixel(label, *env_.settings);
    double bps = static_cast<double>(width) * static_cast<double>(height) * fps * bpp;
    // 1600×900 at 30 fps and 0.042 bits per pixel gives 1,814,400 and is raised to 2,000,000.
    // Written as a negation, the test also catches a value that is not a number. The cap comes
    // second, so it wins if it lies below the floor.
    if (!(bps > 2'000'000)) bps = 2'000'000;
    if (bps > cap) bps = cap;
    const auto bitrate = static_cast<int32_t>(bps);
    const auto codec = peerSupportsHEVC() ? DisplayWire::Codec::hevc : DisplayWire::Codec::h264;
    if (encoder_->configure(static_cast<int32_t>(width), static_cast<int32_t>(height), fps, bitrate, codec)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "（%.2f Mbps）", bitrate / 1'000'000.0);
        log("🖥 编码器：尺寸跟随采集源 ⇒ " + std::to_string(width) + "×" + std::to_string(height) + buf);
        return;
    }
    log("🖥 编码器：" + std::to_string(width) + "×" + std::to_string(height) + " 起不来 ⇒ 退回画布 " +
        std::to_string(target->width) + "×" + std::to_string(target->height) + "（画面会略变形，但不黑屏）");
    width = target->width;
    height = target->height;
}
