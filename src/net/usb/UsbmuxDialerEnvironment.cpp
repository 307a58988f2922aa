/*
 * Builds a dialer environment from the process-wide runtime's clock and executor plus the shared
 * socket client.
 */
#include "net/usb/UsbmuxDialerEnvironment.h"

#include "net/usb/UsbmuxSocketClient.h"
#include "platform/Runtime.h"

UsbmuxDialerEnvironment UsbmuxDialerEnvironment::process() {
    auto& runtime = platform::Runtime::shared();
    return UsbmuxDialerEnvironment{runtime.clock, runtime.executor, UsbmuxSocketClient::shared()};
}
