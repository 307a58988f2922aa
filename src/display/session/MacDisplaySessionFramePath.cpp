// The frame path: the capture gate, the one-slot encode buffer and its worker, the paced send
// of the encoder's output with back-pressure, and the keep-alive frame of a static screen.
#include <cstdio>

#include "display/session/MacDisplaySession.h"
#include "display/session/PixelBufferCopy.h"
#include "input/pointer/policies/WindowSizeSyncPolicy.h"

namespace {

// Frames this long or longer go in smaller chunks over Wi-Fi.
constexpr size_t kLargeFrameBytes = 98'304;
constexpr int kLargeFrameChunk = 12'288;
constexpr int kChunk = 16'384;
constexpr const char* kLatestFrameOnlyKey = "lm.latestFrameOnly";

}  // namespace

int MacDisplaySession::backlogDepthLocked() const {
    return framesInFlight_ + static_cast<int>(videoPending_.size()) + (sendingChunks_.empty() ? 0 : 1);
}

void MacDisplaySession::submitCapturedFrame(const PixelBufferPtr& frame, double presentationTime) {
    if (!frame) return;
    const double now = env_.clock->uptime();
    // The black-screen probe looks at every frame first.
    noteNearBlackPixels(frame, now);
    int depth = 0;
    {
        std::lock_guard lock(sendLock_);
        depth = backlogDepthLocked();
    }
    if (!frameWatch_.admitCaptured(frame, depth, now)) {
        stats_.noteSkippedAtSource();
        return;
    }
    enqueueForEncoding(frame, presentationTime);
}

void MacDisplaySession::enqueueForEncoding(const PixelBufferPtr& frame, double presentationTime) {
    bool wasScheduled = false;
    {
        std::lock_guard lock(encodeSlotLock_);
        encodeSlotBuffer_ = frame;  // a frame still waiting is replaced, never encoded
        encodeSlotTime_ = presentationTime;
        wasScheduled = std::exchange(encodeWorkerScheduled_, true);
    }
    if (wasScheduled) return;
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    encodeQueue_->async([weak] {
        if (auto self = weak.lock()) self->runEncodeWorker();
    });
}

void MacDisplaySession::runEncodeWorker() {
    for (;;) {
        PixelBufferPtr buffer;
        double time = 0;
        {
            std::lock_guard lock(encodeSlotLock_);
            if (!encodeSlotBuffer_) {
                encodeWorkerScheduled_ = false;
                return;
            }
            buffer = std::move(encodeSlotBuffer_);
            encodeSlotBuffer_.reset();
            time = encodeSlotTime_;
        }
        const int64_t w = buffer->width, h = buffer->height;
        if (WindowSizeSyncPolicy::needsEncoderReconfigure(w, h, encoder_->configuredWidth(),
                                                          encoder_->configuredHeight())) {
            const int fps = lastTarget_ ? lastTarget_->fps : 60;
            const std::string label = transportLabel();
            const DisplayQuality quality = currentQuality();
            const int32_t cap = quality.bitrateCapBps(label);
            const double bpp = quality.bitsPerPixel(label, *env_.settings);
            const int32_t bitrate = StreamPlan::bitrate({w, h}, fps, bpp, cap);
            const auto codec = peerSupportsHEVC() ? DisplayWire::Codec::hevc : DisplayWire::Codec::h264;
            if (encoder_->configure(static_cast<int32_t>(w), static_cast<int32_t>(h), fps, bitrate, codec)) {
                encoder_->requestKeyFrame();
                log("🖥 编码器自愈：采集帧真实尺寸 " + std::to_string(w) + "×" + std::to_string(h) +
                    " 与编码器不一致 ⇒ 已即时对齐并补关键帧");
            }
        }
        encoder_->encode(buffer, time);
    }
}

void MacDisplaySession::send(const DisplayWire::Bytes& payload, DisplayWire::Channel channel) {
    sendFramed({DisplayWire::frame(channel, payload), {}}, channel);
}

