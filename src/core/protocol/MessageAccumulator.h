#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "core/protocol/ByteBuffer.h"
#include "core/protocol/LumaroError.h"
#include "core/protocol/LumaroMessage.h"

// Turns the bytes received on one link into complete decoded messages, in arrival order.
// Frames that do not decode are dropped and the frames after them still decode. Safe to feed
// from several threads: each `ingest` holds the lock from the append to its return. The cap
// and the refusal are read and set without that lock: the owner changes the cap from the main
// queue, which must not wait while a large frame decodes on the link's thread.
//
// The length field is trusted to find the next frame, so a peer could announce 4 GiB and make
// us buffer all of it. A frame announced longer than the cap is refused instead: the
// accumulator stops (it can no longer find frame boundaries), drops what it holds, ignores
// every later byte and tells its owner once, who closes the link.
class MessageAccumulator {
public:
    // Far above the largest real frame (a full string list is under 15 MiB).
    static constexpr uint64_t kMaxFrameLength = 16 * 1024 * 1024;

    // Called once, outside the lock, with the announced length N of the refused frame.
    using OversizeHandler = std::function<void(uint64_t announcedLength)>;
    // Turns one whole frame (length field included) into its message.
    using Decoder = std::function<LumaroResult<LumaroMessage>(std::span<const uint8_t> frame)>;

    MessageAccumulator();
    explicit MessageAccumulator(uint64_t maxFrameLength, Decoder decoder = {});
    MessageAccumulator(const MessageAccumulator&) = delete;
    MessageAccumulator& operator=(const MessageAccumulator&) = delete;

    // Appends `data` and returns the messages of every frame that became complete and decodes.
    std::vector<LumaroMessage> ingest(std::span<const uint8_t> data);

    // A lower cap for a stage of the link (an unproven peer, say); never above
    // kMaxFrameLength. Applies to the frame being received too.
    void setMaxFrameLength(uint64_t length);
    uint64_t maxFrameLength() const;
    void setOversizeHandler(OversizeHandler handler);

    // True once a frame was refused; nothing is decoded after that.
    bool hasRefusedFrame() const;
    size_t bufferedBytes() const;

private:
    mutable std::mutex lock_;
    Bytes storage_;
    size_t start_ = 0;  // where the unread bytes begin in storage_
    std::atomic<uint64_t> maxFrameLength_{kMaxFrameLength};
    std::atomic<bool> refused_{false};
    OversizeHandler onOversize_;
    Decoder decode_;
};
