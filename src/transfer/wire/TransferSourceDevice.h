#pragma once

#include <optional>
#include <string_view>

#include "platform/RawEnum.h"

// The kind of device an item came from. It travels and is stored only as its wire value.
enum class TransferSourceDevice { mac, ipad, phone };

template <>
struct platform::EnumCases<TransferSourceDevice> {
    static constexpr std::array values{TransferSourceDevice::mac, TransferSourceDevice::ipad,
                                       TransferSourceDevice::phone};
};

std::string_view wireValue(TransferSourceDevice device);
// Exact, case-sensitive match of the wire value.
std::optional<TransferSourceDevice> transferSourceDeviceFromWire(std::string_view text);
std::string_view displayName(TransferSourceDevice device);
std::string_view symbolName(TransferSourceDevice device);

// The tablet side's view of the model; the Mac does not call these.
namespace TransferSourceDevices {
TransferSourceDevice local(bool isPhone);
TransferSourceDevice source(bool fromMe, TransferSourceDevice local, std::optional<TransferSourceDevice> peer);
}  // namespace TransferSourceDevices