void MacDisplaySession::sendVideo(DisplayWire::Bytes avcc, uint64_t encodedAtMs) {
    // The same bytes as `frame(video, videoPayload(avcc, encodedAtMs))`, the units not copied.
    FramedMessage framed;
    framed.head = DisplayWire::frame(DisplayWire::Channel::video,
                                     DisplayWire::videoPayload({}, static_cast<int64_t>(encodedAtMs)));
    const auto length = static_cast<uint32_t>(8 + avcc.size());
    for (int i = 0; i < 4; ++i) framed.head[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
    framed.body = std::move(avcc);
    sendFramed(std::move(framed), DisplayWire::Channel::video);
}

void MacDisplaySession::sendFramed(FramedMessage framed, DisplayWire::Channel channel) {
    bool overflowed = false;
    {
        std::unique_lock lock(sendLock_);
        if (terminated_) return;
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
        if (linkKind() == platform::LinkKind::wifi) {
            if (sendingChunks_.empty() && chunksInFlight_ < activeMaxChunksInFlight_) {
                startChunkedFrameLocked(std::move(framed));
                return;
            }
            if (videoPending_.size() < videoPendingMax_) {
                videoPending_.push_back(std::move(framed));
                recordPendingDepth();
                return;
            }
            if (env_.settings->boolValue(kLatestFrameOnlyKey)) {
                videoPending_.clear();
                videoPending_.push_back(std::move(framed));
                recordPendingDepth();
                stats_.noteDropped(false);
                log("🖥 发送队列：触到硬顶 ⇒ 丢旧帧只留最新（lm.latestFrameOnly，v3.108.205）");
            }
            overflowed = noteOverflow();
        } else {
            if (framesInFlight_ < maxFramesInFlight_) {
                framesInFlight_ += 1;
                sendLockedFrame(std::move(framed), channel);
                return;
            }
            if (videoPending_.size() < videoPendingMax_) {
                videoPending_.push_back(std::move(framed));
                recordPendingDepth();
                return;
            }
            lock.unlock();
            overflowed = noteOverflow();
        }
    }
    if (overflowed) encoder_->requestKeyFrame();
}

bool MacDisplaySession::noteOverflow() {
    const double now = env_.clock->uptime();
    bool request = false;
    {
        std::lock_guard lock(statsLock_);
        request = now - lastForcedKeyFrameAt_ >= forcedKeyFrameMinInterval_;
        if (request) lastForcedKeyFrameAt_ = now;
    }
    stats_.noteDropped(request);
    return request;
}

void MacDisplaySession::sendLockedFrame(FramedMessage framed, DisplayWire::Channel channel) {
    if (channel != DisplayWire::Channel::video) {
        platform::sendInTwoParts(*connection_, gatheredSend_, std::move(framed.head), std::move(framed.body),
                                 [](std::error_code) {});
        return;
    }
    stats_.noteSent(static_cast<int64_t>(framed.size()));
    const double sentAt = env_.clock->uptime();
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    platform::sendInTwoParts(*connection_, gatheredSend_, std::move(framed.head), std::move(framed.body),
                             [weak, channel, sentAt](std::error_code error) {
                                 if (auto self = weak.lock()) self->onWholeFrameSent(channel, sentAt, error);
                             });
}

void MacDisplaySession::onWholeFrameSent(DisplayWire::Channel, double sentAt, std::error_code error) {
    stats_.noteSendAcknowledged(sentAt);
    std::lock_guard lock(sendLock_);
    framesInFlight_ = std::max(0, framesInFlight_ - 1);
    if (terminated_) return;
    if (error) {
        videoPending_.clear();
        return;
    }
    if (framesInFlight_ <= 1 && !videoPending_.empty()) {
        auto next = std::move(videoPending_.front());
        videoPending_.erase(videoPending_.begin());
        recordPendingDepth();
        framesInFlight_ += 1;
        sendLockedFrame(std::move(next), DisplayWire::Channel::video);
    }
}

void MacDisplaySession::startChunkedFrameLocked(FramedMessage framed) {
    stats_.noteSent(static_cast<int64_t>(framed.size()));
    chunkFrameHandedOffAt_ = env_.clock->uptime();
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
        const size_t headEnd = std::min(end, framed.head.size());
        if (at < headEnd) piece.insert(piece.end(), byteAt(at), byteAt(at) + (headEnd - at));
        const size_t bodyFrom = std::max(at, framed.head.size());
        if (bodyFrom < end) piece.insert(piece.end(), byteAt(bodyFrom), byteAt(bodyFrom) + (end - bodyFrom));
        sendingChunks_.push_back(std::move(piece));
    }
    drainChunksLocked();
}

