#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "display/session/StreamStatistics.h"
#include "display/wire/DisplayWire.h"
#include "platform/Clock.h"
#include "platform/GatheredSend.h"
#include "platform/Settings.h"
#include "platform/StreamConnection.h"

// The paced send of one display session's video connection: every message out goes through it
// under the back-pressure rules. Over Wi-Fi a video frame is cut in chunks with at most three
// in flight and the next frame waits for the last chunk; on other links at most two frames are
// in flight; at most 45 frames wait, and an overflow asks for a key frame at most once a second.
// A message of another channel never goes between the chunks of a frame.
//
// One lock guards the send state and the ended flag. Under it the statistics' lock may be
// taken, never the reverse; the session's end lock may be held while `end()` takes it. The
// key-frame request is made with no lock held.
class PacedSend final : public std::enable_shared_from_this<PacedSend> {
public:
    static constexpr int maxFramesInFlight = 2;
    static constexpr size_t videoPendingMax = 45;
    static constexpr double forcedKeyFrameMinInterval = 1.0;

    struct Neighbours {
        platform::StreamConnectionPtr connection;
        platform::Clock* clock = nullptr;
        platform::Settings* settings = nullptr;
        // The session's statistics windows, which outlive the send.
        StreamStatistics* stats = nullptr;
        // The link the connection runs over, as the session classified it.
        std::function<platform::LinkKind()> linkKind;
        // An overflow's key frame.
        std::function<void()> requestKeyFrame;
    };
    static std::shared_ptr<PacedSend> make(Neighbours neighbours);

    PacedSend(const PacedSend&) = delete;
    PacedSend& operator=(const PacedSend&) = delete;

    // A framed message as it goes out: its head (frame header, for video the encode time too)
    // and its body (the encoded units, or nothing), never joined unless it is cut in chunks.
    struct FramedMessage {
        DisplayWire::Bytes head;
        DisplayWire::Bytes body;
        size_t size() const { return head.size() + body.size(); }
    };
    // One message out; nothing once the send has ended.
    void send(FramedMessage framed, DisplayWire::Channel channel);
    // Nothing goes out after this; what waited is dropped (outside the lock).
    void end();

    // Frames in flight, waiting, and the one being cut in chunks.
    int backlogDepth() const;
    struct Counters {
        int framesInFlight = 0;
        int chunksInFlight = 0;
        size_t videoPending = 0;
        size_t sendingChunks = 0;
        int activeChunkSize = 0;
    };
    Counters counters() const;

private:
    explicit PacedSend(Neighbours neighbours);
    int backlogDepthLocked() const;
    void sendLockedFrame(FramedMessage framed, DisplayWire::Channel channel);
    void startChunkedFrameLocked(FramedMessage framed);
    void drainChunksLocked();
    void onWholeFrameSent(double sentAt, std::error_code error);
    void onChunkSent(bool lastChunk, double handedOffAt, std::error_code error);
    // Counts an overflow; true when it may ask for a key frame.
    bool noteOverflowLocked();
    void recordPendingDepthLocked();

    const Neighbours neighbours_;
    // The same connection's gathered write, when it has one.
    platform::GatheredSend* const gatheredSend_;

    mutable std::mutex lock_;
    // Under lock_.
    bool ended_ = false;
    std::vector<FramedMessage> videoPending_;
    std::vector<DisplayWire::Bytes> sendingChunks_;
    int framesInFlight_ = 0;
    int activeChunkSize_ = 16'384;
    int activeMaxChunksInFlight_ = 3;
    int chunksInFlight_ = 0;
    double chunkFrameHandedOffAt_ = 0;
    // Non-video messages that wait for the chunked frame being handed over.
    std::vector<DisplayWire::Bytes> heldForChunkBoundary_;
    double lastForcedKeyFrameAt_ = 0;
};
