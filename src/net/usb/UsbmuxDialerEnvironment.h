#pragma once

#include <memory>

#include "net/usb/UsbmuxClient.h"
#include "platform/Clock.h"
#include "platform/Executor.h"

// What a USB dialer is built from: its clock, the executor that makes its queue and runs its
// loop, and the client that talks to the usbmux service.
struct UsbmuxDialerEnvironment {
    platform::Clock& clock;
    platform::Executor& executor;
    std::shared_ptr<UsbmuxClient> client;
};
