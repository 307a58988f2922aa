/*
 * Turns the computer's sound output into a steady run of spectrum frames: band levels, loudness,
 * bass, a beat flag and a tempo. The capture thread mixes its buffers to mono and appends them to
 * a ring of atomics; a timer on the queue copies the newest 2,048 samples out, transforms and
 * smooths them, and passes the result to the callback last given to start. start and stop swap
 * that callback under a lock and post the rest to the queue, so the run state itself needs no
 * lock. The smoothing, beat and tempo state carries over from frame to frame and is cleared when a
 * new capture starts.
 */
#include "audio/AudioSpectrumTap.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "core/log/LumaroGestureLog.h"

namespace {

using lumaro_log::log;

// The format must hold exactly one conversion for a double; a result longer than 63 characters is
// cut off.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Cuts the fraction off instead of rounding, so 254.9 gives 254. The finite check has to come
// first: clamp lets a NaN through, and converting that to an integer is undefined.
uint8_t byteOf(float value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

float finiteOr0(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

// --- analysis -------------------------------------------------------------------------------

SpectrumAnalysis::SpectrumAnalysis() {
    // The 0 asks for a forward transform and the null pointers make the library allocate its own
    // memory. A failed allocation leaves null here, which bandValues answers with zero for all
    // bands.
    fft_ = kiss_fftr_alloc(static_cast<int>(windowSize), 0, nullptr, nullptr);
    // The normalised Hann window: 0.8165 (1 - cos(2 pi n / N)).
    for (size_t n = 0; n < windowSize; ++n) {
        // 0.8165 is about the square root of 2/3, which brings the window's mean square to 1
        // (0.6667 x 1.5), so windowing keeps the average power of steady noise. n = 0 gives 0 and
        // n = 1,024 the peak of 1.633.
        window_[n] = static_cast<float>(0.8165 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                                                 static_cast<double>(windowSize))));
    }
}

SpectrumAnalysis::~SpectrumAnalysis() { kiss_fftr_free(fft_); }

void SpectrumAnalysis::reset() {
    envelope_.fill(0);
    bassEnvelope_ = 0;
    lastFlux_ = 0;
    lastThreshold_ = 0;
    lastBeatTime_ = 0;
    beatIntervals_.fill(0);
    beatIntervalCount_ = 0;
    beatIntervalIndex_ = 0;
    silentFrameRun_ = 0;
    loggedSilenceHint_ = false;
    // A first frame at -40 dB therefore counts as a rise of 60 dB. It enters the history but
    // cannot be taken for a beat, which needs six earlier entries.
    previousBassDb_ = -100;
    fluxHistory_.fill(0);
    fluxHistoryIndex_ = 0;
    fluxFilled_ = 0;
    beatCount_ = 0;
    bpm_ = 0;
}

// The band edges grow by a factor of about 1.28. At 48,000 Hz a bin is 23.4 Hz wide, so band 0 (40
// to 51.3 Hz) covers bins 1 to 2 and band 1 (51.3 to 65.9 Hz) bin 2 alone: low neighbours may
// share a bin.
std::pair<int, int> SpectrumAnalysis::bandBins(size_t band, float sampleRate) {
    const float i = static_cast<float>(band);
    const float low = 40.0f * std::pow(400.0f, i / 24.0f);
    const float high = 40.0f * std::pow(400.0f, (i + 1.0f) / 24.0f);
    const float binWidth = sampleRate / static_cast<float>(windowSize);
    const int last = static_cast<int>(binCount) - 1;
    // The limit is applied before the cast, because a float too large for an int must not be
    // converted. A rate that is not positive gives the full range from bin 1 to the last.
    int lo = binWidth > 0 ? static_cast<int>(std::min(low / binWidth, static_cast<float>(last))) : 1;
    lo = std::clamp(lo, 1, last);
    int hi = binWidth > 0 ? static_cast<int>(std::min(high / binWidth, static_cast<float>(last))) : last;
    // Keeps the range from being empty, which would make bandValues divide by zero. At 192,000 Hz
    // band 0 yields 0 for both ends; the low end is raised to 1 and the high end has to follow.
    hi = hi >= last ? last : std::max(hi, lo);
    return {lo, hi};
}

SpectrumAnalysis::BandValues SpectrumAnalysis::bandValues(const std::array<float, windowSize>& samples,
                                                          float sampleRate) {
    BandValues values{};
    if (!fft_) return values;
    for (size_t j = 0; j < windowSize; ++j) windowed_[j] = finiteOr0(samples[j]) * window_[j];
    std::array<kiss_fft_cpx, binCount + 1> spectrum{};
    kiss_fftr(fft_, windowed_.data(), spectrum.data());
    // Twice the plain transform's magnitude, as the platform's packed real transform gives;
    // entry 0 mixes the zero-frequency and Nyquist terms and no band reads it.
    magnitudes_[0] = 2.0f * std::hypot(spectrum[0].r, spectrum[binCount].r);
    for (size_t k = 1; k < binCount; ++k) magnitudes_[k] = 2.0f * std::hypot(spectrum[k].r, spectrum[k].i);
    for (size_t b = 0; b < bandCount; ++b) {
        const auto [lo, hi] = bandBins(b, sampleRate);
        float sum = 0;
        for (int k = lo; k <= hi; ++k) sum += magnitudes_[static_cast<size_t>(k)];
        // The mean over the bins keeps a wide band from reading louder just for having more of
        // them. A full-scale sine centred on a band's single bin comes out near 1.63.
        values[b] = sum / static_cast<float>(hi - lo + 1) / static_cast<float>(binCount);
    }
    return values;
}

// Meant to be called once per tick in time order: the smoothing and the silence run count frames,
// while beats and tempo go by `now`.
AudioSpectrum SpectrumAnalysis::frame(const BandValues& rawValues, double now) {
    BandValues values;
    // The envelopes feed on their own last value, so a single NaN let in here would stay in them
    // until the next reset.
    for (size_t i = 0; i < bandCount; ++i) values[i] = std::max(finiteOr0(rawValues[i]), 0.0f);

    std::vector<uint8_t> bytes(bandCount, 0);
    for (size_t i = 0; i < bandCount; ++i) {
        const float db = 20.0f * std::log10(std::max(values[i], 0.0000001f));
        // Maps -78 to -18 dB onto 0 to 1: a value of 0.01 is -40 dB and gives 38 / 60 = 0.63. The
        // tiny floor keeps the logarithm away from zero.
        const float target = std::clamp((db + 78.0f) / 60.0f, 0.0f, 1.0f);
        // Rises fast and falls slowly: from 0 towards 1 the first frame reaches 0.62, from 1
        // towards 0 it only drops to 0.84.
        envelope_[i] += (target - envelope_[i]) * (envelope_[i] < target ? 0.62f : 0.16f);
        // An exponent below 1 lifts quiet levels: an envelope of 0.5 becomes 0.595 and so byte 151
        // instead of 127.
        bytes[i] = byteOf(std::pow(envelope_[i], 0.75f) * 255.0f);
    }

    // The loudest of the three lowest bands, about 40 to 85 Hz, drives both the bass envelope and
    // the beat detector.
    const float bassPeak = std::max({values[0], values[1], values[2]});
    const float bassDb = 20.0f * std::log10(std::max(bassPeak, 0.0000001f));
    const float bassTarget = std::clamp((bassDb + 72.0f) / 54.0f, 0.0f, 1.0f);
    bassEnvelope_ += (bassTarget - bassEnvelope_) * (bassEnvelope_ < bassTarget ? 0.7f : 0.2f);

    const bool silent = std::all_of(values.begin(), values.end(), [](float v) { return v < 0.000001f; });
    if (silent) {
        ++silentFrameRun_;
        // 150 frames at about 30 a second make the 5 seconds named in the line. It is written once
        // per silent stretch; the first frame with sound arms it again.
        if (silentFrameRun_ == silenceHintFrames && !loggedSilenceHint_) {
            loggedSilenceHint_ = true;
            log("频谱：已连续 5 秒采到全静音 —— 若此刻 Mac 正在出声，那就是「系统音频录制」权限被拒"
                "（系统设置 → 隐私与安全性 → 屏幕与系统音频录制）");
        }
    } else {
        silentFrameRun_ = 0;
        loggedSilenceHint_ = false;
    }

    // Only a rise in bass counts as onset; a decay gives 0 and not a negative value that would
    // pull the mean down.
    const float flux = std::max(bassDb - previousBassDb_, 0.0f);
    previousBassDb_ = bassDb;
    // The mean covers earlier frames only, up to 43 or about 1.4 s. The current rise is stored
    // after the threshold is set, so a beat does not raise the bar it is judged by.
    const int k = std::min(fluxHistorySize, fluxFilled_);
    float mean = 0;
    if (k > 0) {
        for (int j = 0; j < k; ++j) mean += fluxHistory_[static_cast<size_t>(j)];
        mean /= static_cast<float>(k);
    }
    // With a mean rise of 1 dB the floor of 2.5 dB decides; with 3 dB the threshold is 5.4 dB.
    const float threshold = std::max(mean * 1.8f, 2.5f);
    fluxHistory_[static_cast<size_t>(fluxHistoryIndex_)] = flux;
    fluxHistoryIndex_ = (fluxHistoryIndex_ + 1) % fluxHistorySize;
    fluxFilled_ = std::min(fluxFilled_ + 1, fluxHistorySize);

    // The gap of 0.18 s stops one drum hit from counting twice in neighbouring frames.
    const bool isBeat = k >= 6 && flux > threshold && now - lastBeatTime_ > 0.18;
    lastThreshold_ = threshold;
    lastFlux_ = flux;

    if (isBeat) {
        ++beatCount_;
        const double interval = now - lastBeatTime_;
        // 0.25 to 1.2 s are 240 down to 50 beats a minute. A gap outside that range is left out of
        // the tempo, yet the beat still becomes the reference for the next gap.
        if (lastBeatTime_ > 0 && interval > 0.25 && interval < 1.2) {
            beatIntervals_[static_cast<size_t>(beatIntervalIndex_)] = interval;
            beatIntervalIndex_ = (beatIntervalIndex_ + 1) % beatIntervalSlots;
            beatIntervalCount_ = std::min(beatIntervalCount_ + 1, beatIntervalSlots);
        }
        lastBeatTime_ = now;
    } else if (lastBeatTime_ > 0 && now - lastBeatTime_ > 3.0) {
        // After 3 s without a beat the old tempo is dropped. Count and index must go back
        // together, since the median reads the first `count` slots.
        beatIntervalCount_ = 0;
        beatIntervalIndex_ = 0;
    }

    bpm_ = 0;
    // The median shrugs off a missed beat: gaps of 0.5, 0.5, 0.52 and 1.0 s give 0.52 s, hence
    // 115. With fewer than four gaps the tempo stays 0, meaning unknown.
    if (beatIntervalCount_ >= 4) {
        std::array<double, beatIntervalSlots> sorted = beatIntervals_;
        // Never more intervals than slots, whatever the count says.
        const size_t count = std::min(static_cast<size_t>(beatIntervalCount_), sorted.size());
        std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count));
        const double median = sorted[count / 2];
        const double tempo = median > 0 ? 60.0 / median : 0;
        if (tempo >= 50 && tempo <= 240) bpm_ = static_cast<uint8_t>(std::lround(tempo));
    }

    int sum = 0;
    for (uint8_t b : bytes) sum += b;
    const auto level = byteOf(static_cast<float>(sum) / static_cast<float>(bandCount));
    const auto bass = byteOf(bassEnvelope_ * 255.0f);
    return AudioSpectrum(std::move(bytes), level, bass, isBeat, bpm_);
}

