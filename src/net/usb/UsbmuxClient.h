#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "net/usb/UsbmuxFailure.h"
#include "net/usb/UsbmuxMessage.h"
#include "platform/Executor.h"
#include "platform/StreamConnection.h"

// The two exchanges the dialers have with the usbmux service. Each uses a connection of its
// own, started on `queue`, and completes there exactly once.
class UsbmuxClient {
public:
    using DevicesCompletion = std::function<void(usbmux::Result<std::vector<usbmux::Device>>)>;
    // On success the connection is ready, carries the raw byte stream of the tablet's port
    // and has no state handler; it belongs to the caller from then on.
    using ConnectCompletion = std::function<void(usbmux::Result<platform::StreamConnectionPtr>)>;

    virtual ~UsbmuxClient() = default;

    virtual void listDevices(const platform::QueuePtr& queue, DevicesCompletion completion) = 0;
    virtual void connect(const platform::QueuePtr& queue, int64_t deviceID, uint16_t port,
                         ConnectCompletion completion) = 0;
};
