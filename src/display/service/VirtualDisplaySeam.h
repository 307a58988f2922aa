#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "display/service/DisplayServiceSeams.h"
#include "display/service/StreamPixelSize.h"

// What a display session uses of its slot's virtual display: the display service's view of it
// and what stream setup needs besides. The slot's virtual display fills it; the service hands
// it to the session factory as its own narrower view.
class VirtualDisplaySeam : public MacVirtualDisplaySeam {
public:
    // The panel is not going to change (`pending` false, with the panel's aspect when known),
    // or a change has begun and `onReady` follows once it has landed.
    struct AdaptTargetResult {
        bool pending = false;
        std::optional<double> aspect;
        static AdaptTargetResult alreadyMatched(std::optional<double> aspect = std::nullopt) { return {false, aspect}; }
        static AdaptTargetResult pendingTransition() { return {true, std::nullopt}; }
    };
    // The panel's new width and height in pixels, and a value the session does not use.
    using ReadyHandler = std::function<void(int64_t width, int64_t height, double)>;

    ~VirtualDisplaySeam() override = default;

    virtual bool ensureExists() = 0;
    virtual int64_t targetPixelWidth() const = 0;
    virtual int64_t targetPixelHeight() const = 0;
    // The pixel size of the display's current mode, when it has one.
    virtual std::optional<StreamPlan::PixelSize> currentModePixels() const = 0;
    virtual AdaptTargetResult adaptTargetAsync(int64_t pixelWidth, int64_t pixelHeight, ReadyHandler onReady) = 0;
    virtual void cancelPendingTransitions() = 0;
    // A stream of this display begins, and later ends; a display nobody streams can go.
    virtual void streamBegan() {}
    virtual void streamEnded() {}
};
