#include "app/AudioForwarderProcess.h"

#include "audio/MacMicMonitor.h"
#include "net/MacServerManager.h"
#include "net/usb/MacAudioUsbmuxDialer.h"
#include "net/usb/MacUsbmuxDialer.h"
#include "platform/Runtime.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/SysfsWifiInterfaces.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/linux/pulse/PulseSystemAudio.h"

namespace {

platform::pulse::PulseSystemAudio& processSystemAudio() {
    static platform::pulse::PulseSystemAudio audio;
    return audio;
}

}  // namespace

std::shared_ptr<MacAudioForwarder> makeProcessAudioForwarder(std::shared_ptr<SystemVolumeServiceSeam> volume) {
    auto& runtime = platform::Runtime::shared();
    auto& systemAudio = processSystemAudio();
    static platform::SysfsWifiInterfaces wifi;
    auto& settings = runtime.settings;
    MacAudioForwarder::Environment env{
        .clock = runtime.clock,
        .queue = runtime.executor.makeSerialQueue(MacAudioForwarder::queueLabel, platform::Priority::userInitiated),
        .network = platform::AsioNetworkStack::shared(),
        .interfaces = platform::SystemInterfaceLister::shared(),
        .wifi = wifi,
        .settings = settings,
        .systemAudio = systemAudio,
        .dialer = {.start = [] { MacAudioUsbmuxDialer::shared().start(); },
                   .stop = [] { MacAudioUsbmuxDialer::shared().stop(); },
                   .setOnAudio =
                       [](std::function<void(platform::StreamConnectionPtr)> h) {
                           MacAudioUsbmuxDialer::shared().setOnAudio(std::move(h));
                       }},
        .sendToPeer = [](const LumaroMessage& m) { MacServerManager::shared().sendToPeer(m); },
        .trustedPeerAddresses = [] { return MacServerManager::shared().trustedAudioPeerAddresses(); },
        .isUSBPresent = [] { return MacUsbmuxDialer::shared().isUSBPresent(); },
        .startPresenceMonitor = [] { MacUsbmuxDialer::shared().startPresenceMonitor(); },
        .displayTransportIsWifi = [&settings] { return settings.string("lm.displayTransport") == "wifi"; },
        .volume = [volume]() -> std::optional<VolumeState> { return volume ? volume->current() : std::nullopt; },
        // The tablet's microphone plays through PulseAudio, built on the main queue.
        .micMonitor = MacMicMonitor::make({runtime.executor.mainQueue(), systemAudio}),
    };
    auto forwarder = MacAudioForwarder::make(std::move(env));
    MacAudioForwarder::configureShared(forwarder);
    return forwarder;
}

std::shared_ptr<AudioSpectrumTap> makeProcessSpectrumTap() {
    auto& runtime = platform::Runtime::shared();
    return AudioSpectrumTap::make(
        {runtime.clock,
         runtime.executor.makeSerialQueue(AudioSpectrumTap::queueLabel, platform::Priority::userInitiated),
         processSystemAudio()});
}