// --- the tap --------------------------------------------------------------------------------

std::shared_ptr<AudioSpectrumTap> AudioSpectrumTap::make(Environment environment) {
    // The constructor is private, so make_shared cannot reach it. Shared ownership is required
    // because start and stop rely on weak_from_this.
    return std::shared_ptr<AudioSpectrumTap>(new AudioSpectrumTap(environment));
}

AudioSpectrumTap::AudioSpectrumTap(Environment environment) : env_(std::move(environment)) {
    for (auto& s : ring_) s.store(0.0f, std::memory_order_relaxed);
}

AudioSpectrumTap::~AudioSpectrumTap() {
    // A capture still running must not call into a tap that is gone.
    teardownChain();
}

std::string AudioSpectrumTap::failureText(const platform::SystemAudioFailure& f) {
    using Stage = platform::SystemAudioFailure::Stage;
    using Reason = platform::SystemAudioFailure::Reason;
    switch (f.stage) {
        case Stage::noDefaultOutput:
            return "找不到默认输出设备（没有任何音频输出？）";
        case Stage::tap: {
            std::string text = "创建进程 tap 失败（" + f.detail + "）";
            if (f.reason == Reason::noServer) text += "；系统音频服务没在跑";
            if (f.reason == Reason::accessDenied) {
                text +=
                    "；多半是「系统音频录制」权限被拒 —— 去 系统设置 → 隐私与安全性 → 屏幕与系统音频录制 里勾上 Lumaro";
            }
            return text;
        }
        case Stage::device:
            return "创建聚合设备失败（" + f.detail + "）";
        case Stage::stream:
            return "创建 IOProc 失败（" + f.detail + "）";
        case Stage::start:
            return "启动采集失败（" + f.detail + "）";
    }
    return f.detail;
}

