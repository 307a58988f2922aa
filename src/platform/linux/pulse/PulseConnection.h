#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::pulse {

// One connection to the sound server: a threaded main loop of its own and one context, both
// owned here. Every libpulse call on the context or its streams happens with the loop locked
// (`Lock`); callbacks run on the loop's thread with the lock held. Destroying the connection
// disconnects and stops the loop; no callback runs afterwards.
class PulseConnection {
public:
    struct Error {
        int code = 0;  // a PA_ERR_ value
        std::string text;
        bool noServer() const;
        bool accessDenied() const;
    };

    // Connects without spawning a server; nothing (with the reason) when none answers.
    // With a `timeoutSeconds` above 0, a server that has not become ready by then counts as
    // not answering.
    static std::unique_ptr<PulseConnection> connect(const std::string& appName, Error* error,
                                                    double timeoutSeconds = 0);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Lock {
    public:
        explicit Lock(PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    pa_context* context() const { return context_; }
    pa_threaded_mainloop* loop() const { return loop_; }
    // Wakes `wait()`; called from callbacks.
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }
    // With the lock held: sleeps until a callback signals.
    void wait() { pa_threaded_mainloop_wait(loop_); }
    // With the lock held: waits for `op` to finish and releases it. False when there was no
    // operation (the call failed at once) or the context failed meanwhile.
    bool await(pa_operation* op);
    // Bounds every `await` from now on: an operation still running after `seconds` is
    // cancelled and counts as failed. 0 (the default) waits for as long as it takes.
    void setCallTimeout(double seconds) { callTimeout_ = seconds; }
    bool isReady() const;
    Error lastError() const;

    // Called once on the loop's thread when a ready context fails or ends.
    void setOnLost(std::function<void(const Error&)> onLost);

    // --- introspection, each with the lock held ---
    struct ServerInfo {
        std::string defaultSink;
    };
    std::optional<ServerInfo> serverInfo();
    struct SinkInfo {
        std::string name;
        uint32_t index = 0;
        pa_sample_spec spec{};
        uint8_t channels = 0;
        std::string description;
        pa_cvolume volume{};
        bool muted = false;
    };
    std::optional<SinkInfo> sinkInfo(const std::string& name);
    std::optional<SinkInfo> sinkInfo(uint32_t index);
    std::vector<SinkInfo> sinks();
    struct ModuleInfo {
        uint32_t index = 0;
        std::string name;
        std::string argument;
    };
    std::vector<ModuleInfo> modules();
    struct SinkInputInfo {
        uint32_t index = 0;
        uint32_t sink = 0;
        bool corked = false;
        int processID = 0;  // "application.process.id"; 0 when the client did not say
    };
    // Nothing when the list cannot be read.
    std::optional<std::vector<SinkInputInfo>> sinkInputs();
    // The new module's index, or nothing.
    std::optional<uint32_t> loadModule(const std::string& name, const std::string& argument);
    bool unloadModule(uint32_t index);
    bool setDefaultSink(const std::string& name);
    bool setSinkVolume(const std::string& name, uint8_t channels, pa_volume_t volume);
    bool setSinkMute(const std::string& name, bool mute);
    // Per channel, by the sink's index.
    bool setSinkVolume(uint32_t index, const pa_cvolume& volume);
    bool setSinkMute(uint32_t index, bool mute);

private:
    PulseConnection() = default;
    static void onState(pa_context* c, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool wasReady_ = false;
    double callTimeout_ = 0;
    std::function<void(const Error&)> onLost_;
};

// A record or playback stream owned by value; disconnects and releases it on destruction.
// Create and destroy it with the connection's loop locked.
class PulseStream {
public:
    PulseStream() = default;
    explicit PulseStream(pa_stream* s) : stream_(s) {}
    ~PulseStream() { reset(); }
    PulseStream(PulseStream&& o) noexcept : stream_(o.stream_) { o.stream_ = nullptr; }
    PulseStream& operator=(PulseStream&& o) noexcept {
        if (this != &o) {
            reset();
            stream_ = o.stream_;
            o.stream_ = nullptr;
        }
        return *this;
    }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    pa_stream* get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }
    void reset();

private:
    pa_stream* stream_ = nullptr;
};

}  // namespace platform::pulse
