#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/wire/AudioWire.h"

// The tablet's end of the audio channel over real loopback TCP: it dials the Mac's announced
// port, or listens on 127.0.0.1 for the tunnel the Mac dials over USB, cuts what arrives into
// frames on a reader thread and can send microphone frames back.
class AudioTestPeer {
public:
    AudioTestPeer() = default;
    ~AudioTestPeer();
    AudioTestPeer(const AudioTestPeer&) = delete;
    AudioTestPeer& operator=(const AudioTestPeer&) = delete;

    // From the loopback address `from` when one is given.
    bool connect(const std::string& host, uint16_t port, const std::string& from = {});
    // Listens on a free loopback port and serves the first connection that arrives.
    uint16_t listen();
    void close();

    void send(const AudioWire::Bytes& bytes);
    void sendMicFormat(uint32_t rate, uint8_t channels) {
        send(AudioWire::frame(AudioWire::Frame::format, AudioWire::formatPayload(rate, channels, 16)));
    }

    // Every frame so far, in order.
    std::vector<AudioFrameAccumulator::Cut> frames() const;
    // Waits up to `seconds` of real time for `done(frames)`.
    bool waitFor(const std::function<bool(const std::vector<AudioFrameAccumulator::Cut>&)>& done,
                 double seconds = 10.0) const;
    bool connected() const { return fd_.load() >= 0; }
    bool closedByMac() const { return closedByMac_.load(); }

    // The PCM samples (left channel) of every PCM frame so far, as one signal.
    std::vector<int16_t> leftChannel() const;

private:
    void startReader();
    void read();

    std::atomic<int> fd_{-1};
    int listenFd_ = -1;
    std::thread reader_;
    std::atomic<bool> closedByMac_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    AudioFrameAccumulator accumulator_;
    std::vector<AudioFrameAccumulator::Cut> frames_;
};
