/*
 * Runs one video compression session at a time and hands its parameter sets and length-prefixed
 * frames to two handlers. configure() pairs each session with a fresh token, encode() feeds it,
 * and output returns through compressionOutput(), which stops at an invalidated token, to
 * handleOutput(). lock_ guards the session, the per-configuration flags and the byte counters, and
 * handlerLock_ guards the handlers; neither is held while a handler or the session's encode call
 * runs. A session being let go passes through scheduleInvalidation(), which silences the token at
 * once and leaves the teardown to a queue.
 */
#include "display/session/MacFrameEncoder.h"

#include <algorithm>
#include <cmath>

// Remembers only the latest executor, compared by address: calls with A, B and then A again make
// three queues.
platform::QueuePtr MacFrameEncoder::sharedInvalidationQueue(platform::Executor& executor) {
    static std::mutex mutex;
    static platform::QueuePtr queue;
    static platform::Executor* madeBy = nullptr;
    std::lock_guard lock(mutex);
    // One queue for the process's executor; a test's own executor gets its own.
    if (!queue || madeBy != &executor) {
        queue = executor.makeSerialQueue(invalidationQueueLabel, platform::Priority::utility);
        madeBy = &executor;
    }
    return queue;
}

std::shared_ptr<MacFrameEncoder> MacFrameEncoder::make(platform::VideoCompression& compression,
                                                       const platform::Clock& clock,
                                                       platform::QueuePtr invalidationQueue) {
    // The constructor is private, which rules out make_shared. Shared ownership is required,
    // because configure() takes weak_from_this().
    return std::shared_ptr<MacFrameEncoder>(new MacFrameEncoder(compression, clock, std::move(invalidationQueue)));
}

// The queued teardown captures the session, token and group but not the encoder, so it may run
// after this destructor has returned.
MacFrameEncoder::~MacFrameEncoder() {
    SessionPtr session;
    std::shared_ptr<CallbackToken> token;
    {
        std::lock_guard lock(lock_);
        session = std::move(session_);
        token = std::move(activeToken_);
    }
    if (session) {
        scheduleInvalidation(std::move(session), std::move(token));
    } else if (token) {
        token->invalidate();
    }
}

// handleOutput() calls a copy of the handler, so the previous one may still be running when this
// returns.
void MacFrameEncoder::setOnFormatDescription(FormatHandler handler) {
    std::lock_guard lock(handlerLock_);
    onFormatDescription_ = std::move(handler);
}

void MacFrameEncoder::setOnEncodedFrame(FrameHandler handler) {
    std::lock_guard lock(handlerLock_);
    onEncodedFrame_ = std::move(handler);
}

platform::CompressionSettings MacFrameEncoder::settingsFor(int32_t width, int32_t height, int32_t fps,
                                                           int32_t bitrateBps, DisplayWire::Codec codec) {
    platform::CompressionSettings s;
    s.width = width;
    s.height = height;
    s.codec = codec == DisplayWire::Codec::hevc ? platform::VideoCodec::hevc : platform::VideoCodec::h264;
    s.expectedFrameRate = fps;
    // The byte limit below is bits / 8 * 5 / 4: 8,000,000 bit/s averages 1,000,000 bytes a second
    // and may reach 1,250,000. The product is taken in 64 bits, since five times a large int32
    // rate would overflow.
    s.averageBitRate = bitrateBps;
    // At most 1.25 times the average byte rate in any one second.
    s.dataRateLimitBytes = static_cast<int64_t>(bitrateBps) * 5 / 32;
    s.dataRateLimitSeconds = 1.0;
    // A key frame at least every five seconds of frames: 60 fps gives 300. The clamp turns 0 fps
    // into an interval of 1 and keeps a huge rate within int32.
    const int64_t interval = static_cast<int64_t>(fps) * 5;
    s.maxKeyFrameInterval = static_cast<int32_t>(std::clamp<int64_t>(interval, 1, INT32_MAX));
    return s;
}

