/*
 * Turns one window of stream statistics into two log lines and a verdict on where frames are lost.
 * The Mac's line compares the capture, encode and send rates stage by stage. The tablet's line
 * collects findings from its render statistics, sets them against the Mac's own numbers and
 * estimates delay and clock offset from four time stamps. Nothing is kept between calls, so the
 * caller supplies the previous window's sent count.
 */
#include "display/session/FrameStatsReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::string r0(double v) { return std::to_string(static_cast<int64_t>(std::llround(v))); }

std::string f1(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// The unsigned difference a − b as a signed value when within a minute.
std::optional<int64_t> boundedDifference(uint64_t a, uint64_t b) {
    constexpr uint64_t limit = 59'999;
    // Compared before subtracting because the unsigned difference would wrap: a = 1000 and b =
    // 1300 take the second branch and give -300. A difference of 60,000 or more gives none.
    if (a >= b) {
        const uint64_t d = a - b;
        if (d <= limit) return static_cast<int64_t>(d);
        return std::nullopt;
    }
    const uint64_t d = b - a;
    if (d <= limit) return -static_cast<int64_t>(d);
    return std::nullopt;
}

}  // namespace

std::optional<int64_t> FrameStatsReport::percentile(std::vector<double> samples, double p) {
    if (samples.size() < 2) return std::nullopt;
    std::sort(samples.begin(), samples.end());
    const auto n = static_cast<int64_t>(samples.size());
    // The rank p·n is rounded and then clamped to the last index. Ten samples at 0.99 give 9.9,
    // rounded to 10 and clamped to 9, the largest; two samples at 0.5 give index 1, the larger
    // one.
    const int64_t index = std::clamp<int64_t>(std::llround(p * static_cast<double>(n)), 0, n - 1);
    return std::llround(samples[static_cast<size_t>(index)]);
}

std::string FrameStatsReport::gapSummary(std::vector<double> samples) {
    if (samples.size() < 2) return "n/a";
    // Both calls return a value because the size check above matches the one in `percentile`.
    const auto p50 = *percentile(samples, 0.5);
    const auto p99 = *percentile(samples, 0.99);
    const double max = *std::max_element(samples.begin(), samples.end());
    return "p50 " + std::to_string(p50) + " / p99 " + std::to_string(p99) + " / max " + r0(max) + "ms";
}

FrameStatsReport::Rates FrameStatsReport::rates(const FrameStatsWindow& w) {
    Rates r;
    // A window with no elapsed time keeps all rates at 0 rather than dividing by zero; `macLine`
    // then falls through to its last verdict.
    if (w.elapsed <= 0) return r;
    r.capFps = static_cast<double>(w.captured) / w.elapsed;
    r.encFps = static_cast<double>(w.encoded) / w.elapsed;
    r.outFps = static_cast<double>(w.sent) / w.elapsed;
    // Bytes to megabits: 1,250,000 bytes in one second give 10.
    r.mbps = static_cast<double>(w.sentBytes) * 8 / w.elapsed / 1'000'000;
    return r;
}

