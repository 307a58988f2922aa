/*
 * Listens on a Unix-domain socket in a fresh temporary folder and gives each accepted client one
 * Session. A Session reads the 16-byte header, then the body, then chooses its reply from tables
 * that the test fills in, and for a Connect may go on to copy bytes to and from a local TCP port.
 * Tables, counters and recorded requests are shared with the test's thread and guarded by mutex_.
 * The acceptor and the set of sessions are touched on the io thread instead, through io_.run or
 * from handlers.
 */
#include "net/usb/FakeUsbmuxDaemon.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/PropertyList.h"

namespace {

using asio::local::stream_protocol;

// Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 would
// not fit a signed int. Bytes 3C 01 00 00 give 316.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Escapes the two characters that would start a tag or an entity inside element text. Quotes
// matter only within attributes, which these values never enter.
std::string escapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<') {
            out += "&lt;";
        } else if (c == '&') {
            out += "&amp;";
        } else {
            out += c;
        }
    }
    return out;
}

std::string resultReply(int64_t number) {
    return FakeUsbmuxDaemon::frame(
        FakeUsbmuxDaemon::reply("<key>MessageType</key><string>Result</string><key>Number</key><integer>" +
                                std::to_string(number) + "</integer>"));
}

}  // namespace

// One accepted client: one request, one reply, then either a wait for the client to close or
// a tunnel to the stand-in of the tablet's port.
class FakeUsbmuxDaemon::Session : public std::enable_shared_from_this<Session> {
public:
    // The TCP socket takes the Unix socket's executor, so the handlers of both run on the same
    // loop.
    Session(FakeUsbmuxDaemon& daemon, stream_protocol::socket socket)
        : daemon_(daemon), socket_(std::move(socket)), tcp_(socket_.get_executor()) {}

    void start() {
        // Completes only when all 16 bytes are in. The captured self keeps the session alive while
        // the read is pending, as in the handlers below.
        asio::async_read(socket_, asio::buffer(header_),
                         [self = shared_from_this()](const asio::error_code& ec, size_t) {
                             if (ec) return self->end();
                             self->readBody();
                         });
    }

    void close() {
        asio::error_code ignored;
        socket_.close(ignored);
        tcp_.close(ignored);
    }

private:
    void readBody() {
        const uint32_t length = le32(header_.data());
        // The length counts the header too, so anything below 16 would wrap in the subtraction
        // below. The upper bound of 1 MiB limits what a bad header can make body_ allocate.
        if (length < 16 || length > (1u << 20)) return end();
        body_.resize(length - 16);
        asio::async_read(socket_, asio::buffer(body_), [self = shared_from_this()](const asio::error_code& ec, size_t) {
            if (ec) return self->end();
            self->handle();
        });
    }

