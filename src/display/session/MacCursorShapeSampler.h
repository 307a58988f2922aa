#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/CursorImages.h"
#include "platform/Executor.h"

// Samples the system cursor ten times a second on the main queue and reports each change of
// image: the plain arrow by its id alone, any other image with an id of its own and, the first
// time that id is used, its PNG. After 200 distinct images the ids start again from 1.
class MacCursorShapeSampler final : public std::enable_shared_from_this<MacCursorShapeSampler> {
public:
    using ShapeHandler = std::function<void(uint8_t id, uint16_t width, uint16_t height, uint16_t hotX, uint16_t hotY,
                                            std::optional<std::vector<uint8_t>> png)>;
    using PngEncoder = std::function<std::optional<std::vector<uint8_t>>(const platform::CursorImage&)>;

    static constexpr uint8_t arrowID = 0;
    static constexpr size_t maxIDs = 200;
    static constexpr double interval = 0.1;

    static std::shared_ptr<MacCursorShapeSampler> make(platform::Queue& main,
                                                       std::shared_ptr<platform::CursorImageSource> source,
                                                       PngEncoder encodePng);

    ~MacCursorShapeSampler();

    void setOnShape(ShapeHandler handler);
    // From any thread. The sampling starts on the main queue; a stop ends it at once, also a
    // start still on its way there, and so does the sampler's end.
    void start();
    void stop();
    // One sample (on the main queue).
    void tick();

    // FNV-1a, 64 bits, over the bytes; 0 for none.
    static uint64_t fingerprint(const std::vector<uint8_t>& bytes);
    // 0 for anything not above 0 or not finite; else at most 65,535, toward zero.
    static uint16_t clampToUInt16(double value);

private:
    MacCursorShapeSampler(platform::Queue& main, std::shared_ptr<platform::CursorImageSource> source,
                          PngEncoder encodePng)
        : main_(main), source_(std::move(source)), encodePng_(std::move(encodePng)) {}

    platform::Queue& main_;
    const std::shared_ptr<platform::CursorImageSource> source_;
    const PngEncoder encodePng_;
    // The timer and which start may set it: a start counts only while no stop or start came
    // after it.
    std::mutex timerLock_;
    std::optional<platform::CancelToken> timer_;
    uint64_t generation_ = 0;
    // Touched on the main queue only.
    ShapeHandler onShape_;
    std::optional<uint64_t> lastFingerprint_;
    std::map<uint64_t, uint8_t> ids_;
    uint8_t nextID_ = 1;
    std::set<uint64_t> decoratedArrowHashes_;
};