std::string FrameStatsReport::macLine(const FrameStatsWindow& w) {
    const Rates r = rates(w);
    std::string verdict;
    // The order matters: frames skipped at the source also pull the encode rate below capture, so
    // this case must come before the one that blames the encoder. With 60 fps captured, either
    // case needs fewer than 48 encoded. The sender is judged only once encoding has kept up, and
    // against the encode rate.
    if (w.skippedAtSource >= 1 && r.capFps > 0 && r.encFps < 0.8 * r.capFps) {
        verdict = "**采集侧闸门生效**（管线拥塞，主动在编码前丢 " + std::to_string(w.skippedAtSource) +
                  " 帧保鲜度）⇒ 画面跳而不滞后";
    } else if (r.capFps > 0 && r.encFps < 0.8 * r.capFps) {
        verdict = "编码器丢帧（编码追不上采集）⇒ 算力/码率不足";
    } else if (r.encFps > 0 && r.outFps < 0.8 * r.encFps) {
        verdict = "**发送端堵**（编好了发不出去）⇒ Wi‑Fi 带宽/抖动";
    } else {
        verdict = "各段都没丢 ⇒ 若仍觉得延迟，看链路 RTT（发不出去才算堵）";
    }
    const double average = w.sent >= 1 ? static_cast<double>(w.sentBytes) / static_cast<double>(w.sent) / 1024 : 0;
    std::string line = "🖥 显示器帧率：采集 " + r0(r.capFps) + " → 编码 " + r0(r.encFps) + " → 发出 " +
                       r0(r.outFps) + "fps｜发送 " + f1(r.mbps) + " Mbps｜背压丢 " + std::to_string(w.dropped) +
                       " 帧、补关键帧 " + std::to_string(w.keyFrames) + " 次";
    if (w.skippedAtSource >= 1) line += "、源侧闸门丢 " + std::to_string(w.skippedAtSource) + " 帧";
    if (w.pendingDepthMax >= 1) {
        line += "｜排队深度 max " + std::to_string(w.pendingDepthMax) + " / 均 " + f1(w.pendingDepthAvg) + " 帧";
    }
    line += "｜帧大小 均 " + r0(average) + " / 最大 " + r0(static_cast<double>(w.maxFrameBytes) / 1024) +
            "KB｜采集间隔 " + gapSummary(w.captureGaps) + "、编码间隔 " + gapSummary(w.encodeGaps) + "｜发送确认 " +
            gapSummary(w.sendAckLatencies);
    line += "｜SCK 帧状态 有内容 " + std::to_string(w.sckComplete) + " / 没变 " + std::to_string(w.sckIdle) +
            " / 其余 " + std::to_string(w.sckOther) + " / ";
    if (w.sckGap < 0) {
        line += "尚未出过内容";
    } else {
        line += "距上次有内容 " + f1(w.sckGap) + "s";
    }
    // The byte check keeps the share's divisor above zero. Multiplying by 100 first preserves the
    // integer percentage: 300 key bytes beside 700 delta bytes give 30.
    if (w.keyCount >= 1 && w.keyBytes + w.deltaBytes >= 1) {
        line += "｜关键帧 " + std::to_string(w.keyCount) + " 个 / " + std::to_string(w.keyBytes / 1024) + "KB（占 " +
                std::to_string(w.keyBytes * 100 / (w.keyBytes + w.deltaBytes)) + "%）";
    }
    return line + "｜" + verdict;
}

FrameStatsReport::EndToEnd FrameStatsReport::endToEnd(const DisplayControl::RenderStats& s, uint64_t recvAtMs) {
    EndToEnd e;
    // A stamp of 0 counts as not set, and one missing stamp rules out the whole estimate.
    e.available = s.lastRecvMs != 0 && s.lastEncodedMs != 0 && s.sentAtMs != 0 && recvAtMs != 0;
    if (!e.available) return e;
    // The two differences run in opposite directions between the clocks, so `pipe` holds the
    // offset plus the way out and `skew` the offset minus the way back. With the tablet 100 ms
    // ahead and 30 ms each way, they are 130 and 70.
    const auto pipe = boundedDifference(s.lastRecvMs, s.lastEncodedMs);
    const auto skew = boundedDifference(s.sentAtMs, recvAtMs);
    e.usable = pipe && skew;
    e.pipe = pipe.value_or(0);
    e.skew = skew.value_or(0);
    return e;
}

