#include "core/protocol/MessageAccumulator.h"

#include <algorithm>

#include "core/log/LumaroGestureLog.h"
#include "core/protocol/MessageCodec.h"
#include "core/protocol/WireEncoding.h"

MessageAccumulator::MessageAccumulator() : MessageAccumulator(kMaxFrameLength) {}

MessageAccumulator::MessageAccumulator(uint64_t maxFrameLength, Decoder decoder)
    : maxFrameLength_(std::min(maxFrameLength, kMaxFrameLength)),
      decode_(decoder ? std::move(decoder) : Decoder(&MessageCodec::decode)) {}

std::vector<LumaroMessage> MessageAccumulator::ingest(std::span<const uint8_t> data) {
    std::vector<LumaroMessage> out;
    OversizeHandler notify;
    bool refusedNow = false;
    uint64_t refusedLength = 0;
    {
        std::lock_guard guard(lock_);
        if (refused_) return out;
        storage_.insert(storage_.end(), data.begin(), data.end());
        for (;;) {
            const size_t available = storage_.size() - start_;
            if (available < 4) break;
            const uint8_t* head = storage_.data() + start_;
            const uint64_t n = wire::readUInt32(wire::Payload(head, 4), 0);
            if (n > maxFrameLength_) {
                refused_ = true;
                refusedNow = true;
                refusedLength = n;
                notify = onOversize_;
                Bytes().swap(storage_);
                start_ = 0;
                break;
            }
            const uint64_t total = n + 4;
            if (available < total) break;
            auto decoded = decode_(std::span<const uint8_t>(head, static_cast<size_t>(total)));
            start_ += static_cast<size_t>(total);
            // A frame that does not decode is dropped without a word: a peer that sends
            // nothing else must not be able to fill the log.
            if (decoded) out.push_back(std::move(decoded).value());
        }
        // Keep the unread tail at the front once the consumed part dominates, so a stream of
        // small pieces costs amortised constant time per byte.
        if (start_ == storage_.size()) {
            storage_.clear();
            start_ = 0;
        } else if (start_ > 0 && start_ >= storage_.size() / 2) {
            storage_.erase(storage_.begin(), storage_.begin() + static_cast<ptrdiff_t>(start_));
            start_ = 0;
        }
    }
    if (refusedNow) {
        // One a second across every link: each of a crowd of strangers can send one.
        LumaroGestureLog::writeThrottled(
            "link.refusedFrameLength",
            "[链路] 对端声明的帧长度 " + std::to_string(refusedLength) + " 超过上限，停止读取这条链路");
        if (notify) notify(refusedLength);
    }
    return out;
}

void MessageAccumulator::setMaxFrameLength(uint64_t length) { maxFrameLength_ = std::min(length, kMaxFrameLength); }

uint64_t MessageAccumulator::maxFrameLength() const { return maxFrameLength_; }

void MessageAccumulator::setOversizeHandler(OversizeHandler handler) {
    std::lock_guard guard(lock_);
    onOversize_ = std::move(handler);
}

bool MessageAccumulator::hasRefusedFrame() const { return refused_; }

size_t MessageAccumulator::bufferedBytes() const {
    std::lock_guard guard(lock_);
    return storage_.size() - start_;
}
