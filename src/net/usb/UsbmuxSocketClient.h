#pragma once

#include <memory>
#include <string>

#include "net/usb/UsbmuxClient.h"
#include "platform/Settings.h"

// The client over the service's Unix-domain socket. Every exchange (connecting, the request
// and the whole reply) must finish within `exchangeTimeout` seconds of the queue's clock; one
// that does not is cancelled and fails, so a stalled service cannot hold a dial loop.
class UsbmuxSocketClient final : public UsbmuxClient {
public:
    // The setting that names the service's socket, and its default.
    static constexpr const char* kSocketPathKey = "lm.usbmux.socketPath";
    static constexpr const char* kDefaultSocketPath = "/var/run/usbmuxd";
    static constexpr double kExchangeTimeout = 5.0;

    explicit UsbmuxSocketClient(platform::Settings& settings, double exchangeTimeout = kExchangeTimeout);

    void listDevices(const platform::QueuePtr& queue, DevicesCompletion completion) override;
    void connect(const platform::QueuePtr& queue, int64_t deviceID, uint16_t port,
                 ConnectCompletion completion) override;

    std::string socketPath() const;

private:
    class Exchange;

    platform::Settings& settings_;
    const double exchangeTimeout_;
};
