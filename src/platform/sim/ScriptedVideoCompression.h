#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/VideoCompression.h"

namespace platform {

// A compression backend that tests script: creations fail on request; each frame is noted and,
// unless the test holds output back, answered at once with the sample `produce` makes; held
// output (or any sample) is delivered later with `deliver`, as a slow backend would.
class ScriptedVideoCompression final : public VideoCompression {
public:
    struct Submitted {
        int64_t width = 0;
        int64_t height = 0;
        double presentationTime = 0;
        bool forceKeyFrame = false;
    };
    struct State {
        CompressionSettings settings;
        Output output;
        std::vector<Submitted> frames;
        bool invalidated = false;
        // Runs inside `encodeFrame` before the answer, on the caller's thread.
        std::function<void()> duringEncode;
        // Sends `sample` through the session's callback, whether or not it was invalidated
        // (the encoder must drop output of a session it replaced).
        void deliver(const CompressedSample& sample) const {
            if (output) output(sample);
        }
    };

    // Settings that fail to create; anything, while `failAll` is set.
    std::function<bool(const CompressionSettings&)> fails;
    bool holdOutput = false;
    int32_t encodeStatus = 0;
    // The answer to one frame; the default is a one-unit length-prefixed frame, a key frame
    // when forced, with SPS and PPS (and a VPS for HEVC).
    std::function<CompressedSample(const State&, const Submitted&)> produce = defaultSample;

    std::unique_ptr<CompressionSession> create(const CompressionSettings& settings, Output output) override {
        std::lock_guard lock(mutex_);
        if (fails && fails(settings)) return nullptr;
        auto state = std::make_shared<State>();
        state->settings = settings;
        state->output = std::move(output);
        sessions_.push_back(state);
        return std::make_unique<Session>(*this, state);
    }

    std::vector<std::shared_ptr<State>> sessions() const {
        std::lock_guard lock(mutex_);
        return sessions_;
    }
    std::shared_ptr<State> last() const {
        std::lock_guard lock(mutex_);
        return sessions_.empty() ? nullptr : sessions_.back();
    }

    static CompressedSample defaultSample(const State& state, const Submitted& frame) {
        CompressedSample s;
        s.data = std::vector<uint8_t>{0, 0, 0, 3, 0x65, 0x88, static_cast<uint8_t>(frame.forceKeyFrame)};
        s.form = NalForm::lengthPrefixed;
        s.notSync = !frame.forceKeyFrame;
        if (state.settings.codec == VideoCodec::hevc) {
            s.parameterSets = std::vector<std::vector<uint8_t>>{{0x40, 0x01}, {0x42, 0x01}, {0x44, 0x01}};
        } else {
            s.parameterSets = std::vector<std::vector<uint8_t>>{{0x67, 0x4d}, {0x68, 0xee}};
        }
        return s;
    }

private:
    class Session final : public CompressionSession {
    public:
        Session(ScriptedVideoCompression& owner, std::shared_ptr<State> state)
            : owner_(owner), state_(std::move(state)) {}
        int32_t encodeFrame(const PixelBufferPtr& frame, double pts, bool forceKeyFrame) override {
            Submitted submitted{frame->width, frame->height, pts, forceKeyFrame};
            std::function<void()> during;
            {
                std::lock_guard lock(owner_.mutex_);
                state_->frames.push_back(submitted);
                during = state_->duringEncode;
            }
            if (during) during();
            if (owner_.encodeStatus != 0) return owner_.encodeStatus;
            if (!owner_.holdOutput) state_->deliver(owner_.produce(*state_, submitted));
            return 0;
        }
        void invalidate() override {
            std::lock_guard lock(owner_.mutex_);
            state_->invalidated = true;
        }

    private:
        ScriptedVideoCompression& owner_;
        std::shared_ptr<State> state_;
    };

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<State>> sessions_;
};

}  // namespace platform
