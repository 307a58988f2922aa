/*
 * Checks the usbmux client against a fake daemon reached through a socket path: the bytes it
 * writes, how replies become devices, tunnels or failures, and when its sockets close. Each test
 * sets the daemon's behaviour, runs an exchange through the fixture's helpers, then looks at the
 * result and at what the daemon recorded. Completions run on a virtual executor while the daemon
 * works on its own side of the socket, so effects there are waited for and not checked at once.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "net/usb/FakeUsbmuxDaemon.h"
#include "net/usb/LoopbackTabletPort.h"
#include "net/usb/UsbmuxSocketClient.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ExecutorEventually.h"

namespace {

using usbmux::Device;
using usbmux::Failure;
using usbmux::Result;

// Typed from the service's format: the XML that the platform's writer produces for a
// dictionary, keys in sorted order, one tab of indent.
const std::string kXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// This body is 342 bytes, to which the wire test adds a 16-byte header for the length field. It is
// compared as one string, so a changed key order, tab or newline fails the test.
const std::string kListDevicesBody = kXmlHead +
                                     "<dict>\n"
                                     "\t<key>ClientVersionString</key>\n"
                                     "\t<string>1.0</string>\n"
                                     "\t<key>MessageType</key>\n"
                                     "\t<string>ListDevices</string>\n"
                                     "\t<key>ProgName</key>\n"
                                     "\t<string>Lumaro</string>\n"
                                     "</dict>\n"
                                     "</plist>\n";

// Both numbers go in as text, so portNumber must already be byte-swapped. The body is 430 bytes
// only with a one-digit deviceID and a five-digit portNumber; other widths change the length the
// test expects.
std::string connectBody(const std::string& deviceID, const std::string& portNumber) {
    return kXmlHead +
           "<dict>\n"
           "\t<key>ClientVersionString</key>\n"
           "\t<string>1.0</string>\n"
           "\t<key>DeviceID</key>\n"
           "\t<integer>" +
           deviceID +
           "</integer>\n"
           "\t<key>MessageType</key>\n"
           "\t<string>Connect</string>\n"
           "\t<key>PortNumber</key>\n"
           "\t<integer>" +
           portNumber +
           "</integer>\n"
           "\t<key>ProgName</key>\n"
           "\t<string>Lumaro</string>\n"
           "</dict>\n"
           "</plist>\n";
}

// Members are built in the order they stand: the clock before the executor that takes it, the
// settings before the client. SetUp then stores the daemon's path, which must happen before the
// first exchange, or the client would go to the system default.
struct UsbmuxSocketClientTest : ::testing::Test {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::QueuePtr queue = executor.makeSerialQueue("com.lumaro.display.usbmux");
    FakeUsbmuxDaemon daemon;
    platform::MemorySettings settings;
    UsbmuxSocketClient client{settings};

    void SetUp() override {
        settings.setString(UsbmuxSocketClient::kSocketPathKey, daemon.path());
        daemon.setDevices({{7, "SERIAL-7"}});
    }

    // Runs one exchange to its end; its completion must arrive on the queue.
    template <class T, class Start>
    Result<T> exchange(Start start) {
        std::optional<Result<T>> outcome;
        start([&](Result<T> result) {
            EXPECT_TRUE(queue->isCurrent());
            // Checked before emplace, which would silently replace the first result with the
            // second.
            EXPECT_FALSE(outcome.has_value()) << "completed twice";
            outcome.emplace(std::move(result));
        });
        EXPECT_TRUE(lumaro::test::eventually(executor, [&] { return outcome.has_value(); }));
        // With no completion the wait above has already failed the test; returning a failure keeps
        // callers from reading an empty optional.
        return outcome ? std::move(*outcome) : Result<T>(Failure::writer());
    }
    Result<std::vector<Device>> list() {
        return exchange<std::vector<Device>>([&](auto done) { client.listDevices(queue, std::move(done)); });
    }
    Result<platform::StreamConnectionPtr> connect(int64_t deviceID, uint16_t port) {
        return exchange<platform::StreamConnectionPtr>(
            [&](auto done) { client.connect(queue, deviceID, port, std::move(done)); });
    }
    bool eventually(const std::function<bool()>& condition) { return lumaro::test::eventually(executor, condition); }
};

TEST_F(UsbmuxSocketClientTest, SocketPathIsASettingWithTheSystemDefault) {
    platform::MemorySettings empty;
    EXPECT_EQ(UsbmuxSocketClient(empty).socketPath(), "/var/run/usbmuxd");
    EXPECT_EQ(client.socketPath(), daemon.path());
}

TEST_F(UsbmuxSocketClientTest, ListDevicesRequestOnTheWireByteForByte) {
    ASSERT_TRUE(list().ok());
    const auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, kListDevicesBody);
    EXPECT_EQ(requests[0].length, 16u + 342u);
    EXPECT_EQ(requests[0].version, 1u);
    EXPECT_EQ(requests[0].type, 8u);
    EXPECT_EQ(requests[0].tag, 1u);
}

TEST_F(UsbmuxSocketClientTest, ConnectRequestsCarryTheSwappedPortByteForByte) {
    struct Row {
        uint16_t port;
        const char* portNumber;
    };
    // The two bytes of the port trade places: 57321 is 0xDFE9, which becomes 0xE9DF, or 59871.
    // Each next port raises the low byte by one, so the swapped number grows by 256.
    const std::vector<Row> rows = {{57321, "59871"}, {57322, "60127"}, {57323, "60383"}, {57324, "60639"}};
    for (const Row& row : rows) {
        // Code 3 makes the daemon refuse, so no tablet port has to listen. The result is dropped
        // because only the recorded request matters here.
        daemon.setConnectResult(row.port, 3);
        (void)connect(7, row.port);
    }
    const auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(requests[i].body, connectBody("7", rows[i].portNumber)) << rows[i].port;
        EXPECT_EQ(requests[i].length, 16u + 430u);
        EXPECT_EQ(requests[i].version, 1u);
        EXPECT_EQ(requests[i].type, 8u);
        // The tag is 1 in each request; it does not count up across the four connects.
        EXPECT_EQ(requests[i].tag, 1u);
    }
}

TEST_F(UsbmuxSocketClientTest, EveryRequestHasAConnectionOfItsOwnThatTheClientCloses) {
    ASSERT_TRUE(list().ok());
    ASSERT_TRUE(list().ok());
    daemon.setConnectResult(57324, 3);
    EXPECT_FALSE(connect(7, 57324).ok());
    EXPECT_EQ(daemon.acceptedCount(), 3u);
    // The daemon may notice a close only after the client has completed, so the count is waited
    // for.
    EXPECT_TRUE(eventually([&] { return daemon.closedByClientCount() == 3; }))
        << "listing and failed connect sockets are cancelled after the reply";
}

TEST_F(UsbmuxSocketClientTest, ListingGivesTheUsbDevicesInTheServicesOrder) {
    // Device 1 drops out as a network device and device 4 for its lack of a serial. The others
    // stay as 9 then 3, sorted neither by ID nor by serial, so a client that sorts would fail.
    daemon.setDevices({{1, "NET", "Network"}, {9, "B2"}, {4, "NOSERIAL", "USB", false}, {3, "A1"}});
    const auto devices = list();
    ASSERT_TRUE(devices.ok());
    EXPECT_EQ(devices.value(), (std::vector<Device>{{9, "B2"}, {3, "A1"}}));
}

TEST_F(UsbmuxSocketClientTest, ConnectedSocketBecomesTheTunnelToTheTabletPort) {
    LoopbackTabletPort tablet("from-tablet");
    daemon.routePort(57324, tablet.port());
    auto result = connect(7, 57324);
    ASSERT_TRUE(result.ok()) << result.failure().description();
    auto tunnel = result.value();
    EXPECT_EQ(tunnel->state(), platform::ConnectionState::ready);

    std::string received;
    // The text may arrive in several chunks of 1 to 64 bytes, so the function calls itself until
    // the stream completes or fails. It captures itself by reference and must outlive the pending
    // read.
    std::function<void()> read = [&] {
        tunnel->receive(1, 64, [&](platform::Bytes data, bool complete, std::error_code error) {
            received.append(data.begin(), data.end());
            if (!complete && !error) read();
        });
    };
    read();
    ASSERT_TRUE(eventually([&] { return received == "from-tablet"; })) << received;
    tunnel->send({'m', 'a', 'c'}, nullptr);
    EXPECT_TRUE(eventually([&] { return tablet.received() == "mac"; }));
    tunnel->cancel();
    EXPECT_TRUE(eventually([&] { return tablet.closedByPeer(); }));
}

TEST_F(UsbmuxSocketClientTest, ATunnelThatTheTabletClosesReportsFailedToItsOwner) {
    LoopbackTabletPort tablet;
    daemon.routePort(57324, tablet.port());
    auto result = connect(7, 57324);
    ASSERT_TRUE(result.ok());
    auto tunnel = result.value();
    std::vector<platform::ConnectionState> states;
    // The handler is set before start so that it also sees the ready state, which comes first in
    // the expected list.
    tunnel->setStateHandler([&](platform::ConnectionState state, std::error_code) { states.push_back(state); });
    tunnel->start(queue);
    bool ended = false;
    tunnel->receive(1, 64, [&](platform::Bytes, bool complete, std::error_code) { ended = complete; });
    // closeConnection(0) needs an accepted connection at index 0.
    ASSERT_TRUE(eventually([&] { return tablet.acceptedCount() == 1; }));
    tablet.closeConnection(0);
    ASSERT_TRUE(eventually([&] { return states.size() == 2; }));
    EXPECT_TRUE(ended);
    EXPECT_EQ(states, (std::vector{platform::ConnectionState::ready, platform::ConnectionState::failed}));
}

TEST_F(UsbmuxSocketClientTest, EveryFailureOfTheExchange) {
    // The optional length goes into the header in place of the true one, which lets rows claim 15,
    // 200 or 1048576 bytes with an empty body.
    const auto frame = [](const std::string& body, std::optional<uint32_t> length = {}) {
        return FakeUsbmuxDaemon::frame(body, length);
    };
    struct Row {
        const char* name;
        std::function<void(FakeUsbmuxDaemon&)> setUp;
        Failure failure;
    };
    // The length counts the 16-byte header, so 15 is one too small, while 1048576 is refused for
    // its size. A length of 200 passes and leaves 184 body bytes to read, which ends in a closed
    // socket. Code 3 has a failure of its own, code 6 is passed through, and a result with no
    // number becomes -1.
    const std::vector<Row> rows = {
        {"port refused", [](auto& d) { d.setConnectResult(57324, 3); }, Failure::portRejected()},
        {"device gone", [](auto& d) { d.setDevices({}); }, Failure::deviceAbsent()},
        {"other code", [](auto& d) { d.setConnectResult(57324, 6); }, Failure::usbmuxdCode(6)},
        {"result without number",
         [&](auto& d) {
             d.setRawReply("Connect", frame(FakeUsbmuxDaemon::reply("<key>MessageType</key><string>Result</string>")));
         },
         Failure::usbmuxdCode(-1)},
        {"length 15", [&](auto& d) { d.setRawReply("Connect", frame("", 15)); },
         Failure::malformedReply("bad message length 15")},
        {"length 1048576", [&](auto& d) { d.setRawReply("Connect", frame("", 1'048'576)); },
         Failure::malformedReply("bad message length 1048576")},
        {"closed after the header", [&](auto& d) { d.setRawReply("Connect", frame("", 200)); },
         Failure::malformedReply("socket closed")},
        {"closed without a reply", [](auto& d) { d.setRawReply("Connect", ""); },
         Failure::malformedReply("socket closed")},
        {"bare header", [&](auto& d) { d.setRawReply("Connect", frame("")); },
         Failure::malformedReply("unexpected reply to Connect")},
        {"body not a dictionary", [&](auto& d) { d.setRawReply("Connect", frame(kXmlHead + "<array/></plist>")); },
         Failure::malformedReply("non-dictionary message")},
        {"body noise", [&](auto& d) { d.setRawReply("Connect", frame("\x01\x02 noise")); },
         Failure::malformedReply("non-dictionary message")},
    };
    for (const Row& row : rows) {
        // A new daemon for each row keeps one row's replies out of the next. The client stays the
        // same, so it must take the path from the settings again for each exchange.
        FakeUsbmuxDaemon fresh;
        fresh.setDevices({{7, "SERIAL-7"}});
        row.setUp(fresh);
        settings.setString(UsbmuxSocketClient::kSocketPathKey, fresh.path());
        const auto result = connect(7, 57324);
        ASSERT_FALSE(result.ok()) << row.name;
        EXPECT_EQ(result.failure(), row.failure) << row.name << ": " << result.failure().description();
    }
}

TEST_F(UsbmuxSocketClientTest, ListingFailuresAndAMissingService) {
    daemon.setRawReply("ListDevices", FakeUsbmuxDaemon::frame("", 15));
    EXPECT_EQ(list().failure(), Failure::malformedReply("bad message length 15"));

    // With nobody listening the exchange fails at the socket and not in a reply, so the test looks
    // for the connection kind and an error inside it.
    daemon.stopListening();
    const auto missing = list();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.failure().kind(), Failure::Kind::connection);
    EXPECT_TRUE(missing.failure().error());
}

TEST_F(UsbmuxSocketClientTest, AStalledServiceTimesOutAfterFiveSecondsAndIsHungUpOn) {
    for (const char* type : {"ListDevices", "Connect"}) {
        daemon.setStalled(type, true);
    }
    std::optional<Result<std::vector<Device>>> listing;
    std::optional<Result<platform::StreamConnectionPtr>> tunnel;
    client.listDevices(queue, [&](auto result) { listing.emplace(std::move(result)); });
    client.connect(queue, 7, 57321, [&](auto result) { tunnel.emplace(std::move(result)); });
    // Both requests must have reached the daemon before time moves, so that the client is waiting
    // for replies when the limit runs out.
    ASSERT_TRUE(eventually([&] { return daemon.requests().size() == 2; }));
    // 4.9 seconds stays just short of the limit; the further 0.1 makes 5, and both exchanges must
    // then end.
    executor.advance(4.9);
    EXPECT_FALSE(listing.has_value());
    EXPECT_FALSE(tunnel.has_value());
    executor.advance(0.1);
    ASSERT_TRUE(listing && tunnel);
    EXPECT_EQ(listing->failure(), Failure::timedOut(5));
    EXPECT_EQ(tunnel->failure(), Failure::timedOut(5));
    EXPECT_TRUE(eventually([&] { return daemon.closedByClientCount() == 2; }));
}

}  // namespace
