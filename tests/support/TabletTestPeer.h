#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/protocol/LumaroMessage.h"
#include "core/protocol/MessageAccumulator.h"

// The tablet's side of a control link, for tests that run the hub over a real loopback socket:
// it connects to 127.0.0.1, frames and sends messages with our codec, and reads and decodes
// what comes back, waiting at most a given real time. One test thread drives it.
class TabletTestPeer {
public:
    // Nothing when nothing accepts on that port within `timeoutSeconds`. `sourceAddress`, a
    // loopback address such as "127.0.0.2", is where the link comes from (a second tablet);
    // empty: the system's choice. `receiveBufferBytes` above 0 is the socket's receive buffer
    // (SO_RCVBUF, set before connecting so the window follows it), as on a tablet that reads slowly.
    static std::unique_ptr<TabletTestPeer> connect(uint16_t port, double timeoutSeconds = 2.0,
                                                   const std::string& sourceAddress = {}, int receiveBufferBytes = 0);
    ~TabletTestPeer();
    TabletTestPeer(const TabletTestPeer&) = delete;
    TabletTestPeer& operator=(const TabletTestPeer&) = delete;

    // False once the link is closed or a write fails.
    bool send(const LumaroMessage& message);
    // Bytes as they are, for frames the codec would never write; false also when the other side
    // takes nothing for `timeoutSeconds`.
    bool sendRaw(std::span<const uint8_t> bytes, double timeoutSeconds = 5.0);
    // As much of `bytes` as the other side takes within `timeoutSeconds`: how many went.
    size_t sendSome(std::span<const uint8_t> bytes, double timeoutSeconds);
    // True once a write failed because the other side closed or reset the link (not a time-out).
    bool writeRefused() const { return writeRefused_; }

    // The next message, or nothing when none arrives within the time or the link closes.
    std::optional<LumaroMessage> receive(double timeoutSeconds = 2.0);
    // The next message that `accept` takes; the ones before it are dropped (broadcasts, say).
    std::optional<LumaroMessage> receiveMatching(const std::function<bool(const LumaroMessage&)>& accept,
                                                 double timeoutSeconds = 2.0);
    std::optional<LumaroMessage> receiveKind(LumaroMessage::Kind kind, double timeoutSeconds = 2.0);
    // Everything that arrives until the link stays quiet for `quietSeconds`.
    std::vector<LumaroMessage> drain(double quietSeconds = 0.2);

    // True once the other side has closed (seen while reading).
    bool peerClosed() const { return peerClosed_; }
    // Waits until the other side closes the link; true when it did within the time.
    bool waitForClose(double timeoutSeconds = 2.0);
    void close();

    uint16_t localPort() const { return localPort_; }

private:
    explicit TabletTestPeer(int fd);
    // Reads what is there, waiting at most `timeoutSeconds` for the first byte.
    bool readSome(double timeoutSeconds);

    int fd_ = -1;
    uint16_t localPort_ = 0;
    bool peerClosed_ = false;
    bool writeRefused_ = false;
    MessageAccumulator accumulator_;
    std::deque<LumaroMessage> pending_;
};
