// Black-screen diagnostics: the raw pixels of captured frames are sampled for a uniformly
// near-black picture, whose runs are logged; while frames stay dark a few pictures of the frame,
// of WPS Office's large windows and of what the capture service sees go into the dump folder
// (only while diagnostic logging is on: they show whatever is on screen); and the stall watch
// applies a bounded rescue, first restarting the virtual capture, later asking the full-screen
// guard to leave native full screen.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "display/session/DiagnosticPictures.h"
#include "display/session/MacDisplaySession.h"
#include "platform/LocalTime.h"

namespace {

// Samples flow one way: noteNearBlackPixels reduces a due frame to a darkest, brightest and mean
// value and hands the verdict to frameWatch_, which keeps the dark run, the rescue count and the
// numbered claims for dumps and probes. A claim leads to captures on a utility queue; those jobs
// hold the session weakly, so the frame path neither waits for them nor is kept alive by them.
// checkNearBlackRescue reads the same run back from frameWatch_, so it can act only on samples
// already noted. Times below are in seconds.
constexpr int sampleColumns = 48;
constexpr int sampleRows = 32;
// Both near-black limits are exclusive: a sample spanning 5…15 is near black, while 5…18 is not,
// because its spread has reached 13.
constexpr int nearBlackMaxHigh = 41;
constexpr int nearBlackMaxSpread = 13;
// Looser than near black: a black picture with a few bright spots fails the limits above, yet with
// a mean of 32 it still goes on to the dump and probe claims.
constexpr int darkMean = 33;
constexpr double rescueFreshWithin = 2;
constexpr double rescueRunFrom = 1.5;
constexpr double rescueAfterSpaceWithin = 30;
constexpr double rescueSpacing = 3;
constexpr int maxRescues = 6;
constexpr double guardRescueRunFrom = 8;

// The arguments pass through C varargs, so strings must be given as c_str() and each type must
// match its format. Text beyond 511 bytes is cut, possibly inside a multi-byte character.
std::string formatted(const char* fmt, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

}  // namespace

std::string MacDisplaySession::wallStamp() const { return platform::localTimeText(env_.clock->wallTime(), "%H%M%S"); }

int MacDisplaySession::blackDumpCount() const { return frameWatch_.frameDumps(); }

int MacDisplaySession::spaceProbeCount() const { return frameWatch_.spaceProbes(); }

// The diagnostics switch is read for each picture, so a change between two pictures of one dump
// reaches the second.
void MacDisplaySession::writePNG(const platform::PixelBuffer& image, const std::string& name) const {
    DiagnosticPictures::write(image, name, env_.encodePng, env_.diagnosticsEnabled());
}

std::string MacDisplaySession::brightnessStats(const platform::PixelBuffer& image) {
    if (image.planes.empty() || image.planes[0].empty()) return "无像素数据";
    const int bytesPerPixel = image.format == platform::PixelBuffer::Format::bgra ? 4 : 1;
    double sum = 0, lo = 0, hi = 0;
    int64_t n = 0;
    for (int64_t y = 0; y < image.height; y += 16) {
        for (int64_t x = 0; x < image.width; x += 16) {
            const size_t at = static_cast<size_t>(y * image.strides[0] + x * bytesPerPixel);
            // The last byte read must lie inside the plane, which is two past the start for BGRA.
            // A short plane only loses the pixels it lacks.
            if (at + (bytesPerPixel > 1 ? 2 : 0) >= image.planes[0].size()) continue;
            const uint8_t* p = image.planes[0].data() + at;
            const double v = bytesPerPixel > 1 ? 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] : double(p[0]);
            // The first sample seeds both ends; left at 0, the minimum could never rise above 0.
            if (n == 0) lo = hi = v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
            ++n;
        }
    }
    // Reached when the picture has no size or no sampled pixel was inside the plane; it also keeps
    // the division below off zero.
    if (n == 0) return "空白";
    return formatted("均值 %.0f（%.0f…%.0f）", sum / n, lo, hi);
}

