/*
 * Opens a loopback TCP connection while the object is built, then makes it non-blocking so that
 * reading never waits. Outgoing messages are encoded and share the raw byte writer; incoming bytes
 * are kept as they came and also fed to the accumulator, which turns them into messages. A
 * descriptor of -1 marks a link that did not open or was closed here, while a close by the other
 * end only sets a flag. Nothing is locked, so one thread at a time should use an object.
 */
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/LumaroMessage.h"
#include "core/protocol/MessageAccumulator.h"
#include "core/protocol/MessageCodec.h"

// The tablet's end of a control link on a real loopback socket: writes messages or raw bytes,
// collects what the Mac sends without blocking, and notices when the Mac closes the link.
// `pump()` reads what has arrived; tests call it while they run the hub's queues.
class LoopbackTablet {
public:
    // Connects to 127.0.0.1:`port`, from `sourceAddress` (any 127.x.y.z) when given.
    explicit LoopbackTablet(uint16_t port, const std::string& sourceAddress = {}) {
        // Close-on-exec keeps child programs from inheriting the link, where a copy would hold the
        // connection open after close().
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        if (!sourceAddress.empty()) {
            // The port stays zero, so the system picks a free one and only the address is fixed.
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, sourceAddress.c_str(), &local.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                close();
                return;
            }
        }
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connecting while the socket still blocks means success or failure is known here; a
        // non-blocking connect would return before that.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            close();
            return;
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~LoopbackTablet() { close(); }
    LoopbackTablet(const LoopbackTablet&) = delete;
    LoopbackTablet& operator=(const LoopbackTablet&) = delete;

    bool connected() const { return fd_ >= 0; }

    bool writeBytes(const std::vector<uint8_t>& bytes) {
        size_t offset = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (fd_ >= 0 && offset < bytes.size()) {
            // MSG_NOSIGNAL makes a write to a closed link fail with an error instead of ending the
            // process with SIGPIPE.
            const ssize_t n = ::send(fd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
            if (n > 0) {
                // The kernel may take only part: if 60 of 100 bytes go, the next round offers the
                // remaining 40.
                offset += static_cast<size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && std::chrono::steady_clock::now() < deadline) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 10);
            } else {
                return false;
            }
        }
        return offset == bytes.size();
    }
    bool send(const LumaroMessage& message) { return writeBytes(MessageCodec::encode(message)); }

    // Reads whatever has arrived; true when something did.
    bool pump() {
        if (fd_ < 0) return false;
        bool got = false;
        uint8_t buffer[65536];
        while (true) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                bytes_.insert(bytes_.end(), buffer, buffer + n);
                for (auto& m : accumulator_.ingest(std::span<const uint8_t>(buffer, static_cast<size_t>(n)))) {
                    messages_.push_back(std::move(m));
                }
                got = true;
            } else if (n == 0) {
                // The descriptor stays open, so connected() is still true after the other end has
                // closed.
                closedByMac_ = true;
                return got;
            } else {
                // Other errors, such as EAGAIN once the socket is drained, just end this read.
                if (errno == ECONNRESET) closedByMac_ = true;
                return got;
            }
        }
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    const std::vector<LumaroMessage>& messages() const { return messages_; }
    bool closedByMac() const { return closedByMac_; }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        // With -1 stored, a second call, the destructor's included, does nothing.
        fd_ = -1;
    }

    // Waits in real time, calling `step` between reads, until `done` holds or `seconds` pass.
    bool waitFor(const std::function<bool()>& done, double seconds = 5.0,
                 const std::function<void()>& step = {}) {
        // The condition is tested before the deadline, so even zero seconds gives one read and one
        // test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            if (step) {
                step();
            } else {
                pollfd p{fd_, POLLIN, 0};
                ::poll(&p, 1, 10);
            }
        }
    }

private:
    int fd_ = -1;
    std::vector<uint8_t> bytes_;
    MessageAccumulator accumulator_;
    std::vector<LumaroMessage> messages_;
    bool closedByMac_ = false;
};
