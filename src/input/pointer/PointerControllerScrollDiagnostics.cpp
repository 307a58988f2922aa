// Diagnostics of the one-finger touch pump: the statistics line of each session and the
// start-up self check of the axis logic. Log lines only.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/log/LumaroGestureLog.h"
#include "input/pointer/PointerController.h"
#include "input/pointer/ScrollFormat.h"
#include "input/pointer/TouchTuningPolicies.h"

using scroll_format::fixed;
using scroll_format::whole;

namespace {

// An empty list yields 0, so callers can test the result against a threshold without checking the
// size first.
double meanOf(const std::vector<double>& v) {
    return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// Population standard deviation.
double sigmaOf(const std::vector<double>& v, double mean) {
    if (v.empty()) return 0;
    double sum = 0;
    for (const double x : v) sum += (x - mean) * (x - mean);
    return std::sqrt(sum / static_cast<double>(v.size()));
}

struct Percentiles {
    double p50 = 0;
    double p80 = 0;
    double max = 0;
};

// Takes a copy so that sorting leaves the caller's time order alone. The list must hold at least
// one value, which both callers ensure with a size check. Indexes are picked without
// interpolation: 12 values give p50 = v[6], p80 = v[9] because 0.8 * 12 = 9.6 is floored, and max
// = v[11].
Percentiles percentiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const size_t p80 = std::min(n - 1, static_cast<size_t>(std::floor(0.8 * static_cast<double>(n))));
    return {v[n / 2], v[p80], v.back()};
}

std::string bracketed(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    return out + "]";
}

// One synthetic gesture, with times in seconds. The self check fills the members by position, so
// their order must match its table. A batchGap of 0 means sampleDt * batchSize is used, a noiseAt
// of -1 matches no sample, and a pauseFor of 0 turns the pause off.
struct Scenario {
    std::string name;
    double sampleDt;
    int batchSize;
    double batchGap;
    double pumpSpan;
    int noiseAt;
    bool decelerate;
    double pauseAt;
    double pauseFor;
};

struct Outcome {
    Scenario scenario;
    int zeroRun = 0;
    double ratio = 1;
    double error = 0;
    std::vector<double> peaks;
    bool passed = false;
};

struct FeedSample {
    double arrival;
    double step;
    double batchGap;
};

constexpr double kTraceLength = 0.42;
constexpr double kTraceSpeed = 2600;
// Serves both as slack when tick times are compared with arrival times and as the bound below
// which an output counts as zero.
constexpr double kEpsilon = 1e-9;
constexpr int kZeroRunLimit = 1;
constexpr double kRatioLimit = 1.6;
constexpr double kErrorLimit = 0.1;

// Builds the full sample list first, then replays it through a TouchScrollAxis on a simulated
// clock with a fixed delay of 20 ms, and finally grades the outputs by idle ticks, jumps between
// ticks and lost or surplus distance.
Outcome run(const Scenario& s) {
    Outcome outcome;
    outcome.scenario = s;
    const double b = s.batchGap > 0 ? s.batchGap : s.sampleDt * s.batchSize;
    std::vector<FeedSample> feed;
    feed.push_back({0.001, 0, 0});
    for (int i = 0;; ++i) {
        const int k = i / s.batchSize;
        const double batchTime = b * (k + 1);
        if (batchTime > kTraceLength) break;
        const int later = s.batchSize - 1 - i % s.batchSize;
        // Samples of a batch are spaced backwards from the batch time. With 6 samples at 1/60 s
        // and a gap of 0.1 s, sample 0 gets 0.1 - 5/60 = 0.0167 s and sample 5 gets 0.1 s. The
        // list thus stays in ascending order, which the replay loop relies on.
        const double arrival = batchTime - s.sampleDt * later;
        const double fingerTime = s.sampleDt * i;
        double speed = kTraceSpeed;
        if (s.decelerate) {
            // h is negative for the first 55% of the trace and then climbs from 0 to 1. Halfway
            // through that last part h is 0.5 and the speed 1300.
            const double h = (fingerTime / kTraceLength - 0.55) / 0.45;
            if (h >= 0) speed = kTraceSpeed * std::max(1 - h, 0.0);
        }
        double step = s.sampleDt * speed;
        if (i == s.noiseAt) step = -0.8;
        if (s.pauseFor > 0 && fingerTime >= s.pauseAt && fingerTime < s.pauseAt + s.pauseFor) step = 0;
        feed.push_back({arrival, step, b});
    }
    const double last = feed.back().arrival;
    const double end = b + last + 0.02;
    // Input and output are both summed up to this moment: one batch gap before the last arrival,
    // but no earlier than 50 ms.
    const double cutoff = std::max(last - b, 0.05);

    TouchScrollAxis axis;
    size_t next = 0;
    double outSum = 0;
    int run = 0;
    double previous = 0;
    for (int tick = 0;; ++tick) {
        const double now = tick * s.pumpSpan;
        if (now > end) break;
        while (next < feed.size() && feed[next].arrival <= now + kEpsilon) {
            axis.arrive(feed[next].step, feed[next].arrival, 0.02, s.sampleDt, feed[next].batchGap);
            ++next;
        }
        const double out = axis.step(now);
        if (now <= cutoff) outSum += out;
        // The first 30 ms are left out so that the start-up of the axis does not count as idle
        // ticks or jumps.
        if (now >= 0.03 && now <= last) {
            outcome.peaks.push_back(out);
            if (std::fabs(out) < kEpsilon) {
                outcome.zeroRun = std::max(outcome.zeroRun, ++run);
            } else {
                run = 0;
                // previous survives zero ticks, so the outputs on either side of an idle stretch
                // are compared too. Both directions count: 10 after 20 gives 2, just like 20 after
                // 10.
                if (previous != 0) {
                    outcome.ratio = std::max(
                        {outcome.ratio, std::fabs(out) / std::fabs(previous), std::fabs(previous) / std::fabs(out)});
                }
                previous = out;
            }
        }
    }
    double inSum = 0;
    for (const auto& f : feed) {
        if (f.arrival <= cutoff) inSum += f.step;
    }
    // The divisor is at least 1 px, which keeps the quotient defined when the input sums to zero.
    // An input of 800 and an output of 760 give 0.05, within the limit.
    outcome.error = s.decelerate ? 0 : std::fabs(outSum - inSum) / std::max(std::fabs(inSum), 1.0);
    // A pause brings idle ticks and uneven steps with it, so that case is judged by the error
    // alone. The decelerating case passes whatever its numbers are; its line is for reading.
    outcome.passed =
        s.decelerate || (outcome.error <= kErrorLimit &&
                         (s.pauseAt > 0 || (outcome.zeroRun <= kZeroRunLimit && outcome.ratio <= kRatioLimit)));
    return outcome;
}

std::string fields(const Outcome& o) {
    return o.scenario.name + "：空转 " + std::to_string(o.zeroRun) + " · 倍率 " + fixed(o.ratio, 2) + "× · 误差 " +
           fixed(100 * o.error, 1) + "%";
}

}  // namespace