    void handle() {
        Request request;
        request.length = le32(header_.data());
        request.version = le32(header_.data() + 4);
        request.type = le32(header_.data() + 8);
        request.tag = le32(header_.data() + 12);
        request.body = body_;
        const auto* bytes = reinterpret_cast<const uint8_t*>(body_.data());
        // An unreadable body becomes an empty object, so the lookups below fall back to an empty
        // type, port 0 and device -1, and the request is still recorded.
        request.dictionary = platform::plist::read({bytes, body_.size()}).value_or(nlohmann::json::object());
        const std::string type = request.dictionary.value("MessageType", "");

        std::optional<std::string> raw;
        bool stalled = false;
        std::optional<int64_t> forced;
        std::optional<uint16_t> route;
        bool knownDevice = false;
        std::string listing;
        {
            // One lock covers recording and all the table lookups, so the reply rests on a single
            // state of the settings. The request is recorded before any reply goes out, so a
            // client that has its answer will find it in requests().
            std::lock_guard lock(daemon_.mutex_);
            daemon_.requests_.push_back(request);
            if (auto it = daemon_.rawReplies_.find(type); it != daemon_.rawReplies_.end()) {
                raw = it->second;
            }
            stalled = daemon_.stalled_.count(type) > 0;
            const auto swapped = request.dictionary.value("PortNumber", 0);
            // The port arrives with its two bytes swapped, in network order. Port 57321 is 0xDFE9
            // and comes as 0xE9DF, or 59871; the swap gives 57321 again, the key used by routePort
            // and setConnectResult.
            const auto port = static_cast<uint16_t>(((swapped & 0xFF) << 8) | ((swapped >> 8) & 0xFF));
            if (auto it = daemon_.results_.find(port); it != daemon_.results_.end()) {
                forced = it->second;
            }
            if (auto it = daemon_.routes_.find(port); it != daemon_.routes_.end()) route = it->second;
            const auto id = request.dictionary.value("DeviceID", int64_t{-1});
            for (const auto& device : daemon_.devices_) knownDevice |= device.id == id;
        }
        // Fetched after the block above because listingReply() takes the same mutex, which is not
        // recursive.
        if (type == "ListDevices") listing = daemon_.listingReply();

        // Order decides precedence: a stall beats a raw reply, and a raw reply beats the normal
        // answer.
        if (stalled) return waitForClientClose();
        if (raw) return write(*raw, [](Session& self) { self.end(); });
        if (type == "ListDevices") return write(listing, [](Session& s) { s.waitForClientClose(); });
        if (type != "Connect") return end();
        // A forced number wins over the device and route checks and opens no tunnel, even when it
        // is 0. Otherwise 2 reports an unlisted device and 3 a port without a route.
        if (forced || !knownDevice || !route) {
            const int64_t number = forced ? *forced : (!knownDevice ? 2 : 3);
            return write(resultReply(number), [](Session& s) { s.waitForClientClose(); });
        }
        // The local connection is made before the client hears of success, so a local server that
        // refuses shows up as result 3.
        tcp_.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), *route),
                           [self = shared_from_this()](const asio::error_code& ec) {
                               if (ec) {
                                   return self->write(resultReply(3), [](Session& s) { s.waitForClientClose(); });
                               }
                               // Copying starts only once the reply is written, so no tunnelled
                               // byte can get ahead of it.
                               self->write(resultReply(0), [](Session& s) { s.splice(); });
                           });
    }

    template <class Then>
    void write(std::string bytes, Then then) {
        // asio does not copy the bytes it is given, so the handler shares ownership of them until
        // the write ends.
        auto data = std::make_shared<std::string>(std::move(bytes));
        asio::async_write(socket_, asio::buffer(*data),
                          [self = shared_from_this(), data, then](const asio::error_code& ec, size_t) {
                              if (ec) return self->end();
                              then(*self);
                          });
    }

    void waitForClientClose() {
        socket_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](const asio::error_code& ec, size_t) {
                                    // Anything more the client sends is read and dropped; only an
                                    // end of stream counts as a close by the client, not an abort
                                    // from close().
                                    if (!ec) return self->waitForClientClose();
                                    if (ec == asio::error::eof) {
                                        std::lock_guard lock(self->daemon_.mutex_);
                                        ++self->daemon_.closedByClient_;
                                    }
                                    self->end();
                                });
    }

    // Copies both ways; each end of stream is passed on as a half close.
    void splice() {
        // Each direction has a buffer of its own, since both reads can be pending at once.
        pump(socket_, tcp_, std::make_shared<std::array<char, 4096>>());
        pump(tcp_, socket_, std::make_shared<std::array<char, 4096>>());
    }

    template <class From, class To>
    void pump(From& from, To& to, std::shared_ptr<std::array<char, 4096>> buffer) {
        from.async_read_some(asio::buffer(*buffer),
                             [self = shared_from_this(), &from, &to, buffer](const asio::error_code& ec, size_t count) {
                                 if (ec) {
                                     asio::error_code ignored;
                                     // Passes on the end of this direction only; the other pump
                                     // may still be carrying data.
                                     to.shutdown(asio::socket_base::shutdown_send, ignored);
                                     if (++self->finishedPumps_ == 2) {
                                         {
                                             std::lock_guard lock(self->daemon_.mutex_);
                                             ++self->daemon_.closedTunnels_;
                                         }
                                         self->end();
                                     }
                                     return;
                                 }
                                 // The next read waits for this write, which keeps the bytes in
                                 // order and the buffer unchanged while it is being sent.
                                 asio::async_write(to, asio::buffer(buffer->data(), count),
                                                   [self, &from, &to, buffer](const asio::error_code& wec, size_t) {
                                                       if (wec) {
                                                           asio::error_code ignored;
                                                           // Closing the source makes the read started below
                                                           // fail, so a failed write finishes through the same
                                                           // path as an end of stream.
                                                           from.close(ignored);
                                                       }
                                                       self->pump(from, to, buffer);
                                                   });
                             });
    }

    void end() {
        close();
        // The temporary pointer keeps the session alive during the erase, and its handler holds it
        // until it returns. Erasing twice does no harm.
        daemon_.sessions_.erase(shared_from_this());
    }

    FakeUsbmuxDaemon& daemon_;
    stream_protocol::socket socket_;
    asio::ip::tcp::socket tcp_;
    std::array<uint8_t, 16> header_{};
    std::string body_;
    std::array<char, 64> scratch_{};
    int finishedPumps_ = 0;
};

