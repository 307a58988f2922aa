/*
 * Decides for each framed message whether it goes to the connection now, waits or is dropped.
 * Video takes one of two routes, chosen per message by link kind: cut into chunks counted by
 * chunksInFlight_, or whole and counted by framesInFlight_; both share videoPending_. The
 * connection's completions keep the queue moving: each frees a slot, then pulls the next chunk or
 * waiting frame. Sends are made with lock_ held and video completions take that same non-recursive
 * lock, so a completion must not run inside the send call.
 */
#include "display/session/PacedSend.h"

#include <algorithm>
#include <utility>

#include "core/log/LumaroGestureLog.h"

namespace {

// Frames this long or longer go in smaller chunks over Wi-Fi.
constexpr size_t kLargeFrameBytes = 98'304;
constexpr int kLargeFrameChunk = 12'288;
constexpr int kChunk = 16'384;
constexpr const char* kLatestFrameOnlyKey = "lm.latestFrameOnly";

}  // namespace

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is required:
// without it weak_from_this() is empty and the completions would do nothing.
std::shared_ptr<PacedSend> PacedSend::make(Neighbours neighbours) {
    return std::shared_ptr<PacedSend>(new PacedSend(std::move(neighbours)));
}

// The cast gives null when the connection has no gathered write. It reads neighbours_, which is
// declared before gatheredSend_ and so is initialised first; that member order must stay.
PacedSend::PacedSend(Neighbours neighbours)
    : neighbours_(std::move(neighbours)),
      gatheredSend_(dynamic_cast<platform::GatheredSend*>(neighbours_.connection.get())) {}

// The caller holds lock_. A frame being cut counts as one however many pieces remain: one frame in
// flight, three waiting and five pieces left give 5. Chunks already handed over are not counted.
int PacedSend::backlogDepthLocked() const {
    return framesInFlight_ + static_cast<int>(videoPending_.size()) + (sendingChunks_.empty() ? 0 : 1);
}

int PacedSend::backlogDepth() const {
    std::lock_guard lock(lock_);
    return backlogDepthLocked();
}

PacedSend::Counters PacedSend::counters() const {
    std::lock_guard lock(lock_);
    return {framesInFlight_, chunksInFlight_, videoPending_.size(), sendingChunks_.size(), activeChunkSize_};
}

void PacedSend::end() {
    std::vector<FramedMessage> droppedPending;
    std::vector<DisplayWire::Bytes> droppedChunks;
    std::lock_guard lock(lock_);
    ended_ = true;
    droppedPending.swap(videoPending_);
    droppedChunks.swap(sendingChunks_);
    // The dropped messages are freed after the lock is released (declared before the guard).
}

void PacedSend::recordPendingDepthLocked() { neighbours_.stats->notePendingDepth(videoPending_.size()); }

void PacedSend::send(FramedMessage framed, DisplayWire::Channel channel) {
    bool overflowed = false;
    // Asked before the lock: the session may look the link up on its socket, and no object of
    // the session calls the session while it holds its own lock.
    const bool wifi = channel == DisplayWire::Channel::video && neighbours_.linkKind() == platform::LinkKind::wifi;
    {
        std::lock_guard lock(lock_);
        if (ended_) return;
        if (channel != DisplayWire::Channel::video) {
            // Never between the chunks of a frame still being handed over: it goes first once
            // that frame is handed over.
            if (!sendingChunks_.empty()) {
                DisplayWire::Bytes joined = std::move(framed.head);
                joined.insert(joined.end(), framed.body.begin(), framed.body.end());
                heldForChunkBoundary_.push_back(std::move(joined));
            } else {
                sendLockedFrame(std::move(framed), channel);
            }
            return;
        }
        if (wifi) {
            // A new frame may start while up to two earlier chunks are unacknowledged, but not
            // while pieces of another frame still wait, since the pieces of both would queue
            // together.
            if (sendingChunks_.empty() && chunksInFlight_ < activeMaxChunksInFlight_) {
                startChunkedFrameLocked(std::move(framed));
                return;
            }
            if (videoPending_.size() < videoPendingMax) {
                videoPending_.push_back(std::move(framed));
                recordPendingDepthLocked();
                return;
            }
            // With the setting on, the full queue gives way to the newest frame; with it off, the
            // queue stays and the incoming frame is the one lost.
            if (neighbours_.settings->boolValue(kLatestFrameOnlyKey)) {
                videoPending_.clear();
                videoPending_.push_back(std::move(framed));
                recordPendingDepthLocked();
                neighbours_.stats->noteDropped(false);
                LumaroGestureLog::write(
                    "🖥 发送队列：触到硬顶 ⇒ 丢旧帧只留最新（lm.latestFrameOnly，v3.108.205）",
                    false);
            }
        } else {
            if (framesInFlight_ < maxFramesInFlight) {
                framesInFlight_ += 1;
                sendLockedFrame(std::move(framed), channel);
                return;
            }
            if (videoPending_.size() < videoPendingMax) {
                videoPending_.push_back(std::move(framed));
                recordPendingDepthLocked();
                return;
            }
        }
        overflowed = noteOverflowLocked();
    }
    if (overflowed && neighbours_.requestKeyFrame) neighbours_.requestKeyFrame();
}

bool PacedSend::noteOverflowLocked() {
    // Only a granted request moves the time mark: after a quiet second, overflows at 10.0, 10.4
    // and 11.0 s give true, false, true. Moving it on refusals too would let steady overflow put
    // off the next request without end.
    const double now = neighbours_.clock->uptime();
    const bool request = now - lastForcedKeyFrameAt_ >= forcedKeyFrameMinInterval;
    if (request) lastForcedKeyFrameAt_ = now;
    neighbours_.stats->noteDropped(request);
    return request;
}

