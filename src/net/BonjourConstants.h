#pragma once

#include <cstdint>
#include <string_view>

// How the control listener shows itself on the local network. Shared with the tablet's side,
// which alone reads `serviceName`, `browseDomain` and `protocolVersion`.
namespace BonjourConstants {
inline constexpr std::string_view serviceType = "_lumaro._tcp";
inline constexpr std::string_view serviceName = "Lumaro";
inline constexpr std::string_view browseDomain = "local.";
inline constexpr uint16_t defaultControlPort = 57325;
inline constexpr uint8_t protocolVersion = 1;
}  // namespace BonjourConstants
