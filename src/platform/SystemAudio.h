#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A capture of what the computer plays, as 32-bit float buffers on a callback thread of the
// backend. `mutedTap` routes every stream that follows the default output into a private sink
// of ours and records it, so the speakers go quiet while it runs; `monitor` records the default
// output as it is heard, the app's own sound included, and silences nothing.
enum class SystemAudioMode { mutedTap, monitor };

// One buffer of a buffer list: `channels` interleaved float channels (one per buffer when the
// list holds one buffer per channel).
struct SystemAudioBuffer {
    const float* data = nullptr;
    size_t bytes = 0;
    uint32_t channels = 0;
};

// Why a start failed. `noServer` and `accessDenied` are told apart because the user can act on
// them; `detail` carries the backend's own error text.
struct SystemAudioFailure {
    enum class Stage { noDefaultOutput, tap, device, stream, start };
    enum class Reason { noServer, accessDenied, other };
    Stage stage = Stage::tap;
    Reason reason = Reason::other;
    std::string detail;
};

// What stopping had to repair, for the owner's log lines.
struct SystemAudioTeardown {
    // The default output was still ours and was pointed back at this device.
    std::optional<std::string> restoredDefault;
    std::optional<std::string> restoreFailure;
    std::optional<std::string> unloadFailure;
};

class SystemAudioCapture {
public:
    // Runs on the backend's callback thread: it must not block, log or allocate.
    using BuffersHandler = std::function<void(const SystemAudioBuffer* buffers, size_t count)>;
    // The capture ended by itself (the server went away); called once, off the callback path.
    using InterruptionHandler = std::function<void(const std::string& detail)>;

    virtual ~SystemAudioCapture() = default;
    // Blocks until capture runs or failed. The rate is known once it runs.
    virtual std::optional<SystemAudioFailure> start(BuffersHandler onBuffers, InterruptionHandler onInterrupted) = 0;
    virtual uint32_t sampleRate() const = 0;
    // Ends the capture and waits for a callback in flight; no callback follows. Idempotent.
    virtual SystemAudioTeardown stop() = 0;
};

// An output device that a playback can be routed to: `id` is what routing takes, `name` what
// the user knows it by.
struct AudioOutputDevice {
    std::string id;
    std::string name;
    uint32_t outputChannels = 0;
};

// A playback that pulls its samples: the backend asks `render` for interleaved float frames of
// the format it was started with, on its own real-time thread.
class AudioPlayback {
public:
    // Fills `frames` frames of `channels` interleaved floats; must not block, log or allocate.
    using RenderHandler = std::function<void(float* interleaved, size_t frames, uint32_t channels)>;

    virtual ~AudioPlayback() = default;
    // Routes the next start to a device (an `AudioOutputDevice::id`); 0, or the backend's
    // error code when the device cannot take it. Without a call, the default output plays.
    virtual int selectDevice(const std::string& id) = 0;
    // Starts pulling; the failure text when it cannot.
    virtual std::optional<std::string> start(uint32_t sampleRate, uint32_t channels, RenderHandler render) = 0;
    // Stops and waits for a render in flight; no render follows. Idempotent.
    virtual void stop() = 0;
};

class SystemAudio {
public:
    virtual ~SystemAudio() = default;
    virtual std::unique_ptr<SystemAudioCapture> makeCapture(SystemAudioMode mode) = 0;
    // Whether any program is playing sound now; nothing when the system cannot tell.
    virtual std::optional<bool> isAnythingPlaying() { return std::nullopt; }
    // The output devices in the system's order; empty when they cannot be listed.
    virtual std::vector<AudioOutputDevice> outputDevices() { return {}; }
    virtual std::unique_ptr<AudioPlayback> makePlayback() { return nullptr; }
    // True when no sound server answers at all, so that nothing can be captured or played until
    // the user installs or starts one; false when one answers or the backend cannot tell. It may
    // connect: never asked on the main thread.
    virtual bool serverMissing() { return false; }
};

}  // namespace platform
