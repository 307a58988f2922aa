/*
 * Keeps one non-blocking loopback socket and waits on it with poll, so that waits end at a
 * deadline. readSome feeds received bytes to accumulator_ and queues the frames it returns in
 * pending_; receive takes them from the front, and the channel, cursor and picture calls are built
 * on receive. They share that one queue, so a frame taken or skipped by one call is gone for the
 * others: waiting for a cursor frame, for example, also drops a format frame that receivePicture
 * would need.
 */
#include "support/DisplayTestPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped because a negative poll timeout means waiting for ever. Fractions are cut, so 0.9 ms
    // left becomes 0 and poll only looks.
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::unique_ptr<DisplayTestPeer> DisplayTestPeer::connect(uint16_t port, double timeoutSeconds) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (rc != 0 && errno == EINPROGRESS) {
        // A non-blocking connect finishes later. The socket turns writable on failure as well as
        // on success, so poll returning 1 is not enough and SO_ERROR tells the two apart.
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        rc = ::poll(&p, 1, millisecondsUntil(after(timeoutSeconds))) == 1 &&
                     ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0
                 ? 0
                 : -1;
    }
    if (rc != 0) {
        ::close(fd);
        return nullptr;
    }
    // Small control frames go out at once instead of waiting to be merged with later ones.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::unique_ptr<DisplayTestPeer>(new DisplayTestPeer(fd));
}

DisplayTestPeer::~DisplayTestPeer() { close(); }

void DisplayTestPeer::close() {
    if (fd_ >= 0) ::close(fd_);
    // The -1 makes a second close, such as the destructor's, do nothing, and makes sendRaw and
    // readSome return false.
    fd_ = -1;
}

bool DisplayTestPeer::send(const DisplayControl& control) {
    return sendRaw(DisplayWire::frame(DisplayWire::Channel::control, control.encode()));
}

// A write may take only part of the bytes, so `sent` tracks the progress. The five seconds cover
// the whole call, not each wait.
bool DisplayTestPeer::sendRaw(std::span<const uint8_t> bytes) {
    size_t sent = 0;
    const auto deadline = after(5.0);
    while (fd_ >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // could end the test process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, millisecondsUntil(deadline)) != 1) return false;
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return fd_ >= 0;
}

// True means that the socket was read, not that a whole frame arrived: half a frame stays in
// accumulator_ until later bytes complete it.
bool DisplayTestPeer::readSome(double timeoutSeconds) {
    if (fd_ < 0 || peerClosed_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, millisecondsUntil(after(timeoutSeconds))) != 1) return false;
    uint8_t buffer[65'536];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            for (auto& frame : accumulator_.ingest(std::span<const uint8_t>(buffer, static_cast<size_t>(n)))) {
                pending_.push_back(std::move(frame));
            }
            // A short read means the socket is drained for now. A full buffer may have more behind
            // it, so the loop reads again.
            if (static_cast<size_t>(n) < sizeof buffer) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        peerClosed_ = true;  // orderly close or reset
        return false;
    }
}

std::optional<DisplayFrameAccumulator::Frame> DisplayTestPeer::receive(double timeoutSeconds) {
    const auto deadline = after(timeoutSeconds);
    for (;;) {
        if (!pending_.empty()) {
            auto frame = std::move(pending_.front());
            pending_.pop_front();
            return frame;
        }
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        // readSome can queue frames and then meet the close in the same call, returning false; the
        // look at pending_ keeps those frames from being lost.
        if (left <= 0 || (!readSome(left) && pending_.empty())) return std::nullopt;
    }
}

std::optional<DisplayFrameAccumulator::Frame> DisplayTestPeer::receive(DisplayWire::Channel channel,
                                                                       double timeoutSeconds) {
    const auto deadline = after(timeoutSeconds);
    for (;;) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        // Only the remaining time is passed on, so skipped frames do not extend the wait. At 0,
        // frames already queued are still handed out.
        auto frame = receive(left > 0 ? left : 0);
        if (!frame) return std::nullopt;
        if (frame->channel == channel) return frame;
    }
}

std::optional<DisplayDownlink> DisplayTestPeer::receiveDownlink(double timeoutSeconds) {
    const auto frame = receive(DisplayWire::Channel::cursor, timeoutSeconds);
    if (!frame) return std::nullopt;
    return DisplayDownlink::decode(frame->payload);
}

bool DisplayTestPeer::waitForClose(double timeoutSeconds) {
    const auto deadline = after(timeoutSeconds);
    while (!peerClosed_) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        // Frames are discarded while waiting, so only the close matters here.
        pending_.clear();
        readSome(left);
    }
    return true;
}

std::optional<DisplayVideoDecoder::Picture> DisplayTestPeer::receivePicture(double timeoutSeconds) {
    const auto deadline = after(timeoutSeconds);
    for (;;) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        auto frame = receive(left > 0 ? left : 0);
        if (!frame) return std::nullopt;
        if (frame->channel == DisplayWire::Channel::format) {
            lastFormat = DisplayFormatPayload::decode(frame->payload);
            formatsSeen += 1;
            // Each format starts a fresh decoder. If the format cannot be used, decoder_ stays
            // empty and the video frames after it count as undecoded.
            decoder_ = std::make_unique<DisplayVideoDecoder>();
            if (!lastFormat || !decoder_->setFormat(*lastFormat)) decoder_.reset();
            continue;
        }
        if (frame->channel != DisplayWire::Channel::video) continue;
        if (!decoder_) {
            undecodedFrames += 1;
            continue;
        }
        if (auto picture = decoder_->decodeVideoPayload(frame->payload)) {
            picturesDecoded += 1;
            return picture;
        }
        undecodedFrames += 1;
    }
}