void MacDisplaySession::noteNearBlackPixels(const PixelBufferPtr& frame, double now) {
    if (!frameWatch_.nearBlackSampleDue(now)) return;
    if (!frame) return;
    const auto& f = *frame;
    const bool bgra = f.format == platform::PixelBuffer::Format::bgra;
    const int64_t w = f.width, h = f.height;
    if (w <= 0 || h <= 0 || f.planes.empty() || f.strides.empty()) return;
    // The steps never fall to 0, which would make the loops endless. A width of 1920 gives a step
    // of 40 and 48 columns; a width of 100 gives a step of 2 and 50 columns, so the grid size is
    // approximate.
    const int64_t cx = w >= sampleColumns ? w / sampleColumns : 1;
    const int64_t cy = std::max<int64_t>(h, sampleRows) / sampleRows;
    const auto& plane = f.planes[0];
    const int64_t stride = f.strides[0];
    int64_t n = 0, sum = 0;
    int lo = 255, hi = 0;
    for (int64_t y = 0; y < h; y += cy) {
        for (int64_t x = 0; x < w; x += cx) {
            const size_t at = static_cast<size_t>(y * stride + x * (bgra ? 4 : 1));
            if (at + (bgra ? 2 : 0) >= plane.size()) continue;
            const uint8_t* p = plane.data() + at;
            // The weights add up to 256, so white stays 255 in integer arithmetic. Other formats
            // use the first plane's byte as it is.
            const int v = bgra ? (77 * p[2] + 150 * p[1] + 29 * p[0]) / 256 : p[0];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
            ++n;
        }
    }
    // With no readable pixel nothing is noted, so a malformed frame counts neither as dark nor as
    // bright.
    if (n == 0) return;
    const bool nearBlack = hi < nearBlackMaxHigh && hi - lo < nearBlackMaxSpread;
    const int64_t mean = sum / n;
    const std::string range = std::to_string(lo) + "…" + std::to_string(hi) + "，均值 " + std::to_string(mean) + "）";
    // Bright samples are noted too, so frameWatch_ sees both outcomes; an empty message means
    // there is nothing to log.
    const std::string message = frameWatch_.noteNearBlackSample(nearBlack, now, range);
    if (!message.empty()) log("🖥 黑屏探针：" + message + "（原始像素抽样，不看关键帧大小）");
    if (!nearBlack && mean >= darkMean) return;

    // The stamp and k also go to the window job, so its pictures can be matched with this frame:
    // black-140509-frame2.png belongs with the files starting black-140509-win2-.
    if (const int k = frameWatch_.claimFrameDump(now); k > 0) {
        const std::string stamp = wallStamp();
        writePNG(f, "black-" + stamp + "-frame" + std::to_string(k) + ".png");
        const auto front = env_.frontmostApplication();
        const std::string name = front && !front->name.empty() ? front->name : "?";
        log(formatted("🖥 黑屏取证：第 %d 张（亮度 %d…%d，均值 %d，前台 %s）", k, lo, hi,
                      static_cast<int>(mean), name.c_str()));
        std::weak_ptr<MacDisplaySession> weak = weak_from_this();
        env_.executor->globalQueue(platform::Priority::utility).async([weak, stamp, k] {
            if (auto self = weak.lock()) self->dumpWPSWindows(stamp, k);
        });
    }
    // The probe has its own claim, so it may run for a dark sample that got no frame dump.
    probeFullScreenSpace(now);
}

void MacDisplaySession::dumpWPSWindows(const std::string& stamp, int index) {
    // The pictures are written only while diagnostic logging is on; without them nothing is taken.
    if (!env_.screenshots || !env_.diagnosticsEnabled()) return;
    std::string error;
    const auto content = env_.screenshots->shareableContent(&error);
    if (!content) {
        log("🖥 黑屏取证：窗口直拍失败 " + error);
        return;
    }
    int candidates = 0, shot = 0;
    std::string sizes;
    for (const auto& w : content->windows) {
        if (w.ownerBundleID != wpsBundleID || w.frame.width < 800 || w.frame.height < 600) continue;
        // The index counts candidates, not successes: if the first of two windows fails, the only
        // file carries index 1 and the log reports 2 found and 1 taken.
        const int i = candidates++;
        const int width = static_cast<int>(w.frame.width), height = static_cast<int>(w.frame.height);
        sizes += (sizes.empty() ? "" : "/") + std::to_string(width) + "x" + std::to_string(height);
        if (const auto image = env_.screenshots->captureWindow(w.id, width, height)) {
            writePNG(*image, "black-" + stamp + "-win" + std::to_string(index) + "-" + std::to_string(i) + "-" +
                                 std::to_string(w.id) + ".png");
            ++shot;
        }
    }
    log("🖥 黑屏取证：WPS 大窗口 " + std::to_string(candidates) + " 个、直拍成功 " + std::to_string(shot) +
        " 张" + "（帧 " + sizes + "）");
}