bool MacFrameEncoder::configure(int32_t width, int32_t height, int32_t fps, int32_t bitrateBps,
                                DisplayWire::Codec codec) {
    // The old session goes before the new one is created, so a failed configure leaves no session
    // and encode() returns invalidSession.
    invalidate();
    auto token = std::make_shared<CallbackToken>();
    token->encoder = weak_from_this();
    std::weak_ptr<CallbackToken> weakToken = token;
    // The backend holds the token only weakly: once the encoder lets go of a session and its
    // teardown has run, nothing keeps the token or the encoder alive.
    auto created = compression_.create(settingsFor(width, height, fps, bitrateBps, codec),
                                       [weakToken](const platform::CompressedSample& sample) {
                                           if (auto t = weakToken.lock()) compressionOutput(t, sample);
                                       });
    if (!created) {
        token->invalidate();
        return false;
    }
    SessionPtr session(std::move(created));
    SessionPtr replaced;
    std::shared_ptr<CallbackToken> replacedToken;
    {
        // Session, token, codec and flags change under one lock, so no reader sees the new session
        // with the old codec or format state.
        std::lock_guard lock(lock_);
        replaced = std::exchange(session_, session);
        replacedToken = std::exchange(activeToken_, token);
        width_ = width;
        height_ = height;
        currentCodec_ = codec;
        sentFormat_ = false;
        pendingKeyFrame_ = true;
    }
    // Another thread configured in between.
    if (replaced) scheduleInvalidation(std::move(replaced), std::move(replacedToken));
    return true;
}

int32_t MacFrameEncoder::encode(const PixelBufferPtr& frame, double presentationTime) {
    SessionPtr session;
    bool forceKey = false;
    std::shared_ptr<EncodeGroup> group;
    {
        std::lock_guard lock(lock_);
        if (!session_) return invalidSession;
        // The request is consumed here: several requests before one frame yield a single key
        // frame.
        forceKey = std::exchange(pendingKeyFrame_, false);
        session = session_;
        group = encodeGroup_;
        // Entered under the same lock that invalidate() takes to remove the session. Whoever
        // obtained the session is therefore already counted when its teardown starts to wait;
        // entering after the unlock would let the teardown slip in between.
        group->enter();
    }
    const int32_t status = frame ? session->encodeFrame(frame, presentationTime, forceKey) : invalidSession;
    group->leave();
    return status;
}

void MacFrameEncoder::requestKeyFrame() {
    std::lock_guard lock(lock_);
    pendingKeyFrame_ = true;
}

// Returns without waiting for the teardown. A second call finds neither session nor token and only
// resets the state again. The byte counters are kept for the next drain.
void MacFrameEncoder::invalidate() {
    SessionPtr session;
    std::shared_ptr<CallbackToken> token;
    {
        std::lock_guard lock(lock_);
        session = std::move(session_);
        token = std::move(activeToken_);
        session_.reset();
        activeToken_.reset();
        width_ = height_ = 0;
        sentFormat_ = false;
        pendingKeyFrame_ = true;
    }
    if (session) {
        scheduleInvalidation(std::move(session), std::move(token));
    } else if (token) {
        token->invalidate();
    }
}

void MacFrameEncoder::scheduleInvalidation(SessionPtr session, std::shared_ptr<CallbackToken> token) {
    // Silenced before queueing, because the session can go on producing output until the queue
    // reaches it.
    if (token) token->invalidate();
    auto group = encodeGroup_;
    invalidationQueue_->async([group, session = std::move(session), token = std::move(token)]() mutable {
        // The group belongs to the encoder, not to one session, so calls into a newer session are
        // waited for as well.
        group->wait();
        session->invalidate();
        // Released here rather than with the closure, so that the memory is free before the
        // allocator is asked to give it back.
        session.reset();
        token.reset();
        // The codec's frames have just been freed; what the allocator keeps of them goes back.
        platform::returnFreedMemory();
    });
}

MacFrameEncoder::FrameTypeBytes MacFrameEncoder::drainFrameTypeBytes() {
    std::lock_guard lock(lock_);
    // Read and zeroed under one lock, so each frame's bytes are reported by exactly one drain.
    FrameTypeBytes out{keyFrameBytes_, keyFrameCount_, deltaFrameBytes_};
    keyFrameBytes_ = keyFrameCount_ = deltaFrameBytes_ = 0;
    return out;
}