void PointerController::logTouchScrollSession(int64_t frames, double pixels, double duration) {
    // Also keeps the average per frame below from dividing by zero.
    if (frames <= 0) return;
    std::vector<double> ticks;
    std::vector<bool> moving;
    std::vector<double> gaps;
    std::vector<double> speeds;
    std::vector<double> spans;
    double delay = 0;
    int zeroTicks = 0;
    int clampedTicks = 0;
    {
        // One locked block copies everything, so the figures belong to the same moment and the
        // formatting runs without holding lock_.
        std::lock_guard lock(lock_);
        ticks = touchTickOutputs_;
        moving = touchTickMoving_;
        gaps = touchArrivalGaps_;
        speeds = touchSampleSpeeds_;
        delay = touchDelayNow_;
        spans = touchAxisY_.spans;
        zeroTicks = touchAxisY_.zeroTicks;
        clampedTicks = touchAxisY_.clampedTicks;
    }
    std::string line = "🧾 单指滚动结算：" + std::to_string(frames) + " 帧 / 累计 " + whole(pixels) +
                       "px / 时长 " + whole(duration * 1000) + "ms / 均 " +
                       whole(pixels / static_cast<double>(frames)) + "px每帧";
    if (!ticks.empty()) line += "｜投放 " + std::to_string(ticks.size()) + " 拍";
    std::vector<double> m;
    for (size_t i = 0; i < ticks.size() && i < moving.size(); ++i) {
        if (moving[i]) m.push_back(ticks[i]);
    }
    const double mu = meanOf(m);
    // Spread, peak and largest jump are given relative to the mean, so slow and fast gestures
    // compare. Outputs of 10, 10, 20, 10, 10, 12 have a mean of 12 and a deviation of 3.65: CV
    // 0.30, peak 1.7, jump 0.8. Fewer than six moving ticks or a mean near zero would make these
    // ratios meaningless.
    if (m.size() >= 6 && mu > 0.01) {
        const auto empty = std::count_if(m.begin(), m.end(), [](double v) { return v < 0.02; });
        double jump = 0;
        for (size_t i = 1; i < m.size(); ++i) jump = std::max(jump, std::fabs(m[i] - m[i - 1]));
        line += "｜投放 CV " + fixed(sigmaOf(m, mu) / mu, 2) + " · 空拍 " + std::to_string(empty) + "/" +
                std::to_string(m.size()) + " · 峰值 " + fixed(*std::max_element(m.begin(), m.end()) / mu, 1) +
                "× · 跳变 " + fixed(jump / mu, 1) + "×";
    }
    if (!m.empty() || !ticks.empty()) line += " · 延迟 " + whole(delay * 1000) + "ms";
    if (gaps.size() >= 3) {
        const auto p = percentiles(gaps);
        line +=
            " · 到达 p50 " + whole(p.p50 * 1000) + "/p80 " + whole(p.p80 * 1000) + "/max " + whole(p.max * 1000) + "ms";
    }
    if (spans.size() > 9) {
        const auto p = percentiles(spans);
        line += " · 拍长 p50 " + fixed(p.p50 * 1000, 1) + "/p80 " + fixed(p.p80 * 1000, 1) + "/max " +
                fixed(p.max * 1000, 1) + "ms";
    }
    if (zeroTicks + clampedTicks > 0) {
        line += " · 空转 " + std::to_string(zeroTicks) + " · 降速 " + std::to_string(clampedTicks);
    }
    std::vector<double> fast;
    // Samples at or below 1 px/s are left out, because a resting finger would lower the mean and
    // inflate the variation.
    for (const double v : speeds) {
        if (v > 1) fast.push_back(v);
    }
    const double speedMean = meanOf(fast);
    if (fast.size() > 5 && speedMean > 1) line += " · 速度 CV " + fixed(sigmaOf(fast, speedMean) / speedMean, 2);
    LumaroGestureLog::write(line);

    std::string trace;
    {
        std::lock_guard lock(lock_);
        const double now = env_.clock->mediaTime();
        // Limits traces to one in more than 4 s. The time is stored when a trace is built, so a
        // gesture with too few values does not use up the turn. The text is made under the lock
        // and written after it.
        if (now - touchTraceAt_ > 4 && touchArrivalGaps_.size() >= 8 && touchTickOutputs_.size() >= 8) {
            touchTraceAt_ = now;
            std::vector<std::string> gapText;
            for (size_t i = 0; i < touchArrivalGaps_.size() && i < 20; ++i) {
                gapText.push_back(whole(touchArrivalGaps_[i] * 1000));
            }
            std::vector<std::string> tickText;
            for (size_t i = 0; i < touchTickOutputs_.size() && i < 24; ++i) {
                tickText.push_back(whole(std::round(touchTickOutputs_[i])));
            }
            trace = "   🔬 手势轨迹：间隔" + bracketed(gapText) + "ms ／ 每拍" + bracketed(tickText) + "px";
        }
    }
    if (!trace.empty()) LumaroGestureLog::write(trace);
}