void MacDisplaySession::probeFullScreenSpace(double now) {
    const int p = frameWatch_.claimSpaceProbe(now);
    if (p == 0) return;
    // Display, stamp and front process are read before queueing, so the job describes the moment
    // of the dark frame even if it runs later.
    const uint32_t id = capturedDisplayID();
    const std::string stamp = wallStamp();
    const auto front = env_.frontmostApplication();
    const int pid = front ? front->pid : 0;
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    env_.executor->globalQueue(platform::Priority::utility).async([weak, id, stamp, p, pid] {
        auto self = weak.lock();
        if (!self || !self->env_.screenshots || !self->env_.diagnosticsEnabled()) return;
        auto& shots = *self->env_.screenshots;
        const std::string prefix = "🟡 全屏诊断 #" + std::to_string(p);
        std::string error;
        const auto content = shots.shareableContent(&error);
        if (!content) {
            self->log(prefix + "：SCShareableContent 失败 " + error);
            return;
        }
        const auto display = std::find_if(content->displays.begin(), content->displays.end(),
                                          [id](const auto& d) { return d.id == id; });
        // An unlisted display and a failed capture are logged as different findings, and the front
        // application's windows are tried after either.
        if (display == content->displays.end()) {
            self->log(prefix + "：SCK 没列出 display " + std::to_string(id));
        } else if (const auto image = shots.captureDisplay(id, display->width, display->height)) {
            self->writePNG(*image, "space-" + stamp + "-p" + std::to_string(p) + "-display.png");
            self->log(prefix + "：新建 display filter（id=" + std::to_string(id) + " " +
                      std::to_string(display->width) + "x" + std::to_string(display->height) + "）⇒ " +
                      brightnessStats(*image));
        } else {
            self->log(prefix + "：新建 display filter 抓取失败");
        }
        int taken = 0;
        for (const auto& w : content->windows) {
            if (taken >= 2) break;
            if (w.ownerPID != pid || w.frame.width < 500 || w.frame.height < 350) continue;
            // Counted before the capture, so a failed window also uses up one of the two places.
            ++taken;
            // Capture sides are made even: 801.7 becomes 800. The log below reports the truncated
            // size, 801.
            const auto side = [](double v) {
                const int t = static_cast<int>(v);
                return t < 3 ? 2 : t - t % 2;
            };
            const int W = static_cast<int>(w.frame.width), H = static_cast<int>(w.frame.height);
            const auto image = shots.captureWindow(w.id, side(w.frame.width), side(w.frame.height));
            if (!image) {
                self->log(prefix + "：前台窗口 " + std::to_string(w.id) + " 抓取失败");
                continue;
            }
            self->writePNG(*image,
                           "space-" + stamp + "-p" + std::to_string(p) + "-win-" + std::to_string(w.id) + ".png");
            self->log(prefix + "：前台窗口 " + std::to_string(w.id) + " " + std::to_string(W) + "x" +
                      std::to_string(H) + " ⇒ " + brightnessStats(*image));
        }
    });
}

void MacDisplaySession::checkNearBlackRescue(double now) {
    const auto [since, lastDark, rescueAt, c] = frameWatch_.darkRun();
    const double switched = spaceSwitchAt();
    // Zero marks a missing run. A last dark sample two seconds old or more is stale, so a run left
    // behind when sampling stopped triggers nothing.
    if (!(since > 0 && lastDark > 0 && now - lastDark < rescueFreshWithin)) return;
    const double run = now - since;
    if (run < rescueRunFrom) return;
    const bool afterSpace = switched > 0 && now - switched < rescueAfterSpaceWithin;
    const auto bundle = frontmostBundleID();
    if (!(afterSpace || (bundle && env_.isWPS(*bundle)))) return;
    if (now - rescueAt < rescueSpacing || c >= maxRescues) return;
    // Noted before the action is chosen, so the spacing and the limit of six also count a turn in
    // which neither branch below applies.
    frameWatch_.noteRescue(now, c + 1);
    const std::optional<Target> target = lastTarget_;
    const std::string cause = afterSpace ? "Space 切换后" : "WPS 前台、无 Space 通知";
    // Only counts 0 and 1 restart the capture. With a count starting at 0, that is no earlier than
    // 1.5 s and 4.5 s into the run.
    if (c <= 1 && captureMode_.load() == DisplayCaptureMode::virtual_ && target) {
        log(formatted(
            "🖥 显示器：%s连续 %.1fs 原始像素均匀近黑 ⇒ 先重建采集流试试（第 %d 次，v3.108.271）",
            cause.c_str(), run, c + 1));
        encoder_->requestKeyFrame();
        restartVirtualSource(*target, captureWindowID_);
        return;
    }
    // Leaving full screen needs a recent Space switch; WPS in front alone never leads here.
    // Outside virtual capture this is the only action.
    if (afterSpace && run >= guardRescueRunFrom) {
        log(formatted(
            "🖥 显示器：%s连续 %.1fs 原始像素均匀近黑 ⇒ 重建采集无效，兜底退出原生全屏（第 %d 次，v3.108.271）",
            "Space 切换后", run, c + 1));
        env_.videoFullScreen->forceRescue("Space 后原始像素近黑");
    }
}
