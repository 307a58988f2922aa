#include "app/AudioAssembly.h"

#include <memory>

#include "app/AudioForwarderProcess.h"

namespace assembly {

namespace {

// The one forwarder of the process, kept for the start-up step that restores its switch.
std::shared_ptr<MacAudioForwarder> audioForwarder;

}  // namespace

void assembleAudio(HubServices& services) {
    // Audio forwarding: the channel, PulseAudio capture and the microphone playback.
    audioForwarder = makeProcessAudioForwarder(services.volume);
    services.audioForwarder = audioForwarder;
    // The visualiser's spectrum, on an unmuted capture of its own.
    services.spectrumTap = makeProcessSpectrumTap();
}

void restoreAudioForwarding() {
    if (audioForwarder) audioForwarder->restoreRememberedState();
}

}  // namespace assembly
