// Feeds arbitrary bytes to the reader of usbmux replies, as the service's socket could:
// header, size cap, property-list parser, then both readers of the reply's keys.
#include <cstddef>
#include <cstdint>
#include <span>

#include "net/usb/UsbmuxMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto reply = usbmux::message::readReply(std::span<const uint8_t>(data, size));
    if (reply.ok()) {
        (void)usbmux::message::devicesFromListing(reply.value());
        (void)usbmux::message::connectFailure(reply.value());
    }
    // The body alone too, so the fuzzer need not find a valid header first.
    const auto body = usbmux::message::decodeBody(std::span<const uint8_t>(data, size));
    if (body.ok()) (void)usbmux::message::devicesFromListing(body.value());
    return 0;
}
