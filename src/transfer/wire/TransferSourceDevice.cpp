/*
 * Maps each device kind to its wire value, display name and symbol through one table, and works
 * out which device an item came from. Writing and reading a wire value use the same column, so the
 * two cannot drift apart.
 */
#include "transfer/wire/TransferSourceDevice.h"

#include <array>

namespace {

struct Row {
    std::string_view wire;
    std::string_view name;
    std::string_view symbol;
};

// Indexed by the enum's numeric value (mac 0, ipad 1, phone 2), so the rows must keep the enum's
// order.
constexpr std::array<Row, 3> rows{{
    {"mac", "Mac", "laptopcomputer"},
    {"ipad", "iPad", "ipad"},
    {"phone", "iPhone", "iphone"},
}};

const Row& row(TransferSourceDevice device) { return rows[static_cast<size_t>(device)]; }

}  // namespace

std::string_view wireValue(TransferSourceDevice device) { return row(device).wire; }

std::optional<TransferSourceDevice> transferSourceDeviceFromWire(std::string_view text) {
    for (TransferSourceDevice device : platform::allCases<TransferSourceDevice>()) {
        if (row(device).wire == text) return device;
    }
    return std::nullopt;
}

std::string_view displayName(TransferSourceDevice device) { return row(device).name; }

std::string_view symbolName(TransferSourceDevice device) { return row(device).symbol; }

namespace TransferSourceDevices {

TransferSourceDevice local(bool isPhone) { return isPhone ? TransferSourceDevice::phone : TransferSourceDevice::ipad; }

TransferSourceDevice source(bool fromMe, TransferSourceDevice local, std::optional<TransferSourceDevice> peer) {
    if (fromMe) return local;
    // A tablet receives from the Mac, so `peer` is ignored here: source(false, ipad, phone) gives
    // mac.
    if (local != TransferSourceDevice::mac) return TransferSourceDevice::mac;
    return peer.value_or(TransferSourceDevice::ipad);
}

}  // namespace TransferSourceDevices
