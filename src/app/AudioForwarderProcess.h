#pragma once

#include <memory>

#include "audio/AudioSpectrumTap.h"
#include "audio/MacAudioForwarder.h"

// The forwarder of the running app: the process's runtime, sockets, interface list, the
// PulseAudio capture, the hub and the USB dialers. Installed as `MacAudioForwarder::shared()`.
std::shared_ptr<MacAudioForwarder> makeProcessAudioForwarder(std::shared_ptr<SystemVolumeServiceSeam> volume);

// The visualiser's spectrum tap on the same PulseAudio, on its own queue.
std::shared_ptr<AudioSpectrumTap> makeProcessSpectrumTap();
