#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Executor.h"
#include "platform/Geometry.h"
#include "platform/PixelBuffer.h"

namespace platform {

// One display that can be captured: its id (as `Displays` names it) and its bounds in global
// points.
struct CaptureDisplay {
    uint32_t id = 0;
    Rect bounds;
    bool operator==(const CaptureDisplay&) const = default;
};

// What one capture stream delivers: its output size and layout, the part of the display it
// reads (none: the whole display, in global points), the shortest time between two samples,
// and how many samples may be on their way to the handler at once.
struct ScreenStreamSettings {
    int64_t width = 2;
    int64_t height = 2;
    std::optional<Rect> sourceRect;
    double minimumFrameInterval = 1.0 / 60;
    int queueDepth = 6;
    PixelBuffer::Format pixelFormat = PixelBuffer::Format::yuv420FullRange;
    bool showsCursor = false;
    // The region is scaled to fit the output; with its aspect ratio kept it is centred between
    // black bars.
    bool preservesAspectRatio = true;
};

// One sample of a stream. `status` is the frame status when the sample carries one: 0 complete
// (new content, with an image), 1 idle (nothing changed, no image), other values for other
// states.
struct ScreenSample {
    bool valid = true;
    std::optional<int64_t> status;
    PixelBufferPtr image;
    double presentationTime = 0;
    // A window's content in points within the picture and the picture's pixels per point, where
    // the service reports them.
    std::optional<Rect> contentRect;
    double scaleFactor = 1;
};

class ScreenStream {
public:
    virtual ~ScreenStream() = default;
    // No sample is delivered once it returns. Idempotent.
    virtual void stop() = 0;
};

// The screen-capture service of the window system.
class ScreenCapture {
public:
    using SampleHandler = std::function<void(const ScreenSample&)>;
    struct Content {
        std::vector<CaptureDisplay> displays;
        std::string error;  // set when the content could not be listed
    };

    virtual ~ScreenCapture() = default;
    // The displays that can be captured now.
    virtual Content shareableContent() = 0;
    virtual uint32_t mainDisplayID() = 0;
    // The display's size in pixels, none when it is gone.
    virtual std::optional<std::pair<int64_t, int64_t>> displayPixelSize(uint32_t id) = 0;
    // A running stream whose samples arrive on `queue`; null with `error` set when it cannot
    // start.
    virtual std::shared_ptr<ScreenStream> startStream(const CaptureDisplay& display,
                                                      const ScreenStreamSettings& settings, QueuePtr queue,
                                                      SampleHandler handler, std::string* error) = 0;
};

}  // namespace platform