std::optional<std::string> FrameStatsReport::iPadLine(const FrameStatsWindow& w, int64_t prevWindowSent,
                                                      bool* peerBad) {
    // Cleared before the early return, so a caller without fresh statistics doesn't read an old
    // verdict.
    if (peerBad) *peerBad = false;
    if (!w.iPadWasFresh || !w.iPadStats) return std::nullopt;
    const auto& s = *w.iPadStats;
    const EndToEnd e = endToEnd(s, w.iPadStatsRecvAtMs);
    const int64_t recv = s.recv;
    std::vector<std::string> findings;
    // Both windows need 45 sent frames, so a starting or nearly idle stream isn't reported as
    // loss. After 60 sent, 50 received is reported because 54 exceeds 50; 54 received is not.
    if (prevWindowSent >= 45 && w.sent >= 45 && static_cast<double>(prevWindowSent) * 0.9 > static_cast<double>(recv)) {
        findings.push_back("**比 Mac 发出少 " + std::to_string(prevWindowSent - recv) + " 帧** ⇒ 传输层丢");
    }
    if (s.layerDropped > 0) {
        findings.push_back("**显示层拒收 " + std::to_string(s.layerDropped) +
                           " 帧**（isReadyForMoreMediaData=false）⇒ 解码/显示消费不过来");
    }
    if (s.sbFail > 0) findings.push_back("**解构败 " + std::to_string(s.sbFail) + " 帧** ⇒ 报文/格式问题");
    // Gaps already present at capture are allowed for: a capture p99 of 20 ms raises the bar to 52
    // ms, and only a longer tablet p99 is reported.
    if (w.captureGaps.size() >= 2 && s.gapP99ms > 25) {
        const auto c = percentile(w.captureGaps, 0.99);
        if (c && *c >= 1 && static_cast<double>(*c) * 1.6 + 20 < s.gapP99ms) {
            findings.push_back("**到达间隔 p99 " + std::to_string(s.gapP99ms) + "ms**（采集侧同窗 " +
                               std::to_string(*c) + "ms）" + "⇒ 空口把帧挤成批，显示层等帧");
        }
    }
    // A tiny median beside a long maximum means frames arrive back to back after a pause.
    if (s.gapP50ms <= 3 && s.gapMaxms >= 150) {
        findings.push_back("**签名：大批量灌入**（p50 " + std::to_string(s.gapP50ms) + "ms + 空档 " +
                           std::to_string(s.gapMaxms) + "ms）⇒ 大帧在空口排队，典型是关键帧爆发");
    }
    if (e.usable && e.pipe >= 501) {
        findings.push_back("**帧在管道里冻了 " + std::to_string(e.pipe) +
                           "ms**（编完→iPad 收到）⇒ 传输/排队延迟，与显示层无关");
    } else if (e.usable && e.pipe > 200) {
        findings.push_back("帧管道 " + std::to_string(e.pipe) + "ms 偏长");
    }
    std::string endText;
    if (e.available && !e.usable) {
        endText = "｜端到端 n/a（两端墙钟差异常，疑时钟不同步）";
    } else if (e.available) {
        const std::string pipeText =
            e.pipe >= 0 ? "管道 " + std::to_string(e.pipe) + "ms"
                        : "管道 n/a（iPad 钟快 " + std::to_string(-e.pipe) + "ms，读数被钟差压住，看单向估计）";
        // Half the difference cancels the clock offset and half the sum cancels equal travel
        // times: 130 and 70 give 30 ms one way and 100 ms offset.
        endText = "｜端到端 " + pipeText + "、单向估计 " + std::to_string((e.pipe - e.skew) / 2) + "ms、钟差 " +
                  std::to_string((e.pipe + e.skew) / 2) + "ms";
    }
    std::string joined;
    for (size_t i = 0; i < findings.size(); ++i) joined += (i ? "；" : "") + findings[i];
    if (findings.empty()) joined = "iPad 侧无异常";
    // Stricter than the findings: gap patterns alone don't count. After 60 sent frames, fewer than
    // 30 must have arrived, and the delay test uses `pipe - skew`, twice the one-way estimate, so
    // the clock offset drops out.
    if (peerBad) {
        *peerBad = s.layerDropped > 0 || s.sbFail > 0 ||
                   (prevWindowSent >= 60 && w.sent >= 45 && prevWindowSent / 2 > recv) ||
                   (e.usable && e.pipe - e.skew > 1601);
    }
    return "🖥 iPad 侧：收到 " + std::to_string(s.recv) + "、交显示层 " + std::to_string(s.shown) + "、解构败 " +
           std::to_string(s.sbFail) + "、显示层拒收 " + std::to_string(s.layerDropped) + "｜到达间隔 p50 " +
           std::to_string(s.gapP50ms) + " / p99 " + std::to_string(s.gapP99ms) + " / max " +
           std::to_string(s.gapMaxms) + " ms" + endText + "｜" + joined;
}
