/*
 * Records what the machine plays and plays rendered audio through libpulse, each capture or
 * playback on its own connection. Capture listens to the default sink's monitor or, for mutedTap,
 * loads a null sink, makes it the default and records that sink's monitor, so streams that follow
 * the default leave the real output. Starting blocks until stream callbacks on the loop's thread
 * signal that the stream is ready. Audio then flows from onRead through deliver to the buffers
 * handler, or from the render handler through onWrite to the server. Stopping releases the stream
 * before the connection. The remaining queries open a connection for one call.
 */
#include "platform/linux/pulse/PulseSystemAudio.h"

#include <algorithm>
#include <mutex>

#include "platform/Crypto.h"
#include "platform/RandomSource.h"
#include "platform/linux/pulse/PulseConnection.h"

namespace platform::pulse {
namespace {

using Stage = SystemAudioFailure::Stage;

// Maps a connection error to the reason shown to the caller. The stage tells which step failed and
// the server's text is kept as the detail.
SystemAudioFailure failureOf(Stage stage, const PulseConnection::Error& e) {
    SystemAudioFailure f;
    f.stage = stage;
    f.reason = e.noServer()       ? SystemAudioFailure::Reason::noServer
               : e.accessDenied() ? SystemAudioFailure::Reason::accessDenied
                                  : SystemAudioFailure::Reason::other;
    f.detail = e.text;
    return f;
}

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The caller's thread runs start and stop; the loop's thread runs the callbacks. The loop lock
// guards the state they share, such as running_ and stream_.
class PulseCapture final : public SystemAudioCapture {
public:
    explicit PulseCapture(SystemAudioMode mode) : mode_(mode) {}
    ~PulseCapture() override { stop(); }

    std::optional<SystemAudioFailure> start(BuffersHandler onBuffers, InterruptionHandler onInterrupted) override;
    uint32_t sampleRate() const override { return rate_; }
    SystemAudioTeardown stop() override;

private:
    static void onRead(pa_stream* s, size_t, void* raw);
    static void onStreamState(pa_stream* s, void* raw);
    // With the lock held.
    void removeLeftovers();
    void deliver(const float* data, size_t bytes);
    void interrupted(const std::string& detail);