// The caller holds lock_ and, for video, has already raised framesInFlight_; the completion lowers
// it again. Other channels are not counted, and their send errors are ignored.
void PacedSend::sendLockedFrame(FramedMessage framed, DisplayWire::Channel channel) {
    auto& connection = *neighbours_.connection;
    if (channel != DisplayWire::Channel::video) {
        platform::sendInTwoParts(connection, gatheredSend_, std::move(framed.head), std::move(framed.body),
                                 [](std::error_code) {});
        return;
    }
    neighbours_.stats->noteSent(static_cast<int64_t>(framed.size()));
    const double sentAt = neighbours_.clock->uptime();
    // A weak pointer, so a send still under way does not keep this object alive.
    std::weak_ptr<PacedSend> weak = weak_from_this();
    platform::sendInTwoParts(connection, gatheredSend_, std::move(framed.head), std::move(framed.body),
                             [weak, sentAt](std::error_code error) {
                                 if (auto self = weak.lock()) self->onWholeFrameSent(sentAt, error);
                             });
}

void PacedSend::onWholeFrameSent(double sentAt, std::error_code error) {
    neighbours_.stats->noteSendAcknowledged(sentAt);
    std::lock_guard lock(lock_);
    framesInFlight_ = std::max(0, framesInFlight_ - 1);
    if (ended_) return;
    if (error) {
        videoPending_.clear();
        return;
    }
    // With two allowed, one completion leaves one in flight and lets the oldest waiting frame go,
    // which brings the count back to two.
    if (framesInFlight_ <= 1 && !videoPending_.empty()) {
        auto next = std::move(videoPending_.front());
        videoPending_.erase(videoPending_.begin());
        recordPendingDepthLocked();
        framesInFlight_ += 1;
        sendLockedFrame(std::move(next), DisplayWire::Channel::video);
    }
}

// The caller holds lock_ with sendingChunks_ empty. A 40,000-byte frame becomes pieces of 16,384,
// 16,384 and 7,232 bytes; with nothing in flight all three go at once.
void PacedSend::startChunkedFrameLocked(FramedMessage framed) {
    neighbours_.stats->noteSent(static_cast<int64_t>(framed.size()));
    chunkFrameHandedOffAt_ = neighbours_.clock->uptime();
    activeChunkSize_ = framed.size() >= kLargeFrameBytes ? kLargeFrameChunk : kChunk;
    activeMaxChunksInFlight_ = 3;
    const auto chunk = static_cast<size_t>(activeChunkSize_);
    // Pieces of head and body in sequence, as if the two were one message.
    const auto byteAt = [&framed](size_t i) -> const uint8_t* {
        return i < framed.head.size() ? framed.head.data() + i : framed.body.data() + (i - framed.head.size());
    };
    for (size_t at = 0; at < framed.size(); at += chunk) {
        const size_t end = std::min(framed.size(), at + chunk);
        DisplayWire::Bytes piece;
        piece.reserve(end - at);
        // A piece that straddles the end of the head takes from both parts: with a 20-byte head,
        // the first 16,384-byte piece holds those 20 bytes and 16,364 of the body.
        const size_t headEnd = std::min(end, framed.head.size());
        if (at < headEnd) piece.insert(piece.end(), byteAt(at), byteAt(at) + (headEnd - at));
        const size_t bodyFrom = std::max(at, framed.head.size());
        if (bodyFrom < end) piece.insert(piece.end(), byteAt(bodyFrom), byteAt(bodyFrom) + (end - bodyFrom));
        sendingChunks_.push_back(std::move(piece));
    }
    drainChunksLocked();
}

void PacedSend::drainChunksLocked() {
    std::weak_ptr<PacedSend> weak = weak_from_this();
    auto& connection = *neighbours_.connection;
    while (chunksInFlight_ < activeMaxChunksInFlight_ && !sendingChunks_.empty()) {
        auto piece = std::move(sendingChunks_.front());
        sendingChunks_.erase(sendingChunks_.begin());
        chunksInFlight_ += 1;
        const bool last = sendingChunks_.empty();
        // Copied into each completion, because the next frame may overwrite the member while
        // chunks of this one are in flight.
        const double handedOffAt = chunkFrameHandedOffAt_;
        connection.send(std::move(piece), [weak, last, handedOffAt](std::error_code error) {
            if (auto self = weak.lock()) self->onChunkSent(last, handedOffAt, error);
        });
    }
    // The frame is handed over whole: what waited for its end goes now, before the next frame.
    if (sendingChunks_.empty() && !heldForChunkBoundary_.empty()) {
        auto held = std::move(heldForChunkBoundary_);
        heldForChunkBoundary_.clear();
        for (auto& message : held) connection.send(std::move(message), [](std::error_code) {});
    }
}

void PacedSend::onChunkSent(bool lastChunk, double handedOffAt, std::error_code error) {
    std::lock_guard lock(lock_);
    chunksInFlight_ = std::max(0, chunksInFlight_ - 1);
    if (ended_) return;
    if (error) {
        videoPending_.clear();
        sendingChunks_.clear();
        // Whatever waited for the frame's end need not wait for chunks that will never go.
        drainChunksLocked();
        return;
    }
    // A chunked frame is acknowledged once, on its last piece, timed from when its cutting began.
    if (lastChunk) neighbours_.stats->noteSendAcknowledged(handedOffAt);
    // Pieces of the current frame come first; a waiting frame starts once they are all handed
    // over, though some may still be in flight.
    if (!sendingChunks_.empty()) {
        drainChunksLocked();
    } else if (!videoPending_.empty()) {
        auto next = std::move(videoPending_.front());
        videoPending_.erase(videoPending_.begin());
        recordPendingDepthLocked();
        startChunkedFrameLocked(std::move(next));
    }
}
