#pragma once

#include <asio/local/stream_protocol.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/usb/TestIoThread.h"

// A stand-in for the system's usbmux service on a temporary Unix-domain socket. It answers
// ListDevices with the configured devices and, on Connect, splices the socket to a local TCP
// server (127.0.0.1) that stands in for the tablet's port. It can also refuse a port, stall,
// or answer with any bytes at all. Every request is recorded as it arrived.
class FakeUsbmuxDaemon {
public:
    struct Request {
        uint32_t length = 0;
        uint32_t version = 0;
        uint32_t type = 0;
        uint32_t tag = 0;
        std::string body;           // the property list exactly as sent
        nlohmann::json dictionary;  // the same, read back (for routing and quick checks)
    };
    struct Device {
        int64_t id = 0;
        std::string serial;
        std::string connectionType = "USB";
        bool withSerial = true;
    };

    FakeUsbmuxDaemon();
    ~FakeUsbmuxDaemon();
    FakeUsbmuxDaemon(const FakeUsbmuxDaemon&) = delete;
    FakeUsbmuxDaemon& operator=(const FakeUsbmuxDaemon&) = delete;

    const std::string& path() const { return path_; }

    void setDevices(std::vector<Device> devices);
    // A Connect to `tabletPort` of a listed device splices to 127.0.0.1:`localPort`.
    void routePort(uint16_t tabletPort, uint16_t localPort);
    // A Connect to `tabletPort` is answered with this result code instead.
    void setConnectResult(uint16_t tabletPort, int64_t number);
    // Every request of `messageType` is answered with exactly `bytes`, then the socket closes.
    void setRawReply(const std::string& messageType, std::string bytes);
    // Requests of `messageType` are read and never answered; the socket stays open.
    void setStalled(const std::string& messageType, bool stalled);
    // Closes the listening socket and removes its file.
    void stopListening();

    std::vector<Request> requests() const;
    size_t acceptedCount() const;
    // Sockets that the client closed after its exchange, as a client should.
    size_t closedByClientCount() const;
    // Tunnels whose both ends have finished.
    size_t closedTunnelCount() const;

    // An XML property list of a dictionary, written by hand the way the service writes them.
    static std::string reply(const std::string& dictionaryBody);
    // A message: the 16-byte header (with `length` unless given) and `body`.
    static std::string frame(const std::string& body, std::optional<uint32_t> length = {});

private:
    class Session;
    friend class Session;

    void accept();
    std::string listingReply() const;

    TestIoThread io_;
    std::string folder_;
    std::string path_;
    std::unique_ptr<asio::local::stream_protocol::acceptor> acceptor_;
    std::set<std::shared_ptr<Session>> sessions_;  // io thread only

    mutable std::mutex mutex_;
    std::vector<Device> devices_;
    std::map<uint16_t, uint16_t> routes_;
    std::map<uint16_t, int64_t> results_;
    std::map<std::string, std::string> rawReplies_;
    std::set<std::string> stalled_;
    std::vector<Request> requests_;
    size_t accepted_ = 0;
    size_t closedByClient_ = 0;
    size_t closedTunnels_ = 0;
};
