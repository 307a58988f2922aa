/*
 * Builds the requests for the usbmux service and interprets its replies, doing no input or output
 * of its own. A request starts as a JSON dictionary, which encodeRequest turns into a framed
 * property list. On the way back bodyLength checks the announced size before decodeBody parses the
 * body. The listing and Connect readers then take the dictionary apart, testing the type of a
 * member before reading it, since a reply may hold anything.
 */
#include "net/usb/UsbmuxMessage.h"

#include "platform/PropertyList.h"

namespace usbmux::message {

namespace {

using json = nlohmann::json;

void putLE32(platform::Bytes& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t getLE32(std::span<const uint8_t> bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

json listDevicesRequest() { return json{{"MessageType", "ListDevices"}}; }

json connectRequest(int64_t deviceID, uint16_t port) {
    // The port goes out byte-swapped: 57321 is 0xDFE9, so the service is given 0xE9DF, which is
    // 59871.
    return json{{"MessageType", "Connect"}, {"DeviceID", deviceID}, {"PortNumber", swappedPort(port)}};
}

std::optional<platform::Bytes> encodeRequest(json dictionary) {
    dictionary["ProgName"] = kProgName;
    dictionary["ClientVersionString"] = kClientVersion;
    const auto body = platform::plist::writeXml(dictionary);
    // Checked before the cast below, so that header plus body fits the 32-bit length field.
    if (!body || body->size() > kMaxLength - kHeaderSize) return std::nullopt;
    platform::Bytes out;
    out.reserve(kHeaderSize + body->size());
    putLE32(out, static_cast<uint32_t>(kHeaderSize + body->size()));
    putLE32(out, kVersion);
    putLE32(out, kTypePlist);
    putLE32(out, kTag);
    out.insert(out.end(), body->begin(), body->end());
    return out;
}

Result<uint32_t> bodyLength(std::span<const uint8_t, kHeaderSize> header) {
    // A length of 16 leaves 0 and is an empty body; 15 wraps to 4294967295 and is refused. 1048575
    // still passes, while 1048576 leaves 1048560 and is the first refused at the upper end.
    const uint32_t length = getLE32(header);
    // One unsigned comparison covers both ends: below the header's own size wraps around.
    if (length - static_cast<uint32_t>(kHeaderSize) >= kMaxLength - kHeaderSize) {
        return Failure::malformedReply("bad message length " + std::to_string(length));
    }
    return length - static_cast<uint32_t>(kHeaderSize);
}

Result<json> decodeBody(std::span<const uint8_t> body) {
    if (body.empty()) return json::object();
    auto value = platform::plist::read(body, kMaxLength);
    if (!value || !value->is_object()) return Failure::malformedReply("non-dictionary message");
    return std::move(*value);
}

Result<json> readReply(std::span<const uint8_t> bytes) {
    if (bytes.size() < kHeaderSize) return Failure::malformedReply("socket closed");
    const auto length = bodyLength(bytes.first<kHeaderSize>());
    if (!length.ok()) return length.failure();
    // The subtraction cannot wrap, because the size was checked against the header above. Bytes
    // beyond the announced body are ignored.
    if (bytes.size() - kHeaderSize < length.value()) return Failure::malformedReply("socket closed");
    return decodeBody(bytes.subspan(kHeaderSize, length.value()));
}

std::vector<Device> devicesFromListing(const json& reply) {
    std::vector<Device> devices;
    const json* list = member(reply, "DeviceList");
    if (!list || !list->is_array()) return devices;
    // An entry without a usable field is skipped, so one odd device does not cost the whole
    // listing.
    for (const auto& entry : *list) {
        const json* properties = member(entry, "Properties");
        if (!properties || !properties->is_object()) continue;
        const json* type = member(*properties, "ConnectionType");
        const json* id = member(*properties, "DeviceID");
        const json* serial = member(*properties, "SerialNumber");
        // get_ref throws on a wrong type, so is_string has to be tested first.
        if (!type || !type->is_string() || type->get_ref<const std::string&>() != "USB") continue;
        if (!id || !id->is_number_integer() || !serial || !serial->is_string()) continue;
        devices.push_back(Device{id->get<int64_t>(), serial->get<std::string>()});
    }
    return devices;
}

std::optional<Failure> connectFailure(const json& reply) {
    const json* type = member(reply, "MessageType");
    if (!type || !type->is_string() || type->get_ref<const std::string&>() != "Result") {
        return Failure::malformedReply("unexpected reply to Connect");
    }
    const json* number = member(reply, "Number");
    // A missing or non-integer Number becomes -1 and ends in the default branch as an unexpected
    // code, not as success.
    const int64_t code = number && number->is_number_integer() ? number->get<int64_t>() : -1;
    switch (code) {
        case 0:
            return std::nullopt;
        case 2:
            return Failure::deviceAbsent();
        case 3:
            return Failure::portRejected();
        default:
            return Failure::usbmuxdCode(code);
    }
}

}  // namespace usbmux::message
