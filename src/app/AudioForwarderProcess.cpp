/*
 * Builds the running app's audio forwarder and the visualiser's spectrum tap, both on one
 * PulseAudio object that lives as long as the process. The forwarder meets the dialers, the hub
 * and the display transport setting through small closures, so these are consulted when it asks
 * and not while it is being built. The closures hold references to the dialers and settings, which
 * must therefore outlive the forwarder.
 */
#include "app/AudioForwarderProcess.h"

#include "audio/MacMicMonitor.h"
#include "net/MacServerManager.h"
#include "net/usb/MacAudioUsbmuxDialer.h"
#include "net/usb/MacUsbmuxDialer.h"
#include "platform/Runtime.h"
#include "platform/linux/SysfsWifiInterfaces.h"
#include "platform/linux/pulse/PulseSystemAudio.h"

namespace {

// Built on the first call, whichever factory makes it; the language guards a local static's
// initialisation against concurrent first calls.
platform::pulse::PulseSystemAudio& processSystemAudio() {
    static platform::pulse::PulseSystemAudio audio;
    return audio;
}

}  // namespace

std::shared_ptr<MacAudioForwarder> makeProcessAudioForwarder(const AudioForwarderNeighbours& neighbours,
                                                             std::shared_ptr<SystemVolumeServiceSeam> volume) {
    auto& runtime = neighbours.runtime;
    // Copied because the closures below outlive this call: capturing `neighbours` itself by
    // reference would dangle once the caller's struct is gone.
    const auto hub = neighbours.hub;
    auto& systemAudio = processSystemAudio();
    static platform::SysfsWifiInterfaces wifi;
    auto& settings = runtime.settings;
    MacAudioForwarder::Environment env{
        .clock = runtime.clock,
        .queue = runtime.executor.makeSerialQueue(MacAudioForwarder::queueLabel, platform::Priority::userInitiated),
        .network = neighbours.network,
        .interfaces = neighbours.interfaces,
        .wifi = wifi,
        .settings = settings,
        .systemAudio = systemAudio,
        .dialer = {.start = [&dialer = neighbours.audioDialer] { dialer.start(); },
                   .stop = [&dialer = neighbours.audioDialer] { dialer.stop(); },
                   .setOnAudio =
                       [&dialer = neighbours.audioDialer](std::function<void(platform::StreamConnectionPtr)> h) {
                           dialer.setOnAudio(std::move(h));
                       }},
        .sendToPeer = [hub](const LumaroMessage& m) { hub().sendToPeer(m); },
        .trustedPeerAddresses = [hub] { return hub().trustedAudioPeerAddresses(); },
        .isUSBPresent = [&usb = neighbours.usb] { return usb.isUSBPresent(); },
        .startPresenceMonitor = [&usb = neighbours.usb] { usb.startPresenceMonitor(); },
        .displayTransportIsWifi = [&settings] { return settings.string("lm.displayTransport") == "wifi"; },
        .volume = [volume]() -> std::optional<VolumeState> { return volume ? volume->current() : std::nullopt; },
        // The tablet's microphone plays through PulseAudio, built on the main queue.
        .micMonitor = MacMicMonitor::make({runtime.executor.mainQueue(), systemAudio}),
    };
    auto forwarder = MacAudioForwarder::make(std::move(env));
    return forwarder;
}

// Needs no order relative to makeProcessAudioForwarder. Its serial queue is separate, so spectrum
// work doesn't wait behind the forwarder's.
std::shared_ptr<AudioSpectrumTap> makeProcessSpectrumTap(platform::Runtime& runtime) {
    return AudioSpectrumTap::make(
        {runtime.clock,
         runtime.executor.makeSerialQueue(AudioSpectrumTap::queueLabel, platform::Priority::userInitiated),
         processSystemAudio()});
}
