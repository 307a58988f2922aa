/*
 * Public calls take mutex_, get a live connection, then hold the loop lock while they query or
 * change one sink. No sink state is kept between calls: reads fetch a fresh SinkInfo, so a volume
 * changed by another program shows up on the next call. An unreachable server or unknown sink
 * comes back as nullopt or false. The lock order is mutex_ first, loop lock second.
 */
#include "platform/linux/pulse/PulseOutputVolume.h"

#include <cmath>

namespace platform::pulse {

namespace {

// Device 0 means none, as on every output system: the first sink's index 0 is device 1.
constexpr double kCallTimeout = 1.0;

// Device 1 gives index 0. Device 0 wraps to 4294967295, which is PulseAudio's invalid index, so it
// names no sink.
uint32_t sinkIndex(AudioDeviceID device) { return static_cast<uint32_t>(device - 1); }

// A mono sink has elements 0 and 1 but not 2; a six-channel sink has 0, 1 and 2. Callers rely on
// this check before they index values[element - 1].
bool hasElement(const PulseConnection::SinkInfo& sink, int element) {
    if (element == 0) return sink.volume.channels > 0;
    return element > 0 && element <= 2 && element <= sink.volume.channels;
}

float scalarOf(pa_volume_t v) { return static_cast<float>(v) / static_cast<float>(PA_VOLUME_NORM); }

// NaN, infinities and anything at or below 0 become muted; 0.5 becomes 32768, half of
// PA_VOLUME_NORM (65536). The upper bound is tested before the cast because converting a double
// that does not fit the integer type is undefined.
pa_volume_t volumeOf(float scalar) {
    if (!std::isfinite(scalar) || scalar <= 0) return PA_VOLUME_MUTED;
    const double v = std::round(static_cast<double>(scalar) * PA_VOLUME_NORM);
    return v >= PA_VOLUME_MAX ? PA_VOLUME_MAX : static_cast<pa_volume_t>(v);
}

}  // namespace

// Call this before taking the loop lock: it may destroy a connection that is no longer ready, and
// a Lock still held would then unlock a freed loop. While no server answers, each call tries to
// connect again.
PulseConnection* PulseOutputVolume::connection() {
    if (connection_ && connection_->isReady()) return connection_.get();
    connection_.reset();
    PulseConnection::Error error;
    connection_ = PulseConnection::connect("Lumaro", &error, kCallTimeout);
    // The hub polls the volume every second: a server that stops answering must not hold it.
    if (connection_) connection_->setCallTimeout(kCallTimeout);
    return connection_.get();
}

std::optional<PulseConnection::SinkInfo> PulseOutputVolume::sink(AudioDeviceID device) {
    auto* c = connection();
    if (c == nullptr) return std::nullopt;
    PulseConnection::Lock lock(*c);
    return c->sinkInfo(sinkIndex(device));
}

std::optional<AudioDeviceID> PulseOutputVolume::defaultOutputDevice() {
    std::lock_guard guard(mutex_);
    auto* c = connection();
    if (c == nullptr) return std::nullopt;
    PulseConnection::Lock lock(*c);
    const auto server = c->serverInfo();
    if (!server || server->defaultSink.empty()) return std::nullopt;
    // The server names its default sink, so a second query is needed to get the index.
    const auto info = c->sinkInfo(server->defaultSink);
    if (!info) return std::nullopt;
    return info->index + 1;
}

std::optional<std::string> PulseOutputVolume::deviceName(AudioDeviceID device) {
    std::lock_guard guard(mutex_);
    const auto info = sink(device);
    if (!info) return std::nullopt;
    return info->description.empty() ? info->name : info->description;
}

bool PulseOutputVolume::hasVolume(AudioDeviceID device, int element) {
    std::lock_guard guard(mutex_);
    const auto info = sink(device);
    return info && hasElement(*info, element);
}

std::optional<float> PulseOutputVolume::volume(AudioDeviceID device, int element) {
    std::lock_guard guard(mutex_);
    const auto info = sink(device);
    if (!info || !hasElement(*info, element)) return std::nullopt;
    if (element == 0) return scalarOf(pa_cvolume_max(&info->volume));
    return scalarOf(info->volume.values[element - 1]);
}

bool PulseOutputVolume::setVolume(AudioDeviceID device, int element, float scalar) {
    std::lock_guard guard(mutex_);
    auto info = sink(device);
    if (!info || !hasElement(*info, element)) return false;
    pa_cvolume v = info->volume;
    if (element == 0) {
        // Sets the loudest channel to the target and keeps the balance: 65536 and 32768 scaled to
        // 32768 become 32768 and 16384. When all channels are silent there is no ratio to keep,
        // and each gets the target.
        pa_cvolume_scale(&v, volumeOf(scalar));
    } else {
        v.values[element - 1] = volumeOf(scalar);
    }
    // sink() has already released its own Lock. mutex_ keeps connection_ from being replaced in
    // between, and a found sink means it is not null.
    PulseConnection::Lock lock(*connection_);
    return connection_->setSinkVolume(info->index, v);
}

bool PulseOutputVolume::hasMute(AudioDeviceID device, int element) {
    std::lock_guard guard(mutex_);
    return element == 0 && sink(device).has_value();
}

std::optional<bool> PulseOutputVolume::isMuted(AudioDeviceID device, int element) {
    std::lock_guard guard(mutex_);
    if (element != 0) return std::nullopt;
    const auto info = sink(device);
    if (!info) return std::nullopt;
    return info->muted;
}

bool PulseOutputVolume::setMuted(AudioDeviceID device, int element, bool muted) {
    std::lock_guard guard(mutex_);
    if (element != 0) return false;
    auto* c = connection();
    if (c == nullptr) return false;
    PulseConnection::Lock lock(*c);
    return c->setSinkMute(sinkIndex(device), muted);
}

}  // namespace platform::pulse
