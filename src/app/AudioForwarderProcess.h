#pragma once

#include <functional>
#include <memory>

#include "audio/AudioSpectrumTap.h"
#include "audio/MacAudioForwarder.h"

class MacAudioUsbmuxDialer;
class MacServerManager;
class MacUsbmuxDialer;
class SystemVolumeServiceSeam;
namespace platform {
struct Runtime;
}

// What the running app's forwarder reaches. The hub is configured with the services the
// forwarder is one of, so the forwarder reaches it through the caller's getter when it asks.
struct AudioForwarderNeighbours {
    platform::Runtime& runtime;
    platform::NetworkStack& network;
    platform::InterfaceLister& interfaces;
    MacAudioUsbmuxDialer& audioDialer;
    MacUsbmuxDialer& usb;
    std::function<MacServerManager&()> hub;
};

// The forwarder of the running app: the process's runtime, sockets, interface list, the
// PulseAudio capture, the hub and the USB dialers, on the output of `volume`.
std::shared_ptr<MacAudioForwarder> makeProcessAudioForwarder(const AudioForwarderNeighbours& neighbours,
                                                             std::shared_ptr<SystemVolumeServiceSeam> volume);

// The visualiser's spectrum tap on the same PulseAudio, on its own queue.
std::shared_ptr<AudioSpectrumTap> makeProcessSpectrumTap(platform::Runtime& runtime);
