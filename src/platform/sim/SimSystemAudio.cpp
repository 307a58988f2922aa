/*
 * Simulates audio capture and playback, with the test acting as the audio engine. Captures and
 * playbacks hold a reference to the owning object and keep their shared state there under its one
 * mutex, so the owner must outlive them. A successful start registers the handlers; the test then
 * pushes buffers to the running capture or pulls frames from the running playback until a stop
 * unregisters them. Buffers and rendering are handled with the mutex held, so those callbacks must
 * not call back into this object, or into a capture's or playback's start or stop.
 */
#include "platform/sim/SimSystemAudio.h"

namespace platform {

struct SimSystemAudio::Capture final : SystemAudioCapture {
    SimSystemAudio& owner;
    BuffersHandler onBuffers;
    InterruptionHandler onInterrupted;
    uint32_t rate = 48000;
    bool running = false;

    explicit Capture(SimSystemAudio& o) : owner(o) {}
    // A capture dropped while running still counts as a stop; after an explicit `stop` this does
    // nothing.
    ~Capture() override { stop(); }

    std::optional<SystemAudioFailure> start(BuffersHandler b, InterruptionHandler i) override {
        std::lock_guard lock(owner.mutex_);
        ++owner.starts_;
        std::optional<SystemAudioFailure> outcome;
        // An entry of nullopt scripts a success. With {nullopt, failure}, the first start
        // succeeds, the second fails and the third succeeds because the script is empty. Failed
        // starts are counted too.
        if (!owner.startScript.empty()) {
            outcome = owner.startScript.front();
            owner.startScript.pop_front();
        }
        if (outcome) return outcome;
        onBuffers = std::move(b);
        onInterrupted = std::move(i);
        rate = owner.rate;
        running = true;
        owner.running_ = this;
        return std::nullopt;
    }
    uint32_t sampleRate() const override { return rate; }
    SystemAudioTeardown stop() override {
        std::lock_guard lock(owner.mutex_);
        // Makes a repeated stop harmless: it is not counted and returns a default teardown instead
        // of the scripted one.
        if (!running) return {};
        running = false;
        ++owner.stops_;
        // A capture started later may have taken over as the running one; stopping this one must
        // not unregister it.
        if (owner.running_ == this) owner.running_ = nullptr;
        return owner.teardown;
    }
};

std::unique_ptr<SystemAudioCapture> SimSystemAudio::makeCapture(SystemAudioMode mode) {
    std::lock_guard lock(mutex_);
    modes_.push_back(mode);
    // The mode is only recorded for the test; the capture behaves the same in every mode.
    return std::make_unique<Capture>(*this);
}

bool SimSystemAudio::play(const std::vector<std::vector<float>>& buffers, const std::vector<uint32_t>& channels) {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    std::vector<SystemAudioBuffer> list;
    for (size_t i = 0; i < buffers.size(); ++i) {
        // Sizes are in bytes: four floats with channel count 2 give 16 bytes, or two stereo
        // frames. An empty buffer goes over as a null pointer of size 0, and a missing channel
        // count becomes 1.
        list.push_back({buffers[i].empty() ? nullptr : buffers[i].data(), buffers[i].size() * sizeof(float),
                        i < channels.size() ? channels[i] : 1});
    }
    // The pointers refer to the caller's vectors, so the handler must copy samples it wants to
    // keep. Holding the lock means that once `stop` returns, no delivery is still in progress.
    running_->onBuffers(list.data(), list.size());
    return true;
}

void SimSystemAudio::interrupt(const std::string& detail) {
    SystemAudioCapture::InterruptionHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        handler = running_->onInterrupted;
    }
    // Called unlocked so the handler may stop the capture. The interruption itself leaves the
    // capture registered as running.
    if (handler) handler(detail);
}

int SimSystemAudio::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}
int SimSystemAudio::stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}
bool SimSystemAudio::running() const {
    std::lock_guard lock(mutex_);
    return running_ != nullptr;
}
std::vector<SystemAudioMode> SimSystemAudio::modes() const {
    std::lock_guard lock(mutex_);
    return modes_;
}

std::optional<bool> SimSystemAudio::isAnythingPlaying() {
    std::lock_guard lock(mutex_);
    ++playingQueries_;
    return playing;
}

int SimSystemAudio::playingQueries() const {
    std::lock_guard lock(mutex_);
    return playingQueries_;
}

std::vector<AudioOutputDevice> SimSystemAudio::outputDevices() {
    std::lock_guard lock(mutex_);
    return devices;
}

struct SimSystemAudio::Playback final : AudioPlayback {
    SimSystemAudio& owner;
    std::string device;
    bool running = false;

    explicit Playback(SimSystemAudio& o) : owner(o) {}
    ~Playback() override { stop(); }

    int selectDevice(const std::string& id) override {
        std::lock_guard lock(owner.mutex_);
        // A nonzero status keeps the earlier choice. The choice shows in the playback state only
        // after the next successful start.
        if (owner.selectStatus == 0) device = id;
        return owner.selectStatus;
    }
    std::optional<std::string> start(uint32_t rate, uint32_t channels, RenderHandler render) override {
        std::lock_guard lock(owner.mutex_);
        ++owner.playback_.starts;
        std::optional<std::string> outcome;
        if (!owner.playbackScript.empty()) {
            outcome = owner.playbackScript.front();
            owner.playbackScript.pop_front();
        }
        // A scripted failure leaves the rate, channels, device and render handler as they were.
        if (outcome) return outcome;
        running = true;
        owner.playback_.running = true;
        owner.playback_.rate = rate;
        owner.playback_.channels = channels;
        owner.playback_.device = device;
        owner.render_ = std::move(render);
        return std::nullopt;
    }
    void stop() override {
        std::lock_guard lock(owner.mutex_);
        if (!running) return;
        running = false;
        ++owner.playback_.stops;
        owner.playback_.running = false;
        // Dropping the handler under the lock also releases whatever it captured, and no render
        // can be in progress at that point.
        owner.render_ = nullptr;
    }
};

std::unique_ptr<AudioPlayback> SimSystemAudio::makePlayback() { return std::make_unique<Playback>(*this); }

SimSystemAudio::PlaybackState SimSystemAudio::playback() const {
    std::lock_guard lock(mutex_);
    return playback_;
}

std::vector<float> SimSystemAudio::render(size_t frames) {
    std::lock_guard lock(mutex_);
    if (!playback_.running || !render_) return {};
    // Garbage in the buffer, as a real engine might hand over, so a render that leaves
    // samples unwritten shows.
    std::vector<float> out(frames * playback_.channels, 12345.0f);
    render_(out.data(), frames, playback_.channels);
    return out;
}

}  // namespace platform
