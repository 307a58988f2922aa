#include "app/AudioAssembly.h"

#include "app/AudioForwarderProcess.h"

namespace assembly {

std::shared_ptr<MacAudioForwarder> assembleAudio(const AudioForwarderNeighbours& neighbours, HubServices& services) {
    // Audio forwarding: the channel, PulseAudio capture and the microphone playback.
    auto audioForwarder = makeProcessAudioForwarder(neighbours, services.volume);
    services.audioForwarder = audioForwarder;
    // The visualiser's spectrum, on an unmuted capture of its own.
    services.spectrumTap = makeProcessSpectrumTap(neighbours.runtime);
    return audioForwarder;
}

}  // namespace assembly
