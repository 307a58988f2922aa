#pragma once

#include <memory>

#include "net/usb/UsbmuxPortDialer.h"

// Dials the tablet's audio port over USB for the audio forwarder, giving up after 5 minutes.
class MacAudioUsbmuxDialer final : public UsbmuxPortDialer {
public:
    // The tablet-side port of the audio channel (the forwarder's `usbPort`).
    static constexpr uint16_t audioPort = 57323;
    static constexpr double idleTimeout = 300;
    static constexpr double retryInterval = 1.5;

    static std::shared_ptr<MacAudioUsbmuxDialer> create(UsbmuxDialerEnvironment environment);

    // Receives the audio tunnel; install it before start().
    void setOnAudio(ConnectionHandler handler) { setHandler(std::move(handler)); }

private:
    explicit MacAudioUsbmuxDialer(UsbmuxDialerEnvironment environment);
};