    const SystemAudioMode mode_;
    std::unique_ptr<PulseConnection> conn_;
    PulseStream stream_;
    BuffersHandler onBuffers_;
    InterruptionHandler onInterrupted_;
    bool running_ = false;
    // Losing the context can also fail the stream, so two callbacks may report one loss; this lets
    // the first through and drops the second.
    bool interruptReported_ = false;
    uint32_t rate_ = 48000;
    std::string sinkName_;
    // Set only while our null sink is loaded, so it also tells the cleanup paths whether there is
    // anything to undo. Monitor mode leaves it empty.
    std::optional<uint32_t> moduleIndex_;
    // The default sink's name before the tap replaced it, needed to put it back on failure or
    // stop.
    std::string originalDefault_;
};

void PulseCapture::removeLeftovers() {
    // Sinks of ours that a crashed run left behind: point the default away first, so the
    // streams on them land on a real device when they go.
    auto server = conn_->serverInfo();
    // The default is moved only if it is one of our sinks; a default the user chose stays. The
    // first sink without our prefix takes over.
    if (server && startsWith(server->defaultSink, PulseSystemAudio::sinkPrefix)) {
        for (const auto& sink : conn_->sinks()) {
            if (!startsWith(sink.name, PulseSystemAudio::sinkPrefix)) {
                conn_->setDefaultSink(sink.name);
                break;
            }
        }
    }
    // This must keep matching the argument string that start() passes to loadModule. Including the
    // prefix leaves null sinks loaded by other programs alone.
    const std::string marker = std::string("sink_name=") + PulseSystemAudio::sinkPrefix;
    for (const auto& m : conn_->modules()) {
        if (m.name == "module-null-sink" && m.argument.find(marker) != std::string::npos) {
            conn_->unloadModule(m.index);
        }
    }
}

std::optional<SystemAudioFailure> PulseCapture::start(BuffersHandler onBuffers, InterruptionHandler onInterrupted) {
    if (running_) return std::nullopt;
    PulseConnection::Error error;
    conn_ = PulseConnection::connect("Lumaro", &error);
    if (!conn_) return failureOf(Stage::tap, error);
    onBuffers_ = std::move(onBuffers);
    onInterrupted_ = std::move(onInterrupted);

    // Held until start returns. wait() gives the lock up while it sleeps, and that is when the
    // loop's thread can run callbacks.
    PulseConnection::Lock lock(*conn_);
    conn_->setOnLost([this](const PulseConnection::Error& e) { interrupted(e.text); });
    // Runs before the default is read, so that a leftover sink is not recorded as the original
    // default when a real one exists.
    if (mode_ == SystemAudioMode::mutedTap) removeLeftovers();
    auto server = conn_->serverInfo();
    std::optional<PulseConnection::SinkInfo> output;
    // The output supplies both the rate for the tap and the name to restore later, so without one
    // there is nothing to start from.
    if (server && !server->defaultSink.empty()) output = conn_->sinkInfo(server->defaultSink);
    if (!output) {
        SystemAudioFailure f;
        f.stage = Stage::noDefaultOutput;
        return f;
    }
    originalDefault_ = output->name;
    // The tap runs at the output's own rate; the monitor is asked for 48 kHz, which is what
    // its owner announces.
    rate_ = mode_ == SystemAudioMode::monitor ? 48000 : (output->spec.rate > 0 ? output->spec.rate : 48000);

    std::string source = "@DEFAULT_MONITOR@";
    if (mode_ == SystemAudioMode::mutedTap) {
        auto uuid = crypto::makeUUIDString(SystemRandom::shared());
        if (!uuid) return SystemAudioFailure{Stage::tap, SystemAudioFailure::Reason::other, "no random source"};
        // A fresh UUID gives each run its own sink name, while the shared prefix lets a later run
        // recognise it as a leftover.
        sinkName_ = PulseSystemAudio::sinkPrefix + *uuid;
        moduleIndex_ =
            conn_->loadModule("module-null-sink", "sink_name=" + sinkName_ + " rate=" + std::to_string(rate_) +
                                                      " channels=2 sink_properties=device.description=Lumaro");
        if (!moduleIndex_) return failureOf(Stage::tap, conn_->lastError());
        // Full volume and no mute on the null sink, so that the recorded signal is not scaled down
        // or silenced.
        conn_->setSinkVolume(sinkName_, 2, PA_VOLUME_NORM);
        conn_->setSinkMute(sinkName_, false);
        // From here on, streams that follow the default play into the null sink. If the switch
        // fails, the module is unloaded at once, since no stream exists yet for undo to handle.
        if (!conn_->setDefaultSink(sinkName_)) {
            const auto e = conn_->lastError();
            conn_->unloadModule(*moduleIndex_);
            moduleIndex_.reset();
            return failureOf(Stage::device, e);
        }
        // PulseAudio gives a sink's monitor source the sink's name with ".monitor" appended.
        source = sinkName_ + ".monitor";
    }

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate_, 2};
    stream_ = PulseStream(pa_stream_new(conn_->context(), "Lumaro 音频转发", &spec, nullptr));
    // Rolls back a start that failed after the sink was set up. The error is read first because
    // the cleanup calls can overwrite it. The default goes back before the module is unloaded, so
    // playing streams have a real sink to move to.
    auto undo = [&](Stage stage) {
        const auto e = conn_->lastError();
        stream_.reset();
        if (moduleIndex_) {
            conn_->setDefaultSink(originalDefault_);
            conn_->unloadModule(*moduleIndex_);
            moduleIndex_.reset();
        }
        return failureOf(stage, e);
    };
    if (!stream_) return undo(Stage::stream);
    pa_stream_set_state_callback(stream_.get(), &PulseCapture::onStreamState, this);
    pa_stream_set_read_callback(stream_.get(), &PulseCapture::onRead, this);
    pa_buffer_attr attr{};
    // The largest value asks the server for its own maximum.
    attr.maxlength = static_cast<uint32_t>(-1);
    // In bytes: one frame is two channels of 4-byte floats, so 512 frames make 4096 bytes.
    attr.fragsize = PulseSystemAudio::fragmentFrames * 8;
    if (pa_stream_connect_record(stream_.get(), source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
        return undo(Stage::start);
    }
    // The state is checked again after each wake-up, since a signal announces a change but not
    // which one. No change is missed between check and sleep, because callbacks need the lock that
    // only wait() releases.
    for (;;) {
        const auto state = pa_stream_get_state(stream_.get());
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) return undo(Stage::start);
        conn_->wait();
    }
    // Set only once the stream is ready: failures before this are returned by start, later ones go
    // to the interruption handler.
    running_ = true;
    return std::nullopt;
}

void PulseCapture::deliver(const float* data, size_t bytes) {
    // Cut into fragments of at most 512 frames, so a large read never exceeds what the
    // consumer's slots hold.
    constexpr size_t chunk = PulseSystemAudio::fragmentFrames * 8;
    // With 4096-byte fragments, a read of 10000 bytes is passed on as 4096, 4096 and 1808. The
    // offset is divided by sizeof(float) because data is a float pointer: the second piece starts
    // at float 1024.
    for (size_t at = 0; at < bytes; at += chunk) {
        SystemAudioBuffer b{data + at / sizeof(float), std::min(chunk, bytes - at), 2};
        onBuffers_(&b, 1);
    }
}

// Drains the available data in one callback. Peeking does not consume, so each fragment, holes
// included, must be dropped or the next peek returns it again. A size of 0 means the buffer is
// empty and there is nothing to drop.
void PulseCapture::onRead(pa_stream* s, size_t, void* raw) {
    auto* self = static_cast<PulseCapture*>(raw);
    const void* data = nullptr;
    size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
        // A hole (no data) is skipped.
        if (data && self->running_) self->deliver(static_cast<const float*>(data), n);
        pa_stream_drop(s);
    }
}

