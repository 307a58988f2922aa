/*
 * Polls the cursor image on the main queue and hands each change to the shape handler. A start
 * crosses from the calling thread to the main queue, where it arms the timer, rebuilds the table
 * of arrow look-alikes and begins the ids afresh; ticks then compare a hash of the pixels with the
 * last one. The timer and its generation are shared between threads under a lock, while the other
 * changing state is touched on the main queue without one.
 */
#include "display/session/MacCursorShapeSampler.h"

#include <cmath>

std::shared_ptr<MacCursorShapeSampler> MacCursorShapeSampler::make(platform::Queue& main,
                                                                   std::shared_ptr<platform::CursorImageSource> source,
                                                                   PngEncoder encodePng) {
    // The constructor is private, so `std::make_shared` could not reach it.
    return std::shared_ptr<MacCursorShapeSampler>(
        new MacCursorShapeSampler(main, std::move(source), std::move(encodePng)));
}

uint64_t MacCursorShapeSampler::fingerprint(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return 0;
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

uint16_t MacCursorShapeSampler::clampToUInt16(double value) {
    // Both bounds are checked before the cast, since converting a double outside the range of
    // `uint16_t` is undefined. 12.9 gives 12 and 70000 gives 65535.
    if (!std::isfinite(value) || !(value > 0)) return 0;
    if (value >= 65535) return 65535;
    return static_cast<uint16_t>(value);
}

void MacCursorShapeSampler::setOnShape(ShapeHandler handler) {
    std::weak_ptr<MacCursorShapeSampler> weak = weak_from_this();
    main_.async([weak, handler = std::move(handler)]() mutable {
        if (auto self = weak.lock()) self->onShape_ = std::move(handler);
    });
}

MacCursorShapeSampler::~MacCursorShapeSampler() {
    // A timer left on would go on waking the main queue for a sampler that is gone.
    if (timer_) timer_->cancel();
}

void MacCursorShapeSampler::start() {
    uint64_t generation = 0;
    {
        std::lock_guard lock(timerLock_);
        if (timer_) timer_->cancel();
        timer_.reset();
        generation = ++generation_;
    }
    std::weak_ptr<MacCursorShapeSampler> weak = weak_from_this();
    main_.async([weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->timerLock_);
            // After two quick starts the first task holds generation 1 while the field is 2, so it
            // leaves without arming a second timer.
            if (self->generation_ != generation) return;
            // A strong pointer here would let the timer keep its own sampler alive, and the
            // destructor that cancels it would never run.
            self->timer_ = self->main_.repeating(interval, [weak] {
                if (auto sampler = weak.lock()) sampler->tick();
            });
        }
        // The system cursors drawn with the arrow's geometry are not the plain arrow.
        self->decoratedArrowHashes_.clear();
        for (auto which : {platform::SystemCursor::operationNotAllowed, platform::SystemCursor::contextualMenu,
                           platform::SystemCursor::disappearingItem, platform::SystemCursor::dragCopy}) {
            if (const auto image = self->source_->systemCursor(which)) {
                self->decoratedArrowHashes_.insert(fingerprint(image->argb));
            }
        }
        // With no last fingerprint the tick below reports even an unchanged cursor, and with the
        // ids cleared its PNG is encoded again.
        self->lastFingerprint_.reset();
        self->ids_.clear();
        self->nextID_ = 1;
        self->tick();
    });
}

void MacCursorShapeSampler::stop() {
    std::lock_guard lock(timerLock_);
    ++generation_;
    if (timer_) timer_->cancel();
    timer_.reset();
}

void MacCursorShapeSampler::tick() {
    // 1
    const auto image = source_->currentCursor();
    if (!image || image->pixelWidth <= 0 || image->pixelHeight <= 0) return;
    const uint64_t print = fingerprint(image->argb);
    // 2
    if (lastFingerprint_ == print) return;
    lastFingerprint_ = print;
    // 3: the plain arrow, which the tablet draws itself.
    const auto near = [](double a, double b) { return std::abs(a - b) <= 0.5; };
    if (near(image->pointSize.width, 28) && near(image->pointSize.height, 40) && near(image->hotSpot.x, 5) &&
        near(image->hotSpot.y, 5) && !decoratedArrowHashes_.contains(print)) {
        if (onShape_) onShape_(arrowID, 0, 0, 0, 0, std::nullopt);
        return;
    }
    // 4
    const double scale = image->pointSize.width > 0 ? image->pixelWidth / image->pointSize.width : 1;
    // The hot spot comes in points but is reported in pixels: 64 pixels over 32 points is a scale
    // of 2, so 5 becomes 10.
    const uint16_t hotX = clampToUInt16(scale * image->hotSpot.x);
    const uint16_t hotY = clampToUInt16(scale * image->hotSpot.y);
    // 5
    uint8_t id;
    bool isNew = false;
    if (const auto it = ids_.find(print); it != ids_.end()) {
        id = it->second;
    } else {
        // The 201st distinct image empties the table and takes id 1 again, so its new PNG replaces
        // what that id meant before. Id 0 stays reserved for the arrow.
        if (ids_.size() >= maxIDs || nextID_ == 0) {
            ids_.clear();
            nextID_ = 1;
        }
        id = nextID_;
        ids_[print] = id;
        nextID_ = static_cast<uint8_t>(nextID_ + 1);
        isNew = true;
    }
    // 6
    std::optional<std::vector<uint8_t>> png;
    if (isNew && encodePng_) png = encodePng_(*image);
    // 7
    if (onShape_) {
        onShape_(id, clampToUInt16(image->pixelWidth), clampToUInt16(image->pixelHeight), hotX, hotY, std::move(png));
    }
}
