#pragma once

#include "seams/HubServices.h"

namespace assembly {

// Audio forwarding (the channel, PulseAudio capture and the microphone playback) on the
// volume service `services.volume`, and the visualiser's spectrum on an unmuted capture of its
// own. Fills the hub's forwarder and spectrum tap.
void assembleAudio(HubServices& services);
// Start-up step 9: the forwarder's remembered switch.
void restoreAudioForwarding();

}  // namespace assembly