// Serves two phases: during start the signal wakes the waiting loop, and once running a bad state
// is reported as an interruption.
void PulseCapture::onStreamState(pa_stream* s, void* raw) {
    auto* self = static_cast<PulseCapture*>(raw);
    const auto state = pa_stream_get_state(s);
    if (self->running_ && !PA_STREAM_IS_GOOD(state)) {
        self->interrupted(pa_strerror(pa_context_errno(pa_stream_get_context(s))));
    }
    self->conn_->signal();
}

// Runs on the loop's thread with the lock held, so the handler must not block on a thread that
// needs this lock.
void PulseCapture::interrupted(const std::string& detail) {
    if (!running_ || interruptReported_) return;
    interruptReported_ = true;
    if (onInterrupted_) onInterrupted_(detail);
}

SystemAudioTeardown PulseCapture::stop() {
    SystemAudioTeardown report;
    if (!conn_) return report;
    {
        PulseConnection::Lock lock(*conn_);
        // Cleared before the stream is released, so that its closing is not reported as an
        // interruption.
        running_ = false;
        // Callbacks run with the lock held, so none is in flight from here on.
        stream_.reset();
        conn_->setOnLost(nullptr);
        // On a dead context the server can no longer be asked to restore or unload anything, so
        // both steps are skipped.
        if (moduleIndex_ && conn_->isReady()) {
            auto server = conn_->serverInfo();
            // If the user picked another output during the capture, that choice stands; only a
            // default still pointing at our sink is put back. This comes before the unload so that
            // streams move to the restored device.
            if (server && server->defaultSink == sinkName_) {
                if (conn_->setDefaultSink(originalDefault_)) {
                    report.restoredDefault = originalDefault_;
                } else {
                    report.restoreFailure = conn_->lastError().text;
                }
            }
            if (!conn_->unloadModule(*moduleIndex_)) report.unloadFailure = conn_->lastError().text;
        }
        moduleIndex_.reset();
    }
    // Outside the block on purpose: the loop must not be stopped with its lock held, and Lock's
    // destructor still needs the loop to exist.
    conn_.reset();
    return report;
}

}  // namespace

std::unique_ptr<SystemAudioCapture> PulseSystemAudio::makeCapture(SystemAudioMode mode) {
    return std::make_unique<PulseCapture>(mode);
}

}  // namespace platform::pulse

namespace platform::pulse {

std::optional<bool> PulseSystemAudio::isAnythingPlaying() {
    PulseConnection::Error error;
    auto conn = PulseConnection::connect("Lumaro", &error);
    if (!conn) return std::nullopt;
    PulseConnection::Lock lock(*conn);
    auto inputs = conn->sinkInputs();
    if (!inputs) return std::nullopt;
    // A corked stream is paused, so one uncorked stream among several is enough for true. No
    // streams gives false, while nullopt means the server could not be asked.
    return std::any_of(inputs->begin(), inputs->end(), [](const auto& i) { return !i.corked; });
}

bool PulseSystemAudio::serverMissing() {
    PulseConnection::Error error;
    // A server that is there but slow is not missing.
    auto conn = PulseConnection::connect("Lumaro", &error, 1.0);
    // Failing to connect is not enough: only an error that noServer() recognises counts, and other
    // failures give false.
    return !conn && error.noServer();
}

// An empty list can mean that no server answered as well as that there are no sinks.
std::vector<AudioOutputDevice> PulseSystemAudio::outputDevices() {
    PulseConnection::Error error;
    auto conn = PulseConnection::connect("Lumaro", &error);
    if (!conn) return {};
    PulseConnection::Lock lock(*conn);
    std::vector<AudioOutputDevice> out;
    for (const auto& sink : conn->sinks()) out.push_back({sink.name, sink.description, sink.channels});
    return out;
}

namespace {

// The connection may be opened by selectDevice or by start, whichever comes first, and is kept
// until stop.
class PulsePlayback final : public AudioPlayback {
public:
    ~PulsePlayback() override { stop(); }

