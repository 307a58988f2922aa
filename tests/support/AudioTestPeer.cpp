/*
 * Plays one end of an audio connection over TCP for tests. Either connect or listen provides the
 * socket and starts the reader thread, which cuts the received bytes into frames, stores them
 * under the mutex and wakes waitFor. Call close before connecting or listening again, because
 * assigning over a running std::thread ends the process.
 */
#include "support/AudioTestPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

AudioTestPeer::~AudioTestPeer() { close(); }

bool AudioTestPeer::connect(const std::string& host, uint16_t port, const std::string& from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    if (!from.empty()) {
        // The port stays 0, so the kernel picks one and only the source address is fixed.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return false;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    // Set before the reader starts, because read() takes its descriptor from here.
    fd_ = fd;
    startReader();
    return true;
}

uint16_t AudioTestPeer::listen() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 4) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    // Accepting on the reader thread lets listen return the port at once; connected() turns true
    // only after the accept.
    reader_ = std::thread([this] {
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) return;
        fd_ = fd;
        read();
    });
    return ntohs(addr.sin_port);
}

void AudioTestPeer::startReader() {
    reader_ = std::thread([this] { read(); });
}

void AudioTestPeer::read() {
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_.load(), buf, sizeof buf, 0);
        if (n <= 0) {
            // Zero is an orderly end of the stream, a negative result an error.
            closedByMac_ = n == 0;
            changed_.notify_all();
            return;
        }
        std::lock_guard lock(mutex_);
        // TCP keeps no frame borders: one recv may end inside a frame or bring several.
        for (auto& f : accumulator_.ingest(buf, static_cast<size_t>(n))) frames_.push_back(std::move(f));
        changed_.notify_all();
    }
}

void AudioTestPeer::close() {
    if (listenFd_ >= 0) {
        ::shutdown(listenFd_, SHUT_RDWR);
        ::close(listenFd_);
        listenFd_ = -1;
    }
    if (const int fd = fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    // The shutdown wakes a blocked recv, and the connection's descriptor is closed only after the
    // join, so its number cannot be reused under the reader.
    if (reader_.joinable()) reader_.join();
    if (const int fd = fd_.exchange(-1); fd >= 0) ::close(fd);
}

void AudioTestPeer::send(const AudioWire::Bytes& bytes) {
    const int fd = fd_.load();
    size_t at = 0;
    while (fd >= 0 && at < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; a short
        // send continues from `at`.
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

std::vector<AudioFrameAccumulator::Cut> AudioTestPeer::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

bool AudioTestPeer::waitFor(const std::function<bool(const std::vector<AudioFrameAccumulator::Cut>&)>& done,
                            double seconds) const {
    std::unique_lock lock(mutex_);
    // `done` runs with the mutex held, so it must not call frames() on this peer.
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done(frames_); });
}

std::vector<int16_t> AudioTestPeer::leftChannel() const {
    std::vector<int16_t> out;
    for (const auto& [type, payload] : frames()) {
        if (type != AudioWire::Frame::pcm) continue;
        auto p = AudioWire::parsePCMPayload(payload);
        if (!p) continue;
        // Four bytes are one stereo pair of 16-bit samples, low byte first: 34 12 78 56 yields
        // 0x1234. An incomplete pair at the end is dropped.
        for (size_t i = 0; i + 3 < p->pcm.size(); i += 4) {
            out.push_back(static_cast<int16_t>(static_cast<uint16_t>(p->pcm[i] | (p->pcm[i + 1] << 8))));
        }
    }
    return out;
}
