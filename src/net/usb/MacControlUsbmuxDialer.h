#pragma once

#include <memory>

#include "net/usb/UsbmuxPortDialer.h"
#include "seams/HubServices.h"

// Dials the tablet's control port over USB for the hub, with no idle time-out: the hub starts
// it at its own start and again whenever the tunnel is lost.
class MacControlUsbmuxDialer final : public UsbmuxPortDialer, public ControlTunnelDialerSeam {
public:
    static constexpr uint16_t controlPort = 57324;
    static constexpr double retryInterval = 1.5;

    static std::shared_ptr<MacControlUsbmuxDialer> create(UsbmuxDialerEnvironment environment);

    // Receives the control tunnel; install it before start().
    void setOnControl(Delivery delivery) override { setHandler(std::move(delivery)); }
    void start() override { UsbmuxPortDialer::start(); }

private:
    explicit MacControlUsbmuxDialer(UsbmuxDialerEnvironment environment);
};