    // Checks that the sink exists and stores its name for the next start; a stream already playing
    // is not moved. Returns 0 or a PulseAudio error code. stop() clears the choice, so it must be
    // made again before a restart.
    int selectDevice(const std::string& id) override {
        if (!ensureConnection()) return error_.code != 0 ? error_.code : PA_ERR_CONNECTIONREFUSED;
        PulseConnection::Lock lock(*conn_);
        auto sink = conn_->sinkInfo(id);
        if (!sink || sink->channels == 0) return PA_ERR_NOENTITY;
        device_ = id;
        return 0;
    }

    std::optional<std::string> start(uint32_t rate, uint32_t channels, RenderHandler render) override {
        if (running_) return std::nullopt;
        // The channel limit is checked before the count is narrowed to uint8_t below; 257 would
        // otherwise turn into 1.
        if (rate == 0 || channels == 0 || channels > PA_CHANNELS_MAX) return std::string("invalid format");
        if (!ensureConnection()) return error_.text;
        // render_ and channels_ are set before the stream connects, because onWrite can run while
        // start is still waiting for the ready state.
        render_ = std::move(render);
        channels_ = channels;
        PulseConnection::Lock lock(*conn_);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, static_cast<uint8_t>(channels)};
        pa_channel_map map;
        pa_channel_map_init_auto(&map, channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = PulseStream(pa_stream_new(conn_->context(), "Lumaro iPad 麦克风", &spec, &map));
        if (!stream_) return conn_->lastError().text;
        pa_stream_set_state_callback(stream_.get(), &PulsePlayback::onState, this);
        pa_stream_set_write_callback(stream_.get(), &PulsePlayback::onWrite, this);
        // About 40 ms queued at the server keeps the microphone's latency near the ring's own.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // A twenty-fifth of a second in bytes: at 48000 Hz mono, 1920 frames of 4 bytes make 7680.
        attr.tlength = static_cast<uint32_t>(rate / 25 * channels * sizeof(float));
        // The largest value leaves the prebuffer and the minimum request to the server; fragsize
        // matters only for recording.
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        // A null device name lets the server choose the sink.
        if (pa_stream_connect_playback(stream_.get(), device_.empty() ? nullptr : device_.c_str(), &attr,
                                       PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
            const auto text = conn_->lastError().text;
            stream_.reset();
            return text;
        }
        for (;;) {
            const auto state = pa_stream_get_state(stream_.get());
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) {
                const auto text = conn_->lastError().text;
                stream_.reset();
                return text;
            }
            conn_->wait();
        }
        running_ = true;
        return std::nullopt;
    }

    void stop() override {
        if (!conn_) return;
        {
            PulseConnection::Lock lock(*conn_);
            running_ = false;
            // Callbacks run with the lock held, so no render is in flight from here on.
            stream_.reset();
        }
        // As in the capture, the connection goes only after the Lock's scope has ended.
        conn_.reset();
        device_.clear();
    }

private:
    bool ensureConnection() {
        if (conn_) return true;
        conn_ = PulseConnection::connect("Lumaro", &error_);
        return conn_ != nullptr;
    }

    static void onState(pa_stream*, void* raw) { static_cast<PulsePlayback*>(raw)->conn_->signal(); }

    // Fills the server's request in as many rounds as its buffers need, in whole frames. For a
    // mono request of 7680 bytes and a 4096-byte buffer, the first round renders 1024 frames and
    // 3584 bytes remain. A remainder smaller than one frame is left unwritten.
    static void onWrite(pa_stream* s, size_t requested, void* raw) {
        auto* self = static_cast<PulsePlayback*>(raw);
        const size_t frameBytes = self->channels_ * sizeof(float);
        while (requested >= frameBytes) {
            void* data = nullptr;
            size_t bytes = requested;
            if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data || bytes < frameBytes) return;
            const size_t frames = bytes / frameBytes;
            if (self->render_) {
                self->render_(static_cast<float*>(data), frames, self->channels_);
            } else {
                std::fill_n(static_cast<float*>(data), frames * self->channels_, 0.0f);
            }
            if (pa_stream_write(s, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            // The min keeps the unsigned count from wrapping below zero if a buffer larger than
            // the request was filled.
            requested -= std::min(requested, frames * frameBytes);
        }
    }

    std::unique_ptr<PulseConnection> conn_;
    PulseConnection::Error error_;
    PulseStream stream_;
    RenderHandler render_;
    uint32_t channels_ = 1;
    std::string device_;
    bool running_ = false;
};

}  // namespace

std::unique_ptr<AudioPlayback> PulseSystemAudio::makePlayback() { return std::make_unique<PulsePlayback>(); }

}  // namespace platform::pulse