// Calling this while a capture runs just changes the receiver, as performStart then returns early.
void AudioSpectrumTap::start(std::function<void(const AudioSpectrum&)> onFrame) {
    {
        std::lock_guard lock(callbackLock_);
        onFrame_ = std::move(onFrame);
    }
    std::weak_ptr<AudioSpectrumTap> weak = weak_from_this();
    env_.queue->async([weak] {
        if (auto self = weak.lock()) self->performStart();
    });
}

// The callback is cleared before the work is queued, so a tick that looks for it later delivers
// nothing. A tick that has already copied it can still deliver one frame.
void AudioSpectrumTap::stop() {
    {
        std::lock_guard lock(callbackLock_);
        onFrame_ = nullptr;
    }
    std::weak_ptr<AudioSpectrumTap> weak = weak_from_this();
    env_.queue->async([weak] {
        if (auto self = weak.lock()) self->performStop();
    });
}

// chainActive_ goes up before the capture is made and comes down again if that fails, so a later
// start can try afresh.
void AudioSpectrumTap::performStart() {
    if (chainActive_) return;
    chainActive_ = true;
    // Nothing of an earlier run may enter the new window.
    totalWritten_.store(0, std::memory_order_release);
    capture_ = env_.audio.makeCapture(platform::SystemAudioMode::monitor);
    std::weak_ptr<AudioSpectrumTap> weak = weak_from_this();
    // The capture callback holds a plain pointer to the tap. teardownChain, which the destructor
    // runs too, stops the capture before the tap is gone.
    auto failure =
        capture_->start([this](const platform::SystemAudioBuffer* buffers, size_t count) { capture(buffers, count); },
                        [](const std::string&) {});
    if (failure) {
        capture_.reset();
        chainActive_ = false;
        lastFailure_ = failureText(*failure);
        log("频谱：采集启动失败 —— " + *lastFailure_);
        return;
    }
    // A backend that reports no rate leaves the previous one standing, 48,000 Hz at first.
    if (capture_->sampleRate() > 0) sampleRate_ = static_cast<float>(capture_->sampleRate());
    // These may be cleared after the capture has begun, as they do not steer the ring.
    // totalWritten_ had to be cleared earlier: the capture thread may already be advancing it.
    lastFFTAtSample_ = 0;
    producedFrames_ = 0;
    lastDiagnosticAt_ = 0;
    ioProcCalls_.store(0, std::memory_order_relaxed);
    capturedFrames_.store(0, std::memory_order_relaxed);
    analysis_.reset();
    if (fftTimer_) fftTimer_->cancel();
    fftTimer_ = env_.queue->repeating(
        tickInterval,
        [weak] {
            if (auto self = weak.lock()) self->tick();
        },
        tickInterval);
    isRunning_ = true;
    lastFailure_.reset();
    log("频谱：采集已启动（" + std::to_string(static_cast<int64_t>(sampleRate_)) + "Hz，" + "2048" +
        " 点窗，30 帧/秒）");
}

