/*
 * Turns the tablet's 16-bit microphone packets into sound on the Mac through a ring of float
 * samples. handleFormat checks the announced format and has configure size the ring and start a
 * playback on the main queue; handlePCM then writes frames at one end while the playback's render
 * pulls them from the other. The ring, its indices and the counters are shared under lock_, while
 * the playback, the running flag and the timer are managed on the main queue. Packets that come
 * before the first format find no ring and are dropped.
 */
#include "audio/MacMicMonitor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "core/log/LumaroGestureLog.h"

namespace {

using lumaro_log::log;

bool containsWord(const std::string& text, const std::string& word) {
    // The parameter is unsigned char because tolower is undefined for a negative char, which the
    // bytes of a non-ASCII device name can be.
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    return lower(text).find(lower(word)) != std::string::npos;
}

}  // namespace

std::shared_ptr<MacMicMonitor> MacMicMonitor::make(Environment environment) {
    return std::shared_ptr<MacMicMonitor>(new MacMicMonitor(environment));
}

MacMicMonitor::MacMicMonitor(Environment environment) : env_(environment) {}

// Runs the work at once when already on the main queue, so a stop made there is complete on
// return. From elsewhere it is only posted, and dropped if the monitor is gone by then.
void MacMicMonitor::onMain(std::function<void(MacMicMonitor&)> work) {
    if (env_.main.isCurrent()) {
        work(*this);
        return;
    }
    std::weak_ptr<MacMicMonitor> weak = weak_from_this();
    env_.main.async([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void MacMicMonitor::handleFormat(uint32_t sampleRate, uint8_t channels) {
    // Zero channels counts as mono. Both rate limits are inclusive, so the largest ring is 192000
    // * 0.26 * 8 = 399360 floats.
    const int c = channels == 0 ? 1 : channels;
    // A rate or channel count no tablet sends would size the ring from untrusted numbers.
    if (sampleRate < minRate || sampleRate > maxRate || c > maxChannels) {
        log("🎤 麦克风：iPad 上报的格式超出范围（" + std::to_string(sampleRate) + "Hz / " + std::to_string(c) +
            "ch）⇒ 忽略");
        return;
    }
    const double rate = sampleRate;
    onMain([rate, c](MacMicMonitor& m) { m.configure(rate, c); });
}

void MacMicMonitor::configure(double r, int c) {
    // A repeated format leaves a running playback alone, so no buffered sound is lost. After a
    // failed start running_ is still false, so the same format tries again.
    if (running_) {
        {
            std::lock_guard lock(lock_);
            if (std::abs(r - sampleRate_) < 0.5 && c == channels_) return;
        }
        // Called outside the lock, because stopOnMain takes lock_ itself and the mutex is not
        // recursive.
        stopOnMain();
    }
    {
        std::lock_guard lock(lock_);
        sampleRate_ = r;
        channels_ = c;
        capacityFrames_ = static_cast<size_t>(r * capacitySeconds);
        targetFrames_ = static_cast<size_t>(r * targetSeconds);
        // The ring holds whole frames, so an index that moves by frames * c wraps on a frame
        // boundary and the channels never swap. At 48000 Hz stereo it is 12480 frames, or 24960
        // floats, with a target of 5760 frames.
        ring_.assign(capacityFrames_ * static_cast<size_t>(c), 0.0f);
        writeIndex_ = readIndex_ = filled_ = 0;
    }
    const auto rateText = std::to_string(static_cast<int64_t>(r));
    if (r <= 0 || c < 1) {
        log("🎤 麦克风：无法建立 " + rateText + "Hz/" + std::to_string(c) + "ch 的音频格式");
        return;
    }
    auto playback = env_.audio.makePlayback();
    if (!playback) {
        log("🎤 麦克风：Mac 音频引擎启动失败（没有可用的音频输出）⇒ 无法外放 iPad 麦克风");
        return;
    }
    const std::string out = prepare(*playback, env_.audio);
    std::weak_ptr<MacMicMonitor> weak = weak_from_this();
    auto failure = playback->start(static_cast<uint32_t>(r), static_cast<uint32_t>(c),
                                   [weak](float* buffer, size_t frames, uint32_t channels) {
                                       if (auto self = weak.lock()) self->render(buffer, frames, channels);
                                   });
    if (failure) {
        log("🎤 麦克风：Mac 音频引擎启动失败（" + *failure + "）⇒ 无法外放 iPad 麦克风");
        return;
    }
    playback_ = std::move(playback);
    running_ = true;
    log("🎤 麦克风：开始外放 iPad 麦克风（" + rateText + "Hz / " + std::to_string(c) + "ch，" + "目标水位 " + "120" +
        "ms）→ 出口：" + out);
    startStats();
}

void MacMicMonitor::handlePCM(const std::vector<uint8_t>& pcm, uint64_t) {
    if (pcm.size() < 2) return;
    const size_t n = pcm.size() / 2;
    std::vector<float> samples(n);
    for (size_t i = 0; i < n; ++i) {
        // Little-endian: bytes 00 80 give 0x8000, which is -32768 and becomes -1.0. The decoding
        // is done before the lock is taken, so the render thread waits only for the copy.
        const auto v = static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
        samples[i] = static_cast<float>(v) * (1.0f / 32768.0f);
    }
    std::lock_guard lock(lock_);
    const size_t ch = static_cast<size_t>(std::max(channels_, 1));
    const size_t f = n / ch;
    if (f == 0) return;
    // A trailing partial frame is cut off: 961 samples in stereo give 480 frames, so 960 samples
    // are stored.
    const size_t g = f * ch;
    // Before any format, or larger than the whole ring: dropped without a count.
    if (ring_.size() < g || capacityFrames_ < 1) return;
    if (filled_ + f > capacityFrames_) {
        // The oldest frames make way until the ring, new packet included, is back at the target.
        // At 48000 Hz mono with 12000 held and 960 arriving, 12960 exceeds 12480, so 7200 are
        // dropped and 4800 + 960 leaves 5760. A packet larger than the target empties the ring
        // first.
        const size_t over = filled_ + f - std::min(filled_ + f, targetFrames_);
        const size_t d = std::min(over, filled_);
        if (d >= 1) {
            readIndex_ = (readIndex_ + d * ch) % ring_.size();
            filled_ -= d;
            statDroppedFrames_ += static_cast<int64_t>(d);
        }
    }
    const size_t first = std::min(g, ring_.size() - writeIndex_);
    std::copy_n(samples.begin(), first, ring_.begin() + static_cast<std::ptrdiff_t>(writeIndex_));
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(first), g - first, ring_.begin());
    writeIndex_ = (writeIndex_ + g) % ring_.size();
    filled_ = std::min(capacityFrames_, filled_ + f);
    statFramesIn_ += static_cast<int64_t>(f);
}

void MacMicMonitor::render(float* out, size_t m, uint32_t channels) {
    if (!out) return;
    std::fill_n(out, m * channels, 0.0f);
    std::lock_guard lock(lock_);
    if (ring_.empty()) return;
    const size_t ch = static_cast<size_t>(std::max(channels_, 1));
    // With 300 frames held and 512 asked for, 300 play, the other 212 stay at the zeros written
    // above, and one underrun is counted for the whole call.
    const size_t k = std::min(m, filled_);
    if (channels == ch) {
        // Interleaved in, interleaved out: every channel plays.
        const size_t samples = k * ch;
        const size_t first = std::min(samples, ring_.size() - readIndex_);
        std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(readIndex_), first, out);
        std::copy_n(ring_.begin(), samples - first, out + first);
        statFramesOut_ += static_cast<int64_t>(k);
    }
    // A playback of another shape stays silent and skips what it would have played.
    readIndex_ = (readIndex_ + k * ch) % ring_.size();
    filled_ -= k;
    if (k < m) ++statUnderruns_;
}

void MacMicMonitor::stop() {
    onMain([](MacMicMonitor& m) { m.stopOnMain(); });
}

void MacMicMonitor::stopOnMain() {
    // lock_ is not held while the playback stops, since a render being waited for needs it to
    // finish.
    running_ = false;
    // Stopping waits for a render in flight; none follows.
    if (auto p = std::exchange(playback_, nullptr)) p->stop();
    if (statTimer_) statTimer_->cancel();
    statTimer_.reset();
    std::lock_guard lock(lock_);
    writeIndex_ = readIndex_ = filled_ = 0;
    statFramesIn_ = statFramesOut_ = statUnderruns_ = statDroppedFrames_ = 0;
}

void MacMicMonitor::startStats() {
    if (statTimer_) statTimer_->cancel();
    std::weak_ptr<MacMicMonitor> weak = weak_from_this();
    statTimer_ = env_.main.repeating(statInterval, [weak] {
        auto self = weak.lock();
        if (!self || !self->running_) return;
        double level = 0;
        int64_t in = 0, out = 0, underruns = 0, dropped = 0;
        {
            // Taking and zeroing the counters makes a line cover one interval; the division by 2
            // below matches statInterval and must change with it. 96000 frames in give 48000 per
            // second, and 5760 held at 48000 Hz read as 120 ms.
            std::lock_guard lock(self->lock_);
            level = self->sampleRate_ > 0 ? static_cast<double>(self->filled_) / self->sampleRate_ * 1000.0 : 0;
            in = std::exchange(self->statFramesIn_, 0);
            out = std::exchange(self->statFramesOut_, 0);
            underruns = std::exchange(self->statUnderruns_, 0);
            dropped = std::exchange(self->statDroppedFrames_, 0);
        }
        // With nothing received and nothing held there is no line, and the underruns of that
        // stretch are discarded with the counters taken above.
        if (in <= 0 && level <= 0) return;
        log("🎤 麦克风：收到 " + std::to_string(in / 2) + " 帧/秒" + "、消耗 " + std::to_string(out / 2) + " 帧/秒｜" +
            "缓冲水位 " + std::to_string(std::llround(level)) + "ms｜欠载 " + std::to_string(underruns) + " 次、" +
            "丢旧 " + std::to_string(dropped) + " 帧");
    });
}

std::optional<platform::AudioOutputDevice> MacMicMonitor::findVirtualSink(platform::SystemAudio& audio) {
    for (auto& device : audio.outputDevices()) {
        if ((containsWord(device.name, virtualDeviceWord) || containsWord(device.id, virtualDeviceWord)) &&
            device.outputChannels > 0) {
            // The name the user knows it by, when that is the one that holds the word.
            if (!containsWord(device.name, virtualDeviceWord)) device.name = device.id;
            return device;
        }
    }
    return std::nullopt;
}

std::string MacMicMonitor::prepare(platform::AudioPlayback& playback, platform::SystemAudio& audio) {
    const auto sink = findVirtualSink(audio);
    if (!sink) return "Mac 扬声器（没检测到 BlackHole：装了它会自动切过去，其它 App 才能选用 iPad 麦克风）";
    // A refused device does not stop the playback: configure starts it all the same, and only the
    // text it logs differs.
    if (const int status = playback.selectDevice(sink->id); status != 0) {
        return "Mac 扬声器（切到 " + sink->name + " 失败：AudioUnit 返回 " + std::to_string(status) + "）";
    }
    return sink->name + "（其它 App 可把它选成麦克风；想同时自己听见，请在「音频 MIDI 设置」里建多输出设备）";
}

MacMicMonitor::Snapshot MacMicMonitor::snapshotForTesting() const {
    std::lock_guard lock(lock_);
    Snapshot s;
    s.ringSize = ring_.size();
    s.capacityFrames = capacityFrames_;
    s.targetFrames = targetFrames_;
    s.filled = filled_;
    s.channels = channels_;
    s.sampleRate = sampleRate_;
    s.framesIn = statFramesIn_;
    s.framesOut = statFramesOut_;
    s.underruns = statUnderruns_;
    s.dropped = statDroppedFrames_;
    s.running = running_;
    return s;
}
