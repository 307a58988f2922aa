#include "platform/linux/pulse/PulseSystemAudio.h"

#include <algorithm>
#include <mutex>

#include "platform/Crypto.h"
#include "platform/RandomSource.h"
#include "platform/linux/pulse/PulseConnection.h"

namespace platform::pulse {
namespace {

using Stage = SystemAudioFailure::Stage;

SystemAudioFailure failureOf(Stage stage, const PulseConnection::Error& e) {
    SystemAudioFailure f;
    f.stage = stage;
    f.reason = e.noServer()       ? SystemAudioFailure::Reason::noServer
               : e.accessDenied() ? SystemAudioFailure::Reason::accessDenied
                                  : SystemAudioFailure::Reason::other;
    f.detail = e.text;
    return f;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

class PulseCapture final : public SystemAudioCapture {
public:
    explicit PulseCapture(SystemAudioMode mode) : mode_(mode) {}
    ~PulseCapture() override { stop(); }

    std::optional<SystemAudioFailure> start(BuffersHandler onBuffers,
                                            InterruptionHandler onInterrupted) override;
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
    bool interruptReported_ = false;
    uint32_t rate_ = 48000;
    std::string sinkName_;
    std::optional<uint32_t> moduleIndex_;
    std::string originalDefault_;
};

void PulseCapture::removeLeftovers() {
    // Sinks of ours that a crashed run left behind: point the default away first, so the
    // streams on them land on a real device when they go.
    auto server = conn_->serverInfo();
    if (server && startsWith(server->defaultSink, PulseSystemAudio::sinkPrefix)) {
        for (const auto& sink : conn_->sinks()) {
            if (!startsWith(sink.name, PulseSystemAudio::sinkPrefix)) {
                conn_->setDefaultSink(sink.name);
                break;
            }
        }
    }
    const std::string marker = std::string("sink_name=") + PulseSystemAudio::sinkPrefix;
    for (const auto& m : conn_->modules()) {
        if (m.name == "module-null-sink" && m.argument.find(marker) != std::string::npos) {
            conn_->unloadModule(m.index);
        }
    }
}

std::optional<SystemAudioFailure> PulseCapture::start(BuffersHandler onBuffers,
                                                      InterruptionHandler onInterrupted) {
    if (running_) return std::nullopt;
    PulseConnection::Error error;
    conn_ = PulseConnection::connect("Lumaro", &error);
    if (!conn_) return failureOf(Stage::tap, error);
    onBuffers_ = std::move(onBuffers);
    onInterrupted_ = std::move(onInterrupted);

    PulseConnection::Lock lock(*conn_);
    conn_->setOnLost([this](const PulseConnection::Error& e) { interrupted(e.text); });
    if (mode_ == SystemAudioMode::mutedTap) removeLeftovers();
    auto server = conn_->serverInfo();
    std::optional<PulseConnection::SinkInfo> output;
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
        sinkName_ = PulseSystemAudio::sinkPrefix + *uuid;
        moduleIndex_ = conn_->loadModule(
            "module-null-sink", "sink_name=" + sinkName_ + " rate=" + std::to_string(rate_) +
                                    " channels=2 sink_properties=device.description=Lumaro");
        if (!moduleIndex_) return failureOf(Stage::tap, conn_->lastError());
        conn_->setSinkVolume(sinkName_, 2, PA_VOLUME_NORM);
        conn_->setSinkMute(sinkName_, false);
        if (!conn_->setDefaultSink(sinkName_)) {
            const auto e = conn_->lastError();
            conn_->unloadModule(*moduleIndex_);
            moduleIndex_.reset();
            return failureOf(Stage::device, e);
        }
        source = sinkName_ + ".monitor";
    }

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate_, 2};
    stream_ = PulseStream(pa_stream_new(conn_->context(), "Lumaro 音频转发", &spec, nullptr));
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
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = PulseSystemAudio::fragmentFrames * 8;
    if (pa_stream_connect_record(stream_.get(), source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
        return undo(Stage::start);
    }
    for (;;) {
        const auto state = pa_stream_get_state(stream_.get());
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) return undo(Stage::start);
        conn_->wait();
    }
    running_ = true;
    return std::nullopt;
}

void PulseCapture::deliver(const float* data, size_t bytes) {
    // Cut into fragments of at most 512 frames, so a large read never exceeds what the
    // consumer's slots hold.
    constexpr size_t chunk = PulseSystemAudio::fragmentFrames * 8;
    for (size_t at = 0; at < bytes; at += chunk) {
        SystemAudioBuffer b{data + at / sizeof(float), std::min(chunk, bytes - at), 2};
        onBuffers_(&b, 1);
    }
}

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

void PulseCapture::onStreamState(pa_stream* s, void* raw) {
    auto* self = static_cast<PulseCapture*>(raw);
    const auto state = pa_stream_get_state(s);
    if (self->running_ && !PA_STREAM_IS_GOOD(state)) {
        self->interrupted(pa_strerror(pa_context_errno(pa_stream_get_context(s))));
    }
    self->conn_->signal();
}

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
        running_ = false;
        // Callbacks run with the lock held, so none is in flight from here on.
        stream_.reset();
        conn_->setOnLost(nullptr);
        if (moduleIndex_ && conn_->isReady()) {
            auto server = conn_->serverInfo();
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
    conn_.reset();
    return report;
}

}  // namespace

std::unique_ptr<SystemAudioCapture> PulseSystemAudio::makeCapture(SystemAudioMode mode) {
    return std::make_unique<PulseCapture>(mode);
}

}  // namespace platform::pulse
