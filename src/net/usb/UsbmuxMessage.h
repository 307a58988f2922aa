#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/usb/UsbmuxFailure.h"
#include "platform/Base64.h"

namespace usbmux {

// One USB-attached device as the service lists it.
struct Device {
    int64_t deviceID = 0;
    std::string udid;  // the serial number; only ever logged

    bool operator==(const Device&) const = default;
};

// The service's framing: a 16-byte header of four little-endian 32-bit fields (length with
// the header, version, message type, tag) and a property-list body.
namespace message {

inline constexpr size_t kHeaderSize = 16;
inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kTypePlist = 8;
inline constexpr uint32_t kTag = 1;
// Replies must be shorter than this, header included; nothing longer reaches the parser.
inline constexpr uint32_t kMaxLength = 1u << 20;

inline constexpr const char* kProgName = "Lumaro";
inline constexpr const char* kClientVersion = "1.0";

// The port as the service wants it: network byte order read as a little-endian number.
constexpr uint16_t swappedPort(uint16_t port) { return static_cast<uint16_t>((port >> 8) | (port << 8)); }

nlohmann::json listDevicesRequest();
nlohmann::json connectRequest(int64_t deviceID, uint16_t port);

// The whole request: the program name and client version added, written as an XML property
// list behind its header. Absent when the writer refuses the dictionary.
std::optional<platform::Bytes> encodeRequest(nlohmann::json dictionary);

// The body length that a reply header announces, or the failure for a length out of range.
Result<uint32_t> bodyLength(std::span<const uint8_t, kHeaderSize> header);
// The body as a dictionary; an empty body is an empty dictionary.
Result<nlohmann::json> decodeBody(std::span<const uint8_t> body);
// A complete reply (header and body) as the client reads it, for callers that hold all its
// bytes; a shorter buffer fails as a closed socket would.
Result<nlohmann::json> readReply(std::span<const uint8_t> bytes);

// The USB-attached devices of a listing reply, in the service's order.
std::vector<Device> devicesFromListing(const nlohmann::json& reply);
// Nothing when a Connect reply says the tunnel is up, else why not.
std::optional<Failure> connectFailure(const nlohmann::json& reply);

}  // namespace message
}  // namespace usbmux
