/*
 * Checks how usbmux messages are built and read, on plain bytes and JSON with no socket involved.
 * A reply passes through several steps: its header gives the body length, the body is decoded to a
 * dictionary, and that dictionary is read either as a device listing or as the result of a
 * connect. Each step is tested by itself with hand-made input, and `readReply` covers the first
 * two together. Most tests are tables whose rows put their name or value into the failure output,
 * so a broken row can be told from its neighbours.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/usb/UsbmuxMessage.h"

namespace {

using nlohmann::json;
using usbmux::Device;
using usbmux::Failure;
namespace message = usbmux::message;

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Leaves the plist element open: each body adds its own content and the closing tag, or omits the
// tag to be malformed.
const std::string kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";

TEST(UsbmuxMessage, PortNumbersAreSentWithTheirBytesSwapped) {
    struct Row {
        uint16_t port;
        uint16_t sent;
    };
    // The last row is the first one in hexadecimal, where the swap is visible: 57321 is 0xDFE9,
    // and 0xE9DF is 59871.
    for (const Row& row :
         {Row{57321, 59871}, Row{57322, 60127}, Row{57323, 60383}, Row{57324, 60639}, Row{0xDFE9, 0xE9DF}}) {
        EXPECT_EQ(message::swappedPort(row.port), row.sent) << row.port;
    }
}

TEST(UsbmuxMessage, WriterFailureGivesNoRequest) {
    // A property list has no null, so this dictionary cannot be written; the caller gets an empty
    // result and not a partial request.
    EXPECT_FALSE(message::encodeRequest(json{{"MessageType", nullptr}}));
}

// Sixteen bytes with the total length first, lowest byte leading; the rest is the same for each
// test. The length counts the header too. For 1,048,575 (0x0FFFFF) the first four bytes are FF FF
// 0F 00.
std::array<uint8_t, 16> header(uint32_t length) {
    return {static_cast<uint8_t>(length),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 24),
            1,
            0,
            0,
            0,
            8,
            0,
            0,
            0,
            1,
            0,
            0,
            0};
}

TEST(UsbmuxMessage, ReplyLengthMustLieFromSixteenBelowOneMebibyte) {
    struct Row {
        uint32_t length;
        std::optional<uint32_t> body;
    };
    // The body is the length less 16, so 16 means an empty body and 1,048,575 leaves 1,048,559.
    // Lengths below 16 must be refused before the subtraction: in 32 unsigned bits, 15 - 16 would
    // wrap to 4,294,967,295. An empty `body` marks a row that must fail.
    for (const Row& row : {Row{16, 0}, Row{17, 1}, Row{1'048'575, 1'048'559}, Row{15, {}}, Row{0, {}},
                           Row{1'048'576, {}}, Row{0xFFFFFFFF, {}}}) {
        const auto result = message::bodyLength(header(row.length));
        if (row.body) {
            ASSERT_TRUE(result.ok()) << row.length;
            EXPECT_EQ(result.value(), *row.body);
        } else {
            ASSERT_FALSE(result.ok()) << row.length;
            EXPECT_EQ(result.failure(), Failure::malformedReply("bad message length " + std::to_string(row.length)));
        }
    }
}

TEST(UsbmuxMessage, BodiesThatAreNoDictionaryAreRefused) {
    // No body at all is valid and reads as an empty dictionary; this is what a reply of length 16
    // carries.
    EXPECT_EQ(message::decodeBody({}).value(), json::object());
    // A well-formed list with the wrong root, text that is no property list, and a dictionary cut
    // off before its end all give the same failure.
    for (const std::string& body : {kXmlHead + "<array><string>x</string></array></plist>", std::string("garbage"),
                                    kXmlHead + "<dict><key>a</key>"}) {
        const auto result = message::decodeBody(bytesOf(body));
        ASSERT_FALSE(result.ok()) << body;
        EXPECT_EQ(result.failure(), Failure::malformedReply("non-dictionary message"));
    }
}

TEST(UsbmuxMessage, WholeReplyReader) {
    const std::string body = kXmlHead + "<dict><key>Number</key><integer>0</integer></dict></plist>";
    auto bytes = header(static_cast<uint32_t>(16 + body.size()));
    std::vector<uint8_t> reply(bytes.begin(), bytes.end());
    reply.insert(reply.end(), body.begin(), body.end());
    EXPECT_EQ(message::readReply(reply).value(), (json{{"Number", 0}}));

    // The header still promises the full length, so one missing byte means the stream ended early.
    // Fifteen bytes, one short of a header, must end the same way.
    reply.pop_back();
    EXPECT_EQ(message::readReply(reply).failure(), Failure::malformedReply("socket closed"));
    EXPECT_EQ(message::readReply(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 15)).failure(),
              Failure::malformedReply("socket closed"));
}

// Wraps properties the way a device stands in the listing's `DeviceList`.
json entry(json properties) { return json{{"MessageType", "Attached"}, {"Properties", properties}}; }

TEST(UsbmuxMessage, ListingKeepsOnlyCompleteUsbEntriesInOrder) {
    const json usb1 = {{"ConnectionType", "USB"}, {"DeviceID", 3}, {"SerialNumber", "A1"}};
    const json usb2 = {{"ConnectionType", "USB"}, {"DeviceID", 9}, {"SerialNumber", "B2"}};
    struct Row {
        const char* name;
        json reply;
        std::vector<Device> devices;
    };
    // An unusable entry drops out alone and the rest of the list still counts: with `1` ahead of a
    // good entry, A1 is still found. The service's order is kept, 9 before 3, which matters
    // because the one-port dialers take the first device. Types and case are strict: the text "4"
    // is no device id and "usb" is not "USB". A missing or wrong list gives no devices, not an
    // error.
    const std::vector<Row> rows = {
        {"network first, USB second",
         {{"DeviceList",
           json::array({entry({{"ConnectionType", "Network"}, {"DeviceID", 1}, {"SerialNumber", "N"}}), entry(usb1)})}},
         {{3, "A1"}}},
        {"two USB in the service's order",
         {{"DeviceList", json::array({entry(usb2), entry(usb1)})}},
         {{9, "B2"}, {3, "A1"}}},
        {"USB without serial number",
         {{"DeviceList", json::array({entry({{"ConnectionType", "USB"}, {"DeviceID", 4}})})}},
         {}},
        {"device id as text",
         {{"DeviceList", json::array({entry({{"ConnectionType", "USB"}, {"DeviceID", "4"}, {"SerialNumber", "S"}})})}},
         {}},
        {"connection type in other case",
         {{"DeviceList", json::array({entry({{"ConnectionType", "usb"}, {"DeviceID", 4}, {"SerialNumber", "S"}})})}},
         {}},
        {"properties not a dictionary", {{"DeviceList", json::array({json{{"Properties", "USB"}}})}}, {}},
        {"entry not a dictionary", {{"DeviceList", json::array({1, entry(usb1)})}}, {{3, "A1"}}},
        {"device list not a list", {{"DeviceList", "none"}}, {}},
        {"no device list", json::object(), {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(message::devicesFromListing(row.reply), row.devices) << row.name;
    }
}

TEST(UsbmuxMessage, ConnectResultCodes) {
    struct Row {
        const char* name;
        json reply;
        std::optional<Failure> failure;
    };
    // `std::nullopt` means the tunnel is up. The message type is checked before the number;
    // otherwise the "Attached" row, which carries a 0, would pass for success. A number that is
    // missing or is text becomes -1, so it cannot be mistaken for 0 either.
    const std::vector<Row> rows = {
        {"tunnel up", {{"MessageType", "Result"}, {"Number", 0}}, std::nullopt},
        {"no device", {{"MessageType", "Result"}, {"Number", 2}}, Failure::deviceAbsent()},
        {"port refused", {{"MessageType", "Result"}, {"Number", 3}}, Failure::portRejected()},
        {"other code", {{"MessageType", "Result"}, {"Number", 6}}, Failure::usbmuxdCode(6)},
        {"no number", {{"MessageType", "Result"}}, Failure::usbmuxdCode(-1)},
        {"number as text", {{"MessageType", "Result"}, {"Number", "0"}}, Failure::usbmuxdCode(-1)},
        {"another kind",
         {{"MessageType", "Attached"}, {"Number", 0}},
         Failure::malformedReply("unexpected reply to Connect")},
        {"empty (a bare header)", json::object(), Failure::malformedReply("unexpected reply to Connect")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(message::connectFailure(row.reply), row.failure) << row.name;
    }
}

TEST(UsbmuxFailure, Descriptions) {
    EXPECT_EQ(Failure::usbmuxdCode(6).description(), "usbmuxd 返回了非预期结果码 6");
    EXPECT_EQ(Failure::usbmuxdCode(-1).description(), "usbmuxd 返回了非预期结果码 -1");
    EXPECT_EQ(Failure::malformedReply("socket closed").description(), "usbmuxd 回包不符合协议：socket closed");
    EXPECT_EQ(Failure::deviceAbsent().description(), "USB 上没有可用的 iOS 设备");
    EXPECT_EQ(Failure::portRejected().description(), "设备在目标端口上没有监听者");
    EXPECT_EQ(Failure::timedOut(5).description(), "usbmuxd 5 秒内没有应答");
    // The expected text is taken from the system's own message, since its wording differs between
    // platforms.
    EXPECT_EQ(Failure::connection(std::make_error_code(std::errc::connection_refused)).description(),
              std::make_error_code(std::errc::connection_refused).message());
}

}  // namespace
