#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "display/session/FrameEncoding.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/VideoCompression.h"

// The session's video encoder around one compression session at a time. Replacing or dropping
// a compression session never blocks the caller: it is torn down on the shared invalidation
// queue once the encode calls in progress have left, and whatever it still produces is
// recognised by its invalidated token and dropped.
class MacFrameEncoder final : public FrameEncoding, public std::enable_shared_from_this<MacFrameEncoder> {
public:
    static constexpr const char* invalidationQueueLabel = "com.lumaro.display.encoder.invalidate";
    // The one teardown queue of the process, made on first use.
    static platform::QueuePtr sharedInvalidationQueue(platform::Executor& executor);

    static std::shared_ptr<MacFrameEncoder> make(platform::VideoCompression& compression, const platform::Clock& clock,
                                                 platform::QueuePtr invalidationQueue);
    ~MacFrameEncoder() override;

    void setOnFormatDescription(FormatHandler handler) override;
    void setOnEncodedFrame(FrameHandler handler) override;
    bool configure(int32_t width, int32_t height, int32_t fps, int32_t bitrateBps, DisplayWire::Codec codec) override;
    int32_t encode(const PixelBufferPtr& frame, double presentationTime) override;
    void requestKeyFrame() override;
    void invalidate() override;
    FrameTypeBytes drainFrameTypeBytes() override;
    int64_t configuredWidth() const override;
    int64_t configuredHeight() const override;

    // The settings a configuration asks the backend for.
    static platform::CompressionSettings settingsFor(int32_t width, int32_t height, int32_t fps, int32_t bitrateBps,
                                                     DisplayWire::Codec codec);

private:
    // One per compression session: the backend's output reaches the encoder only through it,
    // and not once it is invalidated.
    struct CallbackToken {
        std::mutex lock;
        std::weak_ptr<MacFrameEncoder> encoder;
        bool invalidated = false;
        void invalidate() {
            std::lock_guard guard(lock);
            invalidated = true;
            encoder.reset();
        }
    };
    // Counts the encode calls inside a compression session; teardown waits until none is.
    struct EncodeGroup {
        std::mutex lock;
        std::condition_variable left;
        int inside = 0;
        void enter() {
            std::lock_guard guard(lock);
            ++inside;
        }
        void leave() {
            {
                std::lock_guard guard(lock);
                --inside;
            }
            left.notify_all();
        }
        void wait() {
            std::unique_lock guard(lock);
            left.wait(guard, [this] { return inside == 0; });
        }
    };
    using SessionPtr = std::shared_ptr<platform::CompressionSession>;

    MacFrameEncoder(platform::VideoCompression& compression, const platform::Clock& clock,
                    platform::QueuePtr invalidationQueue)
        : compression_(compression), clock_(clock), invalidationQueue_(std::move(invalidationQueue)) {}
    void scheduleInvalidation(SessionPtr session, std::shared_ptr<CallbackToken> token);
    static void compressionOutput(const std::shared_ptr<CallbackToken>& token,
                                  const platform::CompressedSample& sample);
    void handleOutput(const platform::CompressedSample& sample);
    uint64_t encodedAtMs() const;

    platform::VideoCompression& compression_;
    const platform::Clock& clock_;
    const platform::QueuePtr invalidationQueue_;

    FormatHandler onFormatDescription_;  // under handlerLock_
    FrameHandler onEncodedFrame_;
    mutable std::mutex handlerLock_;

    mutable std::mutex lock_;
    SessionPtr session_;
    std::shared_ptr<CallbackToken> activeToken_;
    std::shared_ptr<EncodeGroup> encodeGroup_ = std::make_shared<EncodeGroup>();
    bool sentFormat_ = false;
    bool pendingKeyFrame_ = true;
    int32_t width_ = 0;
    int32_t height_ = 0;
    DisplayWire::Codec currentCodec_ = DisplayWire::Codec::h264;
    int64_t keyFrameBytes_ = 0;
    int64_t keyFrameCount_ = 0;
    int64_t deltaFrameBytes_ = 0;
};