FakeUsbmuxDaemon::FakeUsbmuxDaemon() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumaro-usbmux-XXXXXX").string();
    // mkdtemp fills in the X characters in place, hence the writable string.
    folder_ = ::mkdtemp(pattern.data());
    path_ = folder_ + "/usbmuxd";
    io_.run([this] {
        acceptor_ = std::make_unique<stream_protocol::acceptor>(io_.context(), stream_protocol::endpoint(path_));
        accept();
    });
}

FakeUsbmuxDaemon::~FakeUsbmuxDaemon() {
    io_.run([this] {
        acceptor_.reset();
        // Closing erases nothing by itself. The pending operations fail, their handlers call
        // end(), and that empties the set which the loop below watches.
        for (const auto& session : std::set(sessions_)) session->close();
    });
    // Closed sessions finish on the loop; none may be left to touch this object afterwards.
    for (bool idle = false; !idle;) {
        io_.run([&] { idle = sessions_.empty(); });
        if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void FakeUsbmuxDaemon::accept() {
    acceptor_->async_accept([this](const asio::error_code& ec, stream_protocol::socket socket) {
        // Resetting the acceptor aborts the pending accept, which ends the chain here.
        if (ec) return;
        {
            std::lock_guard lock(mutex_);
            ++accepted_;
        }
        auto session = std::make_shared<Session>(*this, std::move(socket));
        sessions_.insert(session);
        session->start();
        // The acceptor may have been reset after this handler was already queued.
        if (acceptor_) accept();
    });
}

// Sessions already accepted carry on; only new connections fail. A second call does nothing more.
void FakeUsbmuxDaemon::stopListening() {
    io_.run([this] { acceptor_.reset(); });
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void FakeUsbmuxDaemon::setDevices(std::vector<Device> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
}

void FakeUsbmuxDaemon::routePort(uint16_t tabletPort, uint16_t localPort) {
    std::lock_guard lock(mutex_);
    routes_[tabletPort] = localPort;
}

// Overrides routePort for the same port, and no call takes it back.
void FakeUsbmuxDaemon::setConnectResult(uint16_t tabletPort, int64_t number) {
    std::lock_guard lock(mutex_);
    results_[tabletPort] = number;
}

// The bytes go out unframed, so a caller that wants a valid header builds it with frame().
void FakeUsbmuxDaemon::setRawReply(const std::string& messageType, std::string bytes) {
    std::lock_guard lock(mutex_);
    rawReplies_[messageType] = std::move(bytes);
}

void FakeUsbmuxDaemon::setStalled(const std::string& messageType, bool stalled) {
    std::lock_guard lock(mutex_);
    if (stalled) {
        stalled_.insert(messageType);
    } else {
        stalled_.erase(messageType);
    }
}

std::vector<FakeUsbmuxDaemon::Request> FakeUsbmuxDaemon::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t FakeUsbmuxDaemon::acceptedCount() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

size_t FakeUsbmuxDaemon::closedByClientCount() const {
    std::lock_guard lock(mutex_);
    return closedByClient_;
}

size_t FakeUsbmuxDaemon::closedTunnelCount() const {
    std::lock_guard lock(mutex_);
    return closedTunnels_;
}

// Takes the mutex itself, so the caller must not hold it. Without devices the reply is still
// valid, with an empty array.
std::string FakeUsbmuxDaemon::listingReply() const {
    std::string entries;
    std::lock_guard lock(mutex_);
    for (const auto& device : devices_) {
        const std::string id = "<integer>" + std::to_string(device.id) + "</integer>";
        entries += "<dict><key>DeviceID</key>" + id +
                   "<key>MessageType</key><string>Attached</string>"
                   "<key>Properties</key><dict>"
                   "<key>ConnectionType</key><string>" +
                   escapeXml(device.connectionType) + "</string><key>DeviceID</key>" + id;
        if (device.withSerial) {
            entries += "<key>SerialNumber</key><string>" + escapeXml(device.serial) + "</string>";
        }
        entries += "</dict></dict>";
    }
    return frame(reply("<key>DeviceList</key><array>" + entries + "</array>"));
}

// The body is inserted as it is, so callers escape their own text.
std::string FakeUsbmuxDaemon::reply(const std::string& dictionaryBody) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>" +
           dictionaryBody + "</dict></plist>\n";
}

// A given length changes only the header, never the bytes that follow, which lets a test announce
// a wrong size. By default a body of 300 bytes gives 316.
std::string FakeUsbmuxDaemon::frame(const std::string& body, std::optional<uint32_t> length) {
    const uint32_t total = length.value_or(static_cast<uint32_t>(16 + body.size()));
    std::string out;
    // The fields are length, version, type and tag, in the order that handle() reads them, lowest
    // byte first as le32 expects. The tag is fixed, not taken from the request.
    for (uint32_t field : {total, 1u, 8u, 1u}) {
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(field >> shift);
    }
    return out + body;
}
