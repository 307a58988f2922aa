/*
 * Drives one non-blocking TCP socket as a test's end of a control link over loopback. Connecting,
 * writing and reading each try the socket and fall back to poll with the time left, so a silent
 * other side costs a bounded wait rather than a hang. Incoming bytes pass through the accumulator
 * into a queue of decoded messages, and the receiving calls serve that queue before they touch the
 * socket. A close by the other side is noticed only while reading, and messages queued before it
 * can still be taken.
 */
#include "support/TabletTestPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/protocol/MessageCodec.h"

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait forever"; 0 makes it check once and
// return.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// The socket is non-blocking from the start, so connect itself can't outlast the time-out. Each
// failure after the socket is made closes the descriptor, since no peer owns it yet.
std::unique_ptr<TabletTestPeer> TabletTestPeer::connect(uint16_t port, double timeoutSeconds,
                                                        const std::string& sourceAddress, int receiveBufferBytes) {
    // "::1": an IPv6 link to the IPv6 loopback.
    const bool ipv6 = sourceAddress == "::1";
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    if (receiveBufferBytes > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    }
    int rc = -1;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else if (!sourceAddress.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        // Loopback sources only: the tests stay on this machine.
        if (::inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr) != 1 ||
            (ntohl(source.sin_addr.s_addr) >> 24) != 127 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            ::close(fd);
            return nullptr;
        }
    }
    if (!ipv6) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only, whatever the caller wants
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // The handshake is still under way. A socket also polls as writable when connecting failed, so
    // SO_ERROR has to tell a link from a refusal.
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, millisecondsUntil(after(timeoutSeconds)));
        int error = 0;
        socklen_t length = sizeof error;
        if (rc == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
            rc = 0;
        } else {
            rc = -1;
        }
    }
    if (rc != 0) {
        ::close(fd);
        return nullptr;
    }
    // Small messages go out at once instead of waiting for earlier data to be acknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::unique_ptr<TabletTestPeer>(new TabletTestPeer(fd));
}

// Takes ownership of a connected descriptor. The local port stays 0 if the address can't be read.
TabletTestPeer::TabletTestPeer(int fd) : fd_(fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        if (local.ss_family == AF_INET6) {
            localPort_ = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
        } else {
            localPort_ = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
        }
    }
}

TabletTestPeer::~TabletTestPeer() { close(); }

// Resetting the descriptor makes a second call, such as the destructor's, harmless, and makes
// later sends and reads fail early. Messages already decoded stay in the queue.
void TabletTestPeer::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TabletTestPeer::send(const LumaroMessage& message) { return sendRaw(MessageCodec::encode(message)); }

// Each round gives sendSome a fresh time-out, so the whole write may take far longer than
// `timeoutSeconds`. With 1 second, a reader that takes a little in every round gets all 8 MiB.
bool TabletTestPeer::sendRaw(std::span<const uint8_t> bytes, double timeoutSeconds) {
    // A loaded app may read slowly but steadily: only a wait with no progress at all fails.
    size_t sent = 0;
    while (sent < bytes.size()) {
        const size_t more = sendSome(bytes.subspan(sent), timeoutSeconds);
        if (more == 0) return false;
        sent += more;
    }
    return fd_ >= 0;
}

size_t TabletTestPeer::sendSome(std::span<const uint8_t> bytes, double timeoutSeconds) {
    size_t sent = 0;
    const auto deadline = after(timeoutSeconds);
    while (fd_ >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        // The send buffer is full: wait for room, and on a time-out report what went without
        // marking the write as refused.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, millisecondsUntil(deadline)) != 1) return sent;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        writeRefused_ = true;
        return sent;
    }
    return sent;
}

// True means bytes were read, not that a whole message arrived: a partial frame queues nothing,
// and callers loop.
bool TabletTestPeer::readSome(double timeoutSeconds) {
    if (fd_ < 0 || peerClosed_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, millisecondsUntil(after(timeoutSeconds))) != 1) return false;
    uint8_t buffer[65'536];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            for (auto& m : accumulator_.ingest(std::span<const uint8_t>(buffer, static_cast<size_t>(n)))) {
                pending_.push_back(std::move(m));
            }
            // A short read means the socket was emptied for now, while a full buffer may have left
            // more behind. Anything arriving later is found by the next poll.
            if (static_cast<size_t>(n) < sizeof buffer) return true;
            continue;
        }
        // Reports false even if earlier rounds of this loop queued messages, so callers must look
        // at the queue too.
        if (n == 0) {
            peerClosed_ = true;
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        peerClosed_ = true;
        return false;
    }
}

std::optional<LumaroMessage> TabletTestPeer::receive(double timeoutSeconds) {
    return receiveMatching([](const LumaroMessage&) { return true; }, timeoutSeconds);
}

// Messages that `accept` turns down are gone for good, also for later calls. The deadline covers
// the whole search, however many messages are skipped.
std::optional<LumaroMessage> TabletTestPeer::receiveMatching(const std::function<bool(const LumaroMessage&)>& accept,
                                                             double timeoutSeconds) {
    const auto deadline = after(timeoutSeconds);
    for (;;) {
        while (!pending_.empty()) {
            LumaroMessage m = std::move(pending_.front());
            pending_.pop_front();
            if (accept(m)) return m;
        }
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        // A failed read ends the search only when the queue is empty, because the read that met
        // the close may have queued messages first.
        if (left <= 0 || !readSome(left)) {
            if (pending_.empty()) return std::nullopt;
        }
    }
}

std::optional<LumaroMessage> TabletTestPeer::receiveKind(LumaroMessage::Kind kind, double timeoutSeconds) {
    return receiveMatching([kind](const LumaroMessage& m) { return m.kind() == kind; }, timeoutSeconds);
}

// The quiet time starts anew after each read, so steady traffic keeps this going. Messages left
// over from earlier calls come first in the result.
std::vector<LumaroMessage> TabletTestPeer::drain(double quietSeconds) {
    while (readSome(quietSeconds)) {
    }
    std::vector<LumaroMessage> out(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_.clear();
    return out;
}

// Reading is how the close is seen, so data on the way is decoded and kept for later receives.
// Closing our own end doesn't count as the other side's close.
bool TabletTestPeer::waitForClose(double timeoutSeconds) {
    const auto deadline = after(timeoutSeconds);
    while (!peerClosed_ && fd_ >= 0) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) break;
        readSome(left);
    }
    return peerClosed_;
}
