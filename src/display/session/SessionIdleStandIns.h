#pragma once

#include <atomic>
#include <memory>

#include "display/service/VirtualDisplaySeam.h"
#include "display/session/FrameEncoding.h"
#include "display/session/ScreenCapturing.h"
#include "display/session/SessionNeighbours.h"

// What a display session uses while a neighbour's own work has not landed: nothing is applied,
// nothing is captured, no encoder can be configured (so the tablet hears the encoder's status
// text), no virtual display exists. X has no screen-recording permission to ask for.
class IdleInputApplier final : public MacDisplayInputApplierSeam {};

class IdleTouchDrag final : public MacTouchDragSeam {
public:
    void begin(float, float) override {}
    void hold(float, float) override {}
    void touchDown(float, float) override {}
    void touchUp(float, float) override {}
    void touchLock(float, float) override {}
    void doubleClick(float, float) override {}
    void tripleClick(float, float) override {}
    void nudgePointer(float, float) override {}
    void move(float, float, std::optional<double>, std::optional<double>, std::optional<double>) override {}
    void end() override {}
    void cancel() override {}
};

class IdleMediaRouter final : public MacMediaRouterSeam {
public:
    void scroll(float, float) override {}
    void volume(int) override {}
    void seek(int) override {}
};

// Remembers whether a stream calls its picture full screen; nothing else.
class IdleVideoFullScreen final : public MacVideoFullScreenModeSeam {
public:
    void setActive(bool active) override { active_ = active; }
    bool isActive() const override { return active_; }

private:
    std::atomic<bool> active_{false};
};

class NoFrameEncoder final : public FrameEncoding {
public:
    void setOnFormatDescription(FormatHandler) override {}
    void setOnEncodedFrame(FrameHandler) override {}
    bool configure(int32_t, int32_t, int32_t, int32_t, DisplayWire::Codec) override { return false; }
    int32_t encode(const PixelBufferPtr&, double) override { return invalidSession; }
    void requestKeyFrame() override {}
    void invalidate() override {}
    FrameTypeBytes drainFrameTypeBytes() override { return {}; }
    int64_t configuredWidth() const override { return 0; }
    int64_t configuredHeight() const override { return 0; }
};

template <class Base>
class NoCaptureBase : public Base {
public:
    void setOnFrame(CaptureSource::FrameHandler) override {}
    void setOnError(CaptureSource::ErrorHandler) override {}
    void stop() override {}
    CaptureSource::FrameStatus drainFrameStatus() override { return {}; }
    double lastCallbackTime() const override { return 0; }
    double lastContentTime() const override { return 0; }
};

class NoScreenCapturer final : public NoCaptureBase<ScreenCapturing> {
public:
    void start(int64_t, int64_t, int64_t, std::optional<platform::Rect>) override {}
};

class NoVirtualScreenCapturer final : public NoCaptureBase<VirtualScreenCapturing> {
public:
    void start(int64_t, int64_t, int64_t, std::optional<uint32_t>) override {}
};

class AlwaysPermitted final : public ScreenCapturePermission {
public:
    bool hasPermission() const override { return true; }
    bool request() override { return true; }
};

class NoVirtualDisplay final : public VirtualDisplaySeam {
public:
    uint32_t displayID() const override { return 0; }
    uint32_t serialNumberForLog() const override { return 0; }
    bool applyDisplaySize(DisplaySize) override { return false; }
    bool ensureExists() override { return false; }
    int64_t targetPixelWidth() const override { return 0; }
    int64_t targetPixelHeight() const override { return 0; }
    std::optional<StreamPlan::PixelSize> currentModePixels() const override { return std::nullopt; }
    AdaptTargetResult adaptTargetAsync(int64_t, int64_t, ReadyHandler) override {
        return AdaptTargetResult::alreadyMatched();
    }
    void cancelPendingTransitions() override {}
};