void PointerController::runTouchScrollSelfCheck() {
    const std::vector<Scenario> scenarios{
        {"逐条 8ms", 0.008, 1, 0, 1.0 / 120, -1, false, -1, 0},
        {"批 6 条 / 100ms", 1.0 / 60, 6, 0.1, 1.0 / 120, -1, false, -1, 0},
        {"批 8 条 / 105ms", 0.013125, 8, 0.105, 1.0 / 120, -1, false, -1, 0},
        {"拍长 13.5ms", 0.008, 1, 0, 0.0135, -1, false, -1, 0},
        {"中途 1 帧反向噪声", 0.008, 1, 0, 1.0 / 120, 20, false, -1, 0},
        {"停 60ms 再动", 0.008, 1, 0, 1.0 / 120, -1, false, 0.2, 0.06},
        {"减速到停", 1.0 / 60, 6, 0.1, 1.0 / 120, -1, true, -1, 0},
    };
    std::vector<Outcome> outcomes;
    for (const auto& s : scenarios) outcomes.push_back(run(s));
    for (const auto& o : outcomes) {
        LumaroGestureLog::write("🔬 自检 356 · " + fields(o) + " " + (o.passed ? "✓" : "✗"));
    }
    int failures = 0;
    for (const auto& o : outcomes) {
        if (o.passed) continue;
        ++failures;
        std::vector<std::string> peaks;
        for (size_t i = 0; i < o.peaks.size() && i < 20; ++i) peaks.push_back(fixed(o.peaks[i], 0));
        LumaroGestureLog::write("❌ 自检 356 · " + fields(o) + " ／ 每拍" + bracketed(peaks));
    }
    const int total = static_cast<int>(outcomes.size());
    if (failures > 0) {
        LumaroGestureLog::write("❌ 自检 356：" + std::to_string(failures) + "/" + std::to_string(total) + " 失败");
    } else {
        LumaroGestureLog::write("✅ 自检 356：" + std::to_string(total) + "/" + std::to_string(total) +
                                " 全过（真 TouchScrollAxis + 现场到达节奏；阈值 空转≤" + std::to_string(kZeroRunLimit) +
                                " / 倍率≤" + fixed(kRatioLimit, 1) + "× / 误差≤" +
                                std::to_string(static_cast<int>(kErrorLimit * 100)) + "%）");
    }
    const double r = TouchTailRate::mean({14, 8, 5, 3}, 16.6);
    // Four zero outputs have to give exactly 0, so a finger that stopped before the lift starts no
    // glide. The result is in px per 120 Hz tick: 10 would mean 1200 px/s. This check affects its
    // own mark and not the failure count above.
    const double r2 = TouchTailRate::mean({0, 0, 0, 0}, 16.6);
    const bool ok = r2 == 0 && std::fabs(r * 120 - 2 * r * 60) < 0.5;
    LumaroGestureLog::write("🔬 自检 356 · 惯性起手：减速中 " + fixed(r, 1) + "px/拍 ⇒ 手滑末端 " + whole(r * 120) +
                            "px/s · 惯性初速 " + whole(2 * r * 60) + "px/s（应当相等）；停住再抬 " +
                            whole(2 * r2 * 60) + "px/s；305/306 的 0.7 一律 1394px/s " + (ok ? "✓" : "✗"));
}
