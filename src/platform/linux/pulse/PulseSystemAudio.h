#pragma once

#include <string>

#include "platform/SystemAudio.h"

namespace platform::pulse {

// System audio capture on PulseAudio. The muted tap loads a null sink "com.lumaro.audio." + a
// random UUID at full volume, makes it the default sink (streams that follow the default move
// to it and the speakers go quiet) and records its monitor in 512-frame fragments; stopping
// points the default back at the old sink while ours is still the default, then unloads it.
// `monitor` records "@DEFAULT_MONITOR@" and changes nothing.
// Something plays while a sink input is not corked; the output devices are the sinks (id: the
// sink's name, name: its description); a playback is a stream whose write callback pulls.
class PulseSystemAudio final : public SystemAudio {
public:
    static constexpr const char* sinkPrefix = "com.lumaro.audio.";
    static constexpr uint32_t fragmentFrames = 512;

    std::unique_ptr<SystemAudioCapture> makeCapture(SystemAudioMode mode) override;
    std::optional<bool> isAnythingPlaying() override;
    std::vector<AudioOutputDevice> outputDevices() override;
    std::unique_ptr<AudioPlayback> makePlayback() override;
    bool serverMissing() override;
};

}  // namespace platform::pulse
