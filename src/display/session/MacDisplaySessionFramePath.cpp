// The frame path: the capture gate, the one-slot encode buffer and its worker, the encoder's
// output handed to the paced send (`PacedSend`), and the keep-alive frame of a static screen.
#include <cstdio>

#include "display/session/MacDisplaySession.h"
#include "display/session/PixelBufferCopy.h"
#include "input/pointer/policies/WindowSizeSyncPolicy.h"

// A null frame ends here before the clock is read. A frame that `frameWatch_` refuses is counted
// in `stats_` and goes no further, although the black-screen probe has already seen it.
void MacDisplaySession::submitCapturedFrame(const PixelBufferPtr& frame, double presentationTime) {
    if (!frame) return;
    const double now = env_.clock->uptime();
    // The black-screen probe looks at every frame first.
    noteNearBlackPixels(frame, now);
    // The depth of the paced send's backlog is part of this decision, so a refused frame costs no
    // encoding.
    if (!frameWatch_.admitCaptured(frame, pacedSend_->backlogDepth(), now)) {
        stats_.noteSkippedAtSource();
        return;
    }
    enqueueForEncoding(frame, presentationTime);
}

// Only a `put` that answers true queues a worker. A worker loops until the slot is empty, so a
// frame that merely replaced another needs none of its own.
void MacDisplaySession::enqueueForEncoding(const PixelBufferPtr& frame, double presentationTime) {
    // A frame still waiting is replaced, never encoded.
    if (!encodeSlot_.put(frame, presentationTime)) return;
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    encodeQueue_->async([weak] {
        if (auto self = weak.lock()) self->runEncodeWorker();
    });
}

// Runs on the encode queue and drains the slot. Each frame's real size is compared with the
// encoder's before it is encoded, because a source may deliver another size than the one
// configured.
void MacDisplaySession::runEncodeWorker() {
    for (;;) {
        auto next = encodeSlot_.take();
        if (!next) return;
        const auto [buffer, time] = std::move(*next);
        const int64_t w = buffer->width, h = buffer->height;
        if (WindowSizeSyncPolicy::needsEncoderReconfigure(w, h, encoder_->configuredWidth(),
                                                          encoder_->configuredHeight())) {
            // Without a target 60 fps is assumed. The bitrate is worked out from the frame's own
            // width and height, not the target's, so it fits what is really encoded.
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
    pacedSend_->send({DisplayWire::frame(channel, payload), {}}, channel);
}

void MacDisplaySession::sendVideo(DisplayWire::Bytes avcc, uint64_t encodedAtMs) {
    // The same bytes as `frame(video, videoPayload(avcc, encodedAtMs))`, the units not copied.
    PacedSend::FramedMessage framed;
    // Built with empty units, so its length prefix does not count them yet; the loop below
    // overwrites that prefix.
    framed.head = DisplayWire::frame(DisplayWire::Channel::video,
                                     DisplayWire::videoPayload({}, static_cast<int64_t>(encodedAtMs)));
    // The size must be read before `avcc` is moved away. The four bytes are written high byte
    // first: 1000 bytes of units give 1008, stored as 00 00 03 F0.
    const auto length = static_cast<uint32_t>(8 + avcc.size());
    for (int i = 0; i < 4; ++i) framed.head[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
    framed.body = std::move(avcc);
    pacedSend_->send(std::move(framed), DisplayWire::Channel::video);
}

// Called on each tick of the stall watch. The frame is noted as sent only after the size, backlog
// and copy steps have passed, so a skipped one does not count.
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
    if (pacedSend_->backlogDepth() > 4) return;
    // The encoding happens later on another queue, so it works on a copy rather than on the kept
    // frame.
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
    // The old picture gets a fresh media time; the uptime in `now` serves only to decide whether a
    // frame is due.
    const double presentationTime = env_.clock->mediaTime();
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    // This bypasses the encode slot, so a keep-alive never replaces a real frame waiting there. It
    // shares the worker's queue.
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
    const auto send = pacedSend_->counters();
    c.framesInFlight = send.framesInFlight;
    c.chunksInFlight = send.chunksInFlight;
    c.videoPending = send.videoPending;
    c.sendingChunks = send.sendingChunks;
    c.activeChunkSize = send.activeChunkSize;
    // The assignment through the base reference replaces only the inherited `Counts` part of `c`.
    static_cast<StreamStatistics::Counts&>(c) = stats_.counts();
    c.keepalivesSent = frameWatch_.keepalivesSent();
    return c;
}