void MacDisplaySession::drainChunksLocked() {
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    while (chunksInFlight_ < activeMaxChunksInFlight_ && !sendingChunks_.empty()) {
        auto piece = std::move(sendingChunks_.front());
        sendingChunks_.erase(sendingChunks_.begin());
        chunksInFlight_ += 1;
        const bool last = sendingChunks_.empty();
        const double handedOffAt = chunkFrameHandedOffAt_;
        connection_->send(std::move(piece), [weak, last, handedOffAt](std::error_code error) {
            if (auto self = weak.lock()) self->onChunkSent(last, handedOffAt, error);
        });
    }
    // The frame is handed over whole: what waited for its end goes now, before the next frame.
    if (sendingChunks_.empty() && !heldForChunkBoundary_.empty()) {
        auto held = std::move(heldForChunkBoundary_);
        heldForChunkBoundary_.clear();
        for (auto& message : held) connection_->send(std::move(message), [](std::error_code) {});
    }
}

void MacDisplaySession::onChunkSent(bool lastChunk, double handedOffAt, std::error_code error) {
    std::lock_guard lock(sendLock_);
    chunksInFlight_ = std::max(0, chunksInFlight_ - 1);
    if (terminated_) return;
    if (error) {
        videoPending_.clear();
        sendingChunks_.clear();
        // Whatever waited for the frame's end need not wait for chunks that will never go.
        drainChunksLocked();
        return;
    }
    if (lastChunk) stats_.noteSendAcknowledged(handedOffAt);
    if (!sendingChunks_.empty()) {
        drainChunksLocked();
    } else if (!videoPending_.empty()) {
        auto next = std::move(videoPending_.front());
        videoPending_.erase(videoPending_.begin());
        recordPendingDepth();
        startChunkedFrameLocked(std::move(next));
    }
}

void MacDisplaySession::maybeSendKeepaliveFrame(double now) {
    const auto due = frameWatch_.keepaliveDue(now);
    if (!due) return;
    const PixelBufferPtr& kept = due->frame;
    const double previous = due->lastAdmittedAt;
    // A frame of another size than the encoder's is never sent again: it belongs to a stream
    // that is gone. The encoder's size, not the target's, so a captured window's own size
    // still gets its keep-alive.
    if (!lastTarget_ || kept->width != encoder_->configuredWidth() || kept->height != encoder_->configuredHeight()) {
        frameWatch_.forgetKept(kept);
        return;
    }
    {
        std::lock_guard lock(sendLock_);
        if (backlogDepthLocked() > 4) return;
    }
    auto copy = copyPixelBuffer(*kept);
    if (!copy) return;
    const auto [count, logNow] = frameWatch_.noteKeepaliveSent(now);
    if (logNow) {
        char gap[32];
        std::snprintf(gap, sizeof gap, "%.1f", now - previous);
        log("🖥 显示器：静止保活帧已发 " + std::to_string(count) + " 次（距上一帧 " + gap + "s" +
            " ≥ 0.8s 且无新内容 ⇒ 复用最近一帧真画面再编码一次；" +
            "目的是让 iPad 端 10s 判死窗口永不触发，治「不动时黑一下」）");
    }
    const double presentationTime = env_.clock->mediaTime();
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    encodeQueue_->async([weak, copy, presentationTime] {
        auto self = weak.lock();
        if (!self) return;
        const int32_t status = self->encoder_->encode(copy, presentationTime);
        if (status != 0) {
            self->log("🖥 显示器：静止保活帧被编码器拒收（OSStatus=" + std::to_string(status) + "）" +
                      "⇒ 保活不生效，iPad 端仍可能在 10s 后判死拆线；请把这一行回报");
        }
    });
}

MacDisplaySession::FramePathCounters MacDisplaySession::framePathCounters() const {
    FramePathCounters c;
    {
        std::lock_guard lock(sendLock_);
        c.framesInFlight = framesInFlight_;
        c.chunksInFlight = chunksInFlight_;
        c.videoPending = videoPending_.size();
        c.sendingChunks = sendingChunks_.size();
        c.activeChunkSize = activeChunkSize_;
    }
    static_cast<StreamStatistics::Counts&>(c) = stats_.counts();
    c.keepalivesSent = frameWatch_.keepalivesSent();
    return c;
}