void AudioSpectrumTap::performStop() {
    chainActive_ = false;
    // After a failed start there is neither a running flag nor a capture, so stop ends here
    // without a log line.
    if (!isRunning_ && !capture_) return;
    teardownChain();
    isRunning_ = false;
    log("频谱：采集已停止");
}

void AudioSpectrumTap::teardownChain() {
    if (fftTimer_) fftTimer_->cancel();
    fftTimer_.reset();
    // Stopping waits for a capture callback in flight; none follows.
    if (auto c = std::move(capture_)) c->stop();
}

void AudioSpectrumTap::capture(const platform::SystemAudioBuffer* buffers, size_t count) {
    if (count == 0 || !buffers || !buffers[0].data) return;
    const auto& first = buffers[0];
    const size_t c0 = std::max<size_t>(first.channels, 1);
    if (first.bytes < 4 * c0) return;
    // Sizes are in bytes and a float takes 4: an interleaved stereo buffer of 4,096 bytes holds
    // 512 frames. With a second buffer the shorter one sets the count.
    size_t n = first.bytes / (4 * c0);
    const float* second = nullptr;
    size_t c1 = 1;
    if (count >= 2 && buffers[1].data) {
        second = buffers[1].data;
        c1 = std::max<size_t>(buffers[1].channels, 1);
        n = std::min(n, buffers[1].bytes / (4 * c1));
    }
    // Every channel counts alike, interleaved or one buffer each: a sound on the right channel
    // alone must show as much as the same sound on the left.
    const float share = 1.0f / static_cast<float>(c0 + (second ? c1 : 0));
    // A relaxed read is enough, because during a run this thread alone advances the counter.
    const uint64_t total = totalWritten_.load(std::memory_order_relaxed);
    for (size_t i = 0; i < n; ++i) {
        float sum = 0;
        for (size_t c = 0; c < c0; ++c) sum += first.data[i * c0 + c];
        if (second) {
            for (size_t c = 0; c < c1; ++c) sum += second[i * c1 + c];
        }
        // A sample that is not a number would spread through every band and envelope.
        ring_[(total + i) % ringSize].store(finiteOr0(sum * share), std::memory_order_relaxed);
    }
    totalWritten_.store(total + n, std::memory_order_release);
    capturedFrames_.fetch_add(n, std::memory_order_relaxed);
    ioProcCalls_.fetch_add(1, std::memory_order_relaxed);
}

