#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/wire/AudioSpectrum.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/SystemAudio.h"
#include "seams/HubAudioSeams.h"

struct kiss_fftr_state;

// The analysis behind the visualiser: a Hann-windowed 2,048-point FFT of the newest mono
// samples, 24 bands spaced in equal ratios from 40 Hz to 16 kHz, smoothed into bytes, with a
// bass onset detector for beats and a median beat interval for the tempo. It keeps the smoothing
// and beat state from frame to frame; one instance per capture run's analysis, on one queue.
class SpectrumAnalysis {
public:
    static constexpr size_t windowSize = 2048;
    static constexpr size_t binCount = windowSize / 2;
    static constexpr size_t bandCount = AudioSpectrum::bandCount;
    static constexpr int fluxHistorySize = 43;
    static constexpr int beatIntervalSlots = 8;
    static constexpr int silenceHintFrames = 150;

    using BandValues = std::array<float, bandCount>;

    SpectrumAnalysis();
    ~SpectrumAnalysis();
    SpectrumAnalysis(const SpectrumAnalysis&) = delete;
    SpectrumAnalysis& operator=(const SpectrumAnalysis&) = delete;

    // Back to the state of a new run.
    void reset();

    // The bins a band averages at a sample rate, both included.
    static std::pair<int, int> bandBins(size_t band, float sampleRate);
    // Window, transform and band averages of `samples` (oldest first).
    BandValues bandValues(const std::array<float, windowSize>& samples, float sampleRate);
    // Smoothing, silence, beat and tempo for one frame of band values at time `now` (seconds).
    AudioSpectrum frame(const BandValues& values, double now);

    // For the diagnostic line.
    float lastFlux() const { return lastFlux_; }
    float lastThreshold() const { return lastThreshold_; }
    int64_t beatCount() const { return beatCount_; }
    uint8_t bpm() const { return bpm_; }
    // The magnitudes of the last transform: 2 |X_k| for k = 1 ... 1,023.
    const std::array<float, binCount>& magnitudes() const { return magnitudes_; }

private:
    kiss_fftr_state* fft_ = nullptr;
    std::array<float, windowSize> window_{};
    std::array<float, windowSize> windowed_{};
    std::array<float, binCount> magnitudes_{};

    std::array<float, bandCount> envelope_{};
    float bassEnvelope_ = 0;
    float lastFlux_ = 0;
    float lastThreshold_ = 0;
    double lastBeatTime_ = 0;
    std::array<double, beatIntervalSlots> beatIntervals_{};
    int beatIntervalCount_ = 0;
    int beatIntervalIndex_ = 0;
    int silentFrameRun_ = 0;
    bool loggedSilenceHint_ = false;
    float previousBassDb_ = -100;
    std::array<float, fluxHistorySize> fluxHistory_{};
    int fluxHistoryIndex_ = 0;
    int fluxFilled_ = 0;
    int64_t beatCount_ = 0;
    uint8_t bpm_ = 0;
};

// Taps the computer's own output, unmuted, while the tablet's visualiser asks for it, and sends
// about 30 analysed frames a second to the callback. The capture thread only mixes to mono and
// writes the ring; the timer, the analysis and the callback run on the tap's queue.
class AudioSpectrumTap final : public AudioSpectrumTapSeam, public std::enable_shared_from_this<AudioSpectrumTap> {
public:
    static constexpr const char* queueLabel = "com.lumaro.audioSpectrum";
    static constexpr size_t ringSize = 8192;
    static constexpr double tickInterval = 0.033;
    static constexpr double diagnosticInterval = 5.0;

    struct Environment {
        platform::Clock& clock;
        platform::QueuePtr queue;
        platform::SystemAudio& audio;
    };
    static std::shared_ptr<AudioSpectrumTap> make(Environment environment);
    ~AudioSpectrumTap() override;

    // AudioSpectrumTapSeam: both return at once; the work runs on the queue.
    void start(std::function<void(const AudioSpectrum&)> onFrame) override;
    void stop() override;

    // Read on the queue.
    bool isRunning() const { return isRunning_; }
    const std::optional<std::string>& lastFailure() const { return lastFailure_; }
    float sampleRate() const { return sampleRate_; }

    static std::string failureText(const platform::SystemAudioFailure& failure);

    // The capture thread's work on one buffer list.
    void capture(const platform::SystemAudioBuffer* buffers, size_t count);

private:
    explicit AudioSpectrumTap(Environment environment);
    void performStart();
    void performStop();
    void teardownChain();
    void tick();
    void reportDiagnostics(double now);

    Environment env_;

    std::mutex callbackLock_;
    std::function<void(const AudioSpectrum&)> onFrame_;

    // Queue only.
    bool isRunning_ = false;
    bool chainActive_ = false;
    std::optional<std::string> lastFailure_;
    std::unique_ptr<platform::SystemAudioCapture> capture_;
    std::optional<platform::CancelToken> fftTimer_;
    uint64_t lastFFTAtSample_ = 0;
    int64_t producedFrames_ = 0;
    double lastDiagnosticAt_ = 0;
    float sampleRate_ = 48000;
    std::array<float, SpectrumAnalysis::windowSize> monoScratch_{};
    SpectrumAnalysis analysis_;

    // Written by the capture thread: each entry before `totalWritten_` is advanced (release),
    // read behind it after an acquire. A sample overwritten while it is copied only disturbs a
    // frame.
    std::array<std::atomic<float>, ringSize> ring_{};
    std::atomic<uint64_t> totalWritten_{0};
    std::atomic<uint64_t> ioProcCalls_{0};
    std::atomic<uint64_t> capturedFrames_{0};
};
