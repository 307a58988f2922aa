#pragma once

#include <memory>

#include "app/AudioForwarderProcess.h"
#include "seams/HubServices.h"

class MacAudioForwarder;

namespace assembly {

// Audio forwarding (the channel, PulseAudio capture and the microphone playback) on the
// volume service `services.volume`, and the visualiser's spectrum on an unmuted capture of its
// own. Fills the hub's forwarder and spectrum tap, and returns the forwarder, whose remembered
// switch start-up step 9 restores.
std::shared_ptr<MacAudioForwarder> assembleAudio(const AudioForwarderNeighbours& neighbours, HubServices& services);

}  // namespace assembly
