/*
 * Plays the part of the system's screen-capture service from state that a test sets. Listings and
 * stream starts first use up queued one-time failures, then answer from the current state. Each
 * successful start creates a record, shared by the stream handed to the caller and the list the
 * test reads; the test emits samples through the record, and they reach the caller's handler on
 * the queue it passed in. The service's mutex guards the scripted state, each record's own mutex
 * guards its stopped flag, and the test's hooks run with neither held.
 */
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ScreenCapture.h"

namespace platform {

// A screen-capture service that tests script: its displays (or a listing error), the main
// display and each display's pixel size, failures of the next stream starts, and the samples
// each started stream emits on its queue.
class SimScreenCapture final : public ScreenCapture {
public:
    struct StreamRecord;
    // The caller's end of a stream. Destroying it does not stop the record, so a stream dropped
    // without `stop` still counts as running.
    class Stream final : public ScreenStream {
    public:
        explicit Stream(std::shared_ptr<StreamRecord> record) : record_(std::move(record)) {}
        void stop() override;

    private:
        std::shared_ptr<StreamRecord> record_;
    };
    // The test's end of a stream. The fields above the mutex are filled in by `startStream` before
    // the record is shared; the mutex is there for `stopped`.
    struct StreamRecord {
        CaptureDisplay display;
        ScreenStreamSettings settings;
        QueuePtr queue;
        SampleHandler handler;
        std::mutex mutex;
        bool stopped = false;
        bool isStopped() {
            std::lock_guard lock(mutex);
            return stopped;
        }
        // Hands a sample to the stream's queue, as the window system would; nothing once
        // stopped.
        void emit(ScreenSample sample) {
            auto handler_ = handler;
            // The stop check happens when the task runs, not when it is queued, so samples still
            // waiting at the time of a stop are dropped. The task holds a plain pointer to this
            // record, so the record must outlive the queue's pending work; `streams_` keeps it as
            // long as the service exists.
            queue->async([this, sample = std::move(sample), handler_] {
                if (!isStopped()) handler_(sample);
            });
        }
        // The default status is 0; pass nullopt for a sample that carries no status at all.
        void emitFrame(PixelBufferPtr image, double time, std::optional<int64_t> status = 0) {
            ScreenSample s;
            s.status = status;
            s.image = std::move(image);
            s.presentationTime = time;
            emit(std::move(s));
        }
    };

    Content shareableContent() override {
        std::function<void(int)> hook;
        int number = 0;
        {
            std::lock_guard lock(mutex_);
            number = ++enumerations_;
            hook = onListing;
        }
        // Runs unlocked, so the hook can call `setDisplays` or `failNextListings`, and this same
        // listing already answers with the change.
        if (hook) hook(number);
        std::lock_guard lock(mutex_);
        // Queued errors go first, one per listing. With two queued, listings 1 and 2 fail and
        // listing 3 returns `content_`, including any lasting error from `setListingError`.
        if (!listingFailures_.empty()) {
            Content failed;
            failed.error = listingFailures_.front();
            listingFailures_.pop_front();
            return failed;
        }
        return content_;
    }
    uint32_t mainDisplayID() override {
        std::lock_guard lock(mutex_);
        return mainID_;
    }
    std::optional<std::pair<int64_t, int64_t>> displayPixelSize(uint32_t id) override {
        std::lock_guard lock(mutex_);
        const auto it = pixels_.find(id);
        if (it == pixels_.end()) return std::nullopt;
        return it->second;
    }
    std::shared_ptr<ScreenStream> startStream(const CaptureDisplay& display, const ScreenStreamSettings& settings,
                                              QueuePtr queue, SampleHandler handler, std::string* error) override {
        std::function<void()> during;
        std::optional<std::string> failure;
        {
            std::lock_guard lock(mutex_);
            ++startAttempts_;
            during = duringStart;
            if (!startFailures_.empty()) {
                // Taken before the hook runs, so a failure that `duringStart` queues applies to
                // the next start, not to this one.
                failure = startFailures_.front();
                startFailures_.pop_front();
            }
        }
        if (during) during();
        if (failure) {
            // A caller may pass null for `error` and learn of the failure from the null stream
            // alone.
            if (error) *error = *failure;
            return nullptr;
        }
        auto record = std::make_shared<StreamRecord>();
        record->display = display;
        record->settings = settings;
        record->queue = std::move(queue);
        record->handler = std::move(handler);
        std::lock_guard lock(mutex_);
        // Records are never removed from this list, so stopped streams stay visible in `streams`.
        streams_.push_back(record);
        return std::make_shared<Stream>(record);
    }

    // --- test controls ---
    void setDisplays(std::vector<CaptureDisplay> displays, uint32_t mainID) {
        std::lock_guard lock(mutex_);
        // Replaces the whole content, which also clears an error left by `setListingError`.
        content_ = {std::move(displays), {}};
        mainID_ = mainID;
        pixels_.clear();
        // Pixel sizes start out equal to the bounds: a 1440 by 900 display reads as 1440 by 900
        // pixels. For a denser display, call `setPixelSize` after this, since this call clears
        // earlier sizes.
        for (const auto& d : content_.displays) pixels_[d.id] = {int64_t(d.bounds.width), int64_t(d.bounds.height)};
    }
    void setListingError(std::string error) {
        std::lock_guard lock(mutex_);
        // Lasts for every listing until `setDisplays` replaces the content, unlike the errors of
        // `failNextListings`.
        content_.error = std::move(error);
    }
    void setMainDisplay(uint32_t id) {
        std::lock_guard lock(mutex_);
        mainID_ = id;
    }
    void setPixelSize(uint32_t id, int64_t width, int64_t height) {
        std::lock_guard lock(mutex_);
        pixels_[id] = {width, height};
    }
    // The next listings fail with these errors, one each.
    void failNextListings(std::vector<std::string> errors) {
        std::lock_guard lock(mutex_);
        for (auto& e : errors) listingFailures_.push_back(std::move(e));
    }
    // Runs at each listing, with its number from 1, before it answers.
    std::function<void(int)> onListing;
    void failNextStarts(std::vector<std::string> errors) {
        std::lock_guard lock(mutex_);
        for (auto& e : errors) startFailures_.push_back(std::move(e));
    }
    // Runs inside `startStream`, before it answers.
    std::function<void()> duringStart;

    std::vector<std::shared_ptr<StreamRecord>> streams() const {
        std::lock_guard lock(mutex_);
        return streams_;
    }
    std::vector<std::shared_ptr<StreamRecord>> runningStreams() const {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<StreamRecord>> out;
        for (const auto& s : streams_) {
            // Takes a record's mutex while holding the service's. `stop` takes only the record's,
            // so the two never wait on each other.
            if (!s->isStopped()) out.push_back(s);
        }
        return out;
    }
    int enumerations() const {
        std::lock_guard lock(mutex_);
        return enumerations_;
    }
    int startAttempts() const {
        std::lock_guard lock(mutex_);
        return startAttempts_;
    }

private:
    mutable std::mutex mutex_;
    Content content_;
    uint32_t mainID_ = 0;
    std::map<uint32_t, std::pair<int64_t, int64_t>> pixels_;
    std::deque<std::string> startFailures_;
    std::deque<std::string> listingFailures_;
    std::vector<std::shared_ptr<StreamRecord>> streams_;
    int enumerations_ = 0;
    int startAttempts_ = 0;
};

inline void SimScreenCapture::Stream::stop() {
    std::lock_guard lock(record_->mutex);
    record_->stopped = true;
}

}  // namespace platform