int64_t MacFrameEncoder::configuredWidth() const {
    std::lock_guard lock(lock_);
    return width_;
}

int64_t MacFrameEncoder::configuredHeight() const {
    std::lock_guard lock(lock_);
    return height_;
}

void MacFrameEncoder::compressionOutput(const std::shared_ptr<CallbackToken>& token,
                                        const platform::CompressedSample& sample) {
    if (sample.status != 0 || !token) return;
    std::shared_ptr<MacFrameEncoder> encoder;
    {
        // The guard ends before handleOutput(): a handler that calls invalidate() locks this mutex
        // again, and so does the encoder's destructor if the reference taken here turns out to be
        // the last.
        std::lock_guard guard(token->lock);
        if (token->invalidated) return;
        encoder = token->encoder.lock();
    }
    if (!encoder) return;
    encoder->handleOutput(sample);
}

// Parameter sets go out before the frame of the same sample, and a sample without data can still
// deliver them.
void MacFrameEncoder::handleOutput(const platform::CompressedSample& sample) {
    if (!sample.dataReady) return;
    bool sentFormat = false;
    DisplayWire::Codec codec = DisplayWire::Codec::h264;
    {
        std::lock_guard lock(lock_);
        sentFormat = sentFormat_;
        codec = currentCodec_;
    }
    // Parameter sets, once per configuration; a sample that lacks them leaves it to the next.
    if (!sentFormat && sample.parameterSets) {
        const auto& sets = *sample.parameterSets;
        std::optional<DisplayWire::Bytes> vps;
        DisplayWire::Bytes sps, pps;
        bool ok = false;
        if (codec == DisplayWire::Codec::hevc) {
            // HEVC sets are taken in the order VPS, SPS, PPS, H.264 ones as SPS, PPS; further sets
            // are ignored. With only two HEVC sets ok stays false and sentFormat_ is untouched, so
            // a later sample gets its chance.
            if (sets.size() >= 3) {
                vps = sets[0];
                sps = sets[1];
                pps = sets[2];
                ok = true;
            }
        } else if (sets.size() >= 2) {
            sps = sets[0];
            pps = sets[1];
            ok = true;
        }
        if (ok) {
            bool deliver = false;
            {
                std::lock_guard lock(lock_);
                // Checked again because the lock was released: of two samples that both read false
                // above, the first exchange returns false and delivers, the second returns true
                // and does not.
                deliver = !std::exchange(sentFormat_, true);
            }
            if (deliver) {
                FormatHandler handler;
                {
                    std::lock_guard lock(handlerLock_);
                    handler = onFormatDescription_;
                }
                if (handler) handler(codec, std::move(sps), std::move(pps), std::move(vps));
            }
        }
    }
    if (!sample.data || sample.data->empty()) return;
    DisplayWire::Bytes frame = sample.form == platform::NalForm::startCodes
                                   ? platform::startCodesToLengthPrefixed(*sample.data)
                                   : *sample.data;
    if (frame.empty()) return;
    // A sample without the notSync mark counts as a key frame.
    const bool delta = sample.notSync.value_or(false);
    {
        std::lock_guard lock(lock_);
        if (delta) {
            deltaFrameBytes_ += static_cast<int64_t>(frame.size());
        } else {
            keyFrameBytes_ += static_cast<int64_t>(frame.size());
            keyFrameCount_ += 1;
        }
    }
    FrameHandler handler;
    {
        std::lock_guard lock(handlerLock_);
        handler = onEncodedFrame_;
    }
    if (handler) handler(std::move(frame), encodedAtMs());
}

uint64_t MacFrameEncoder::encodedAtMs() const {
    // Seconds become whole milliseconds, cut off rather than rounded: 12.3456 gives 12345. Zero,
    // negative and NaN readings give 0, since converting a negative double to an unsigned type is
    // undefined.
    const double ms = clock_.absoluteTime() * 1000;
    return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}