void AudioSpectrumTap::tick() {
    if (!isRunning_) return;
    const uint64_t total = totalWritten_.load(std::memory_order_acquire);
    constexpr size_t w = SpectrumAnalysis::windowSize;
    // Without new samples the last window is analysed again, so frames keep their pace while the
    // capture delivers nothing.
    if (total != lastFFTAtSample_) {
        lastFFTAtSample_ = total;
        // Early in a run the front is padded with zeros. With 500 samples written, the first 1,548
        // places are 0 and place 1,548 reads ring entry 500 + 1,548 - 2,048 = 0.
        const size_t m = static_cast<size_t>(std::min<uint64_t>(total, w));
        std::fill(monoScratch_.begin(), monoScratch_.begin() + static_cast<std::ptrdiff_t>(w - m), 0.0f);
        for (size_t j = w - m; j < w; ++j) {
            monoScratch_[j] = ring_[(total + j - w) % ringSize].load(std::memory_order_relaxed);
        }
    }
    const double now = env_.clock.uptime();
    const auto spectrum = analysis_.frame(analysis_.bandValues(monoScratch_, sampleRate_), now);
    reportDiagnostics(now);
    std::function<void(const AudioSpectrum&)> onFrame;
    {
        // The callback is copied out and called without the lock, so it can call start or stop
        // itself without deadlock.
        std::lock_guard lock(callbackLock_);
        onFrame = onFrame_;
    }
    if (onFrame) onFrame(spectrum);
}

void AudioSpectrumTap::reportDiagnostics(double now) {
    ++producedFrames_;
    // 0 means that no reporting interval is open; the first tick just opens one.
    if (lastDiagnosticAt_ == 0) lastDiagnosticAt_ = now;
    const double elapsed = now - lastDiagnosticAt_;
    if (elapsed < diagnosticInterval) return;
    const double d = std::max(elapsed, 0.001);
    // Reading and zeroing in one step loses no call that the capture thread counts in between.
    const auto calls = ioProcCalls_.exchange(0, std::memory_order_relaxed);
    const auto frames = capturedFrames_.exchange(0, std::memory_order_relaxed);
    const auto bpm = analysis_.bpm();
    log("频谱诊断：" + formatted("%.0f", static_cast<double>(producedFrames_) / d) + " 帧/秒" + " · 音频回调 " +
        formatted("%.0f", static_cast<double>(calls) / d) + " 次/秒" + "（" +
        formatted("%.0f", static_cast<double>(frames) / d) + " 音频帧/秒）" + " · 起音通量 " +
        formatted("%.1f", analysis_.lastFlux()) + "dB" + " · 阈值 " + formatted("%.1f", analysis_.lastThreshold()) +
        "dB" + " · 累计拍 " + std::to_string(analysis_.beatCount()) + " · BPM " +
        (bpm == 0 ? std::string("未测出") : std::to_string(bpm)));
    producedFrames_ = 0;
    lastDiagnosticAt_ = now;
}
