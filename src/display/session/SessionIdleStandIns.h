#pragma once

#include <memory>

#include "display/service/VirtualDisplaySeam.h"
#include "display/session/FrameEncoding.h"
#include "display/session/ScreenCapturing.h"

// What a display session is built with when it is given no capture, encoder or virtual display:
// nothing is captured, no encoder can be configured (so the tablet hears the encoder's status
// text), no virtual display exists. X has no screen-recording permission to ask for. The idle
// stand-ins of its input neighbours are beside their interfaces in seams/.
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
