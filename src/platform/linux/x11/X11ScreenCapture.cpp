/*
 * Captures a rectangle of the X root window as a stream of samples, and lists the displays it can
 * be taken from. Starting a stream clips the region to the screen and hands a new connection to a
 * stream object, whose own thread reads pixels, converts them into a pooled buffer and posts the
 * sample to the caller's queue. That thread is driven by the server's damage reports, or by a
 * fixed interval and a picture hash where those cannot be set up. A shared count limits the
 * samples waiting in that queue.
 */
#include "platform/linux/x11/X11ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/linux/ffmpeg/PictureConverter.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace platform::x11 {

namespace {

// Without a damage report an idle sample goes out at this spacing, so the session's stall watch
// sees a live stream on a still screen.
constexpr double kIdleSampleInterval = 0.5;
// How long a change may take to be drawn whole: the first report of a change waits this long,
// so one redraw made of several requests is read once and not half done.
constexpr double kDamageSettle = 0.002;

// A 64-bit hash of a picture's bytes in four independent lanes: only for a server without the
// DAMAGE extension, where nothing else tells a still screen from a changing one.
uint64_t hashBytes(const uint8_t* data, size_t size) {
    constexpr uint64_t prime = 0x9E3779B97F4A7C15ull;
    // The size seeds one lane, and the other seeds differ so that equal words in different lanes
    // do not run alike. 70 bytes make two blocks of 32 and leave 6 for the byte loop below.
    uint64_t lane[4] = {size, 1, 2, 3};
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        uint64_t v[4];
        std::memcpy(v, data + i, 32);
        for (int k = 0; k < 4; ++k) lane[k] = (lane[k] ^ v[k]) * prime;
    }
    uint64_t h = lane[0] ^ (lane[1] >> 1) ^ (lane[2] >> 2) ^ (lane[3] >> 3);
    for (; i < size; ++i) h = (h ^ data[i]) * prime;
    return h ^ (h >> 31);
}

// One region of the root window, read again and again into the same image.
class RootGrabber {
public:
    // Sends nothing to the server yet; `setUp` must have returned true before `grab`. The
    // connection has to outlive this object, whose destructor still uses it.
    RootGrabber(XConnection& connection, int x, int y, int width, int height)
        : connection_(connection), x_(x), y_(y), width_(width), height_(height) {}
    ~RootGrabber() {
        Display* d = connection_.display();
        if (image_) {
            if (shm_) XShmDetach(d, &segment_);
            XDestroyImage(image_);
        }
        if (shm_) {
            shmdt(segment_.shmaddr);
            shmctl(segment_.shmid, IPC_RMID, nullptr);
        }
    }
    RootGrabber(const RootGrabber&) = delete;
    RootGrabber& operator=(const RootGrabber&) = delete;

    bool setUp(std::string* error) {
        Display* d = connection_.display();
        const int screen = DefaultScreen(d);
        if (connection_.hasExtension("MIT-SHM") && XShmQueryExtension(d)) {
            image_ = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr, &segment_,
                                     width_, height_);
            if (image_) {
                segment_.shmid =
                    shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height_, IPC_CREAT | 0600);
                if (segment_.shmid >= 0) {
                    segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
                    segment_.readOnly = False;
                    if (segment_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &segment_)) {
                        // Waits until the server has handled the attach, because attaching to a
                        // segment already marked for removal is not portable.
                        XSync(d, False);
                        // Marked for removal now, so it goes with the process whatever happens.
                        shmctl(segment_.shmid, IPC_RMID, nullptr);
                        shm_ = true;
                        return true;
                    }
                    if (segment_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment_.shmaddr);
                    shmctl(segment_.shmid, IPC_RMID, nullptr);
                }
                // Cleared first so that destroying the image cannot touch memory that is already
                // unmapped or was never mapped.
                image_->data = nullptr;
                XDestroyImage(image_);
                image_ = nullptr;
            }
        }
        shm_ = false;
        // Without shared memory each read makes its own image; check once that one can.
        XImage* probe = XGetImage(d, DefaultRootWindow(d), x_, y_, 1, 1, AllPlanes, ZPixmap);
        if (!probe) {
            if (error) *error = "the root window cannot be read";
            return false;
        }
        XDestroyImage(probe);
        return true;
    }

    // The region's pixels (BGRX, 4 bytes each) or null.
    XImage* grab() {
        // The grabber keeps ownership of the returned image, and the next call overwrites or
        // destroys it, so callers must be done with the pixels by then and must not free them.
        Display* d = connection_.display();
        if (shm_) {
            if (!XShmGetImage(d, DefaultRootWindow(d), image_, x_, y_, AllPlanes)) return nullptr;
            return image_;
        }
        if (image_) XDestroyImage(image_);
        // Assigned even when the read fails: a null here keeps the next call and the destructor
        // from destroying the old image twice.
        image_ = XGetImage(d, DefaultRootWindow(d), x_, y_, static_cast<unsigned>(width_),
                           static_cast<unsigned>(height_), AllPlanes, ZPixmap);
        return image_;
    }

private:
    XConnection& connection_;
    const int x_, y_, width_, height_;
    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{};
    bool shm_ = false;
};

// The server's damage reports for the root window: it says when something was drawn and where,
// so a screen that does not change is never read.
class DamageWatch {
public:
    explicit DamageWatch(XConnection& connection) : connection_(connection) {}
    ~DamageWatch() {
        Display* d = connection_.display();
        if (damage_) XDamageDestroy(d, damage_);
        if (region_) XFixesDestroyRegion(d, region_);
    }
    DamageWatch(const DamageWatch&) = delete;
    DamageWatch& operator=(const DamageWatch&) = delete;

    bool setUp() {
        Display* d = connection_.display();
        int fixesEvent = 0, fixesError = 0, damageError = 0;
        if (!XFixesQueryExtension(d, &fixesEvent, &fixesError) ||
            !XDamageQueryExtension(d, &eventBase_, &damageError)) {
            return false;
        }
        int major = 2, minor = 0;
        // XFixes wants the version exchange before its other requests, and it has regions only
        // from version 2 on.
        XFixesQueryVersion(d, &major, &minor);
        major = 1;
        minor = 1;
        if (!XDamageQueryVersion(d, &major, &minor)) return false;
        // One report each time the damage goes from empty to not empty; taking it empties it.
        damage_ = XDamageCreate(d, DefaultRootWindow(d), XDamageReportNonEmpty);
        region_ = XFixesCreateRegion(d, nullptr, 0);
        XSync(d, False);
        return damage_ != 0 && region_ != 0;
    }

    // The server assigns extension event numbers at run time, so the type is compared relative to
    // the base it gave in `setUp`.
    bool isReport(const XEvent& event) const { return event.type == eventBase_ + XDamageNotify; }

    // Takes all damage so far; true when some of it lies in the rectangle.
    bool takeMeets(int x, int y, int width, int height) {
        Display* d = connection_.display();
        // Moves the whole damage into `region_` and leaves it empty, which arms the next report. A
        // report that is not followed by this call would be the last one.
        XDamageSubtract(d, damage_, None, region_);
        int count = 0;
        XRectangle* rects = XFixesFetchRegion(d, region_, &count);
        bool meets = false;
        for (int i = 0; i < count && !meets; ++i) {
            const XRectangle& r = rects[i];
            // Strict comparisons make touching edges no overlap: damage starting at x = 150 does
            // not meet a region from 100 with width 50.
            meets = r.x < x + width && x < r.x + r.width && r.y < y + height && y < r.y + r.height;
        }
        if (rects) XFree(rects);
        return meets;
    }

private:
    XConnection& connection_;
    int eventBase_ = 0;
    Damage damage_ = 0;
    XserverRegion region_ = 0;
};

// One running capture. `begin` is called once and starts the thread; from then on the X
// connection, the grabber and the converter belong to that thread until `stop` has joined it.
class X11Stream final : public ScreenStream, public std::enable_shared_from_this<X11Stream> {
public:
    X11Stream(const Clock& clock, std::unique_ptr<XConnection> connection, ScreenStreamSettings settings,
              QueuePtr queue, ScreenCapture::SampleHandler handler)
        : clock_(clock),
          connection_(std::move(connection)),
          settings_(std::move(settings)),
          queue_(std::move(queue)),
          handler_(std::move(handler)),
          pool_(PixelBufferPool::make(settings_.width, settings_.height, settings_.pixelFormat,
                                      static_cast<size_t>(settings_.queueDepth) + 2)) {}
    ~X11Stream() override {
        stop();
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    bool begin(int x, int y, int width, int height, std::string* error) {
        grabber_ = std::make_unique<RootGrabber>(*connection_, x, y, width, height);
        if (!grabber_->setUp(error)) return false;
        x_ = x;
        y_ = y;
        width_ = width;
        height_ = height;
        computeFit();
        damage_ = std::make_unique<DamageWatch>(*connection_);
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // A null `damage_` selects the hash path, here and in `captureOne`, so the choice is final
        // before the thread starts. Without the eventfd `stop` could not interrupt the wait in
        // `runOnDamage`, hence the fallback in that case too.
        if (!damage_->setUp() || wakeFd_ < 0) damage_.reset();
        thread_ = std::thread([this] { damage_ ? runOnDamage() : run(); });
        return true;
    }

    void stop() override {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        // Samples still queued skip the handler from here on. The two wake-ups below serve the two
        // loops: the condition variable ends the wait in `run`, the eventfd the one in
        // `runOnDamage`.
        alive_->store(false);
        wake_.notify_all();
        if (wakeFd_ >= 0) {
            const uint64_t one = 1;
            (void)!::write(wakeFd_, &one, sizeof one);
        }
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
        // Released after the join, since the thread uses both without a lock, and while the
        // connection they refer to is still open.
        damage_.reset();
        grabber_.reset();
    }

private:
    bool stopRequested() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    // Captures only when the server reports damage in the region, at most once per interval;
    // between changes the thread sleeps on the connection and sends an idle sample now and then.
    void runOnDamage() {
        using Clock = std::chrono::steady_clock;
        const auto interval =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings_.minimumFrameInterval));
        const auto idleEvery =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kIdleSampleInterval));
        const auto settle = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kDamageSettle));
        Display* d = connection_->display();
        const int xFd = ConnectionNumber(d);
        bool dirty = true;  // the stream opens with a picture
        // Dated back by one interval, as `dirtySince` is by the settle time, so the first picture
        // is due at once.
        auto lastGrab = Clock::now() - interval;
        auto lastSample = Clock::now();
        auto dirtySince = Clock::now() - settle;
        while (!stopRequested()) {
            bool reported = false;
            // The queue is emptied before sleeping because events Xlib has already read no longer
            // make the socket readable, and the poll would sleep past them.
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                reported = reported || damage_->isReport(event);
            }
            // `takeMeets` stands before `!dirty` so that every report is answered, even with a
            // change already pending. `dirtySince` keeps the time of the first change, so steady
            // drawing cannot push the capture back again and again.
            if (reported && damage_->takeMeets(x_, y_, width_, height_) && !dirty) {
                dirty = true;
                dirtySince = Clock::now();
            }
            const auto now = Clock::now();
            // With a 20 ms interval and a last grab at 100, a change at 105 is due at max(120,
            // 107) = 120, and one at 130 at 132.
            const auto due = std::max(lastGrab + interval, dirtySince + settle);
            if (dirty && now >= due) {
                // A handler that is behind keeps the change pending for the next turn.
                if (inFlight_->load() < settings_.queueDepth) {
                    dirty = false;
                    captureOne();
                    lastSample = Clock::now();
                }
                // Set also when the handler was behind, so the retry comes one interval later
                // instead of in a busy loop.
                lastGrab = now;
                continue;
            }
            if (!dirty && now - lastSample >= idleEvery) {
                ScreenSample idle;
                idle.status = 1;
                idle.presentationTime = clock_.uptime();
                deliver(std::move(idle));
                lastSample = now;
                continue;
            }
            const auto until = dirty ? due : lastSample + idleEvery;
            const auto wait = std::clamp<long long>(
                std::chrono::duration_cast<std::chrono::microseconds>(until - now).count(), 0, 1'000'000);
            const timespec timeout{static_cast<time_t>(wait / 1'000'000), static_cast<long>(wait % 1'000'000) * 1000};
            // The eventfd is never read, as a stop is final. The result of the poll is not needed
            // either, because each turn checks everything anew.
            pollfd fds[2] = {{xFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            ::ppoll(fds, 2, &timeout, nullptr);
        }
    }

    // Used without damage reports: reads at every interval and leaves it to the hash in
    // `captureOne` to spot changes. `next` starts at the present, so the first read is immediate.
    void run() {
        using Clock = std::chrono::steady_clock;
        const auto interval =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings_.minimumFrameInterval));
        auto next = Clock::now();
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (wake_.wait_until(lock, next, [this] { return stopped_; })) return;
            }
            next += interval;
            const auto now = Clock::now();
            // With a 20 ms interval and a first read lasting 50, `next` would stand at 40; it is
            // moved to 50, and the missed slots are lost.
            if (next < now) next = now;  // a slow read does not make the stream burst
            captureOne();
        }
    }

    // Ends in at most one sample: invalid when the read or conversion fails, status 1 without a
    // picture when the hash is unchanged, status 0 with one, or none when the handler is behind.
    void captureOne() {
        ScreenSample sample;
        XImage* image = grabber_->grab();
        sample.presentationTime = clock_.uptime();
        if (!image || image->bits_per_pixel != 32 || !image->data) {
            sample.valid = false;
            deliver(std::move(sample));
            return;
        }
        uint64_t hash = 0;
        if (!damage_) {
            const auto size = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height_);
            hash = hashBytes(reinterpret_cast<const uint8_t*>(image->data), size);
            // `hasPrevious_` is needed because 0 is also a possible hash, so the starting value
            // proves nothing.
            if (hasPrevious_ && hash == previousHash_) {
                sample.status = 1;
                deliver(std::move(sample));
                return;
            }
        }
        // Leaves before the hash is stored, so this picture still counts as new at the next read.
        if (inFlight_->load() >= settings_.queueDepth) return;  // the handler is behind
        // The shared segment is read in place: one conversion straight into the pooled frame.
        auto buffer = pool_->take();
        // `source` only points into the grabber's image, so the conversion has to finish before
        // the next `grab`.
        ffmpeg::PicturePlanes source;
        source.data[0] = reinterpret_cast<const uint8_t*>(image->data);
        source.strides[0] = image->bytes_per_line;
        source.width = width_;
        source.height = height_;
        source.pixelFormat = AV_PIX_FMT_BGR0;
        source.fullRange = true;
        if (!convertFitted(source, *buffer)) {
            sample.valid = false;
            deliver(std::move(sample));
            return;
        }
        // Recorded only after a successful conversion; in the hash path a picture that failed is
        // tried again rather than reported as unchanged.
        hasPrevious_ = true;
        previousHash_ = hash;
        sample.status = 0;
        sample.image = std::move(buffer);
        deliver(std::move(sample));
    }

    // Where the region lands in the output: all of it, or centred at its own aspect ratio
    // (even offsets and sizes, so the chroma planes line up).
    void computeFit() {
        fitX_ = fitY_ = 0;
        fitW_ = static_cast<int>(settings_.width);
        fitH_ = static_cast<int>(settings_.height);
        if (!settings_.preservesAspectRatio) return;
        // The smaller ratio fits both sides: 1920x1200 into 1280x720 gives min(0.667, 0.6) = 0.6,
        // so 1152x720 with `fitX_` = 64 and `fitY_` = 0.
        const double scale =
            std::min(static_cast<double>(settings_.width) / width_, static_cast<double>(settings_.height) / height_);
        const auto even = [](double v) { return std::max(2, static_cast<int>(std::lround(v / 2)) * 2); };
        fitW_ = std::min(fitW_, even(width_ * scale));
        fitH_ = std::min(fitH_, even(height_ * scale));
        // The mask applies after the division: an output of 1280 and a fit of 854 give 426 / 2 =
        // 213, lowered to 212.
        fitX_ = (static_cast<int>(settings_.width) - fitW_) / 2 & ~1;
        fitY_ = (static_cast<int>(settings_.height) - fitH_) / 2 & ~1;
    }

    bool convertFitted(const ffmpeg::PicturePlanes& source, PixelBuffer& out) {
        if (fitW_ == out.width && fitH_ == out.height) return converter_.convert(source, out);
        const bool full = ffmpeg::PictureConverter::isFullRange(out.format);
        uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
        int strides[4] = {0, 0, 0, 0};
        if (out.format == PixelBuffer::Format::bgra) {
            std::fill(out.planes[0].begin(), out.planes[0].end(), 0);
            for (size_t i = 3; i < out.planes[0].size(); i += 4) out.planes[0][i] = 255;
            planes[0] = out.planes[0].data() + fitY_ * out.strides[0] + fitX_ * 4;
        } else {
            // Black is luma 0 in full range and 16 in limited range, with 128 as neutral chroma in
            // both.
            std::fill(out.planes[0].begin(), out.planes[0].end(), full ? 0 : 16);
            std::fill(out.planes[1].begin(), out.planes[1].end(), 128);
            planes[0] = out.planes[0].data() + fitY_ * out.strides[0] + fitX_;
            // The chroma plane has half the rows and interleaved pairs: half the columns times two
            // bytes brings the offset back to `fitX_`, which must be even to land on the start of
            // a pair.
            planes[1] = out.planes[1].data() + (fitY_ / 2) * out.strides[1] + fitX_;
            strides[1] = static_cast<int>(out.strides[1]);
        }
        strides[0] = static_cast<int>(out.strides[0]);
        return converter_.convert(source, planes, strides, fitW_, fitH_, ffmpeg::PictureConverter::avFormat(out.format),
                                  full);
    }

    // Drops the sample when `queueDepth` of them are already waiting or being handled. Only the
    // capture thread adds to the count, so the check and the increment need not be one step.
    void deliver(ScreenSample sample) {
        if (inFlight_->load() >= settings_.queueDepth) return;
        inFlight_->fetch_add(1);
        // The block holds shared copies of the flag and the count rather than `this`, so it may
        // run after the stream is gone. The count falls even if the handler is skipped.
        queue_->async([alive = alive_, inFlight = inFlight_, handler = handler_, sample = std::move(sample)] {
            if (alive->load()) handler(sample);
            inFlight->fetch_sub(1);
        });
    }

    const Clock& clock_;
    // Declared before `grabber_` and `damage_`, so it is destroyed after them; their destructors
    // still use the display.
    std::unique_ptr<XConnection> connection_;
    const ScreenStreamSettings settings_;
    const QueuePtr queue_;
    const ScreenCapture::SampleHandler handler_;
    std::shared_ptr<PixelBufferPool> pool_;
    std::unique_ptr<RootGrabber> grabber_;
    std::unique_ptr<DamageWatch> damage_;
    int wakeFd_ = -1;
    ffmpeg::PictureConverter converter_;
    int x_ = 0, y_ = 0;
    int width_ = 0;
    int height_ = 0;
    int fitX_ = 0, fitY_ = 0, fitW_ = 0, fitH_ = 0;
    bool hasPrevious_ = false;
    uint64_t previousHash_ = 0;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<int>> inFlight_ = std::make_shared<std::atomic<int>>(0);
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace

std::shared_ptr<X11ScreenCapture> X11ScreenCapture::open(const Clock& clock, const std::string& name,
                                                         std::string* reason) {
    auto displays = X11Displays::open(clock, name, reason);
    if (!displays) return nullptr;
    return std::shared_ptr<X11ScreenCapture>(new X11ScreenCapture(clock, name, std::move(displays)));
}

ScreenCapture::Content X11ScreenCapture::shareableContent() {
    Content content;
    for (const auto& d : displays_->activeDisplays()) content.displays.push_back({d.id, d.bounds});
    return content;
}

uint32_t X11ScreenCapture::mainDisplayID() {
    const auto main = displays_->mainDisplay();
    // 0 stands for no main display.
    return main ? main->id : 0;
}

std::optional<std::pair<int64_t, int64_t>> X11ScreenCapture::displayPixelSize(uint32_t id) {
    for (const auto& d : displays_->activeDisplays()) {
        if (d.id == id) return std::pair<int64_t, int64_t>{int64_t(d.bounds.width), int64_t(d.bounds.height)};
    }
    return std::nullopt;
}

std::shared_ptr<ScreenStream> X11ScreenCapture::startStream(const CaptureDisplay& display,
                                                            const ScreenStreamSettings& settings, QueuePtr queue,
                                                            SampleHandler handler, std::string* error) {
    std::string reason;
    // The stream's thread gets this connection to itself and does not share it with `displays_` or
    // with other streams.
    auto connection = XConnection::open(name_, &reason);
    if (!connection) {
        if (error) *error = reason;
        return nullptr;
    }
    // Global points are root pixels less the main display's origin.
    const auto [originX, originY] = displays_->mainRootOrigin();
    Rect region = display.bounds;
    if (settings.sourceRect) {
        // `sourceRect` is relative to the display: x = 100 on a display at 1920 is global 2020, to
        // which the origin is added below.
        region = {display.bounds.x + settings.sourceRect->x, display.bounds.y + settings.sourceRect->y,
                  settings.sourceRect->width, settings.sourceRect->height};
    }
    Display* d = connection->display();
    const int screenW = DisplayWidth(d, DefaultScreen(d));
    const int screenH = DisplayHeight(d, DefaultScreen(d));
    int x = static_cast<int>(region.x) + originX;
    int y = static_cast<int>(region.y) + originY;
    int w = static_cast<int>(region.width);
    int h = static_cast<int>(region.height);
    // Only what lies on the screen can be read.
    x = std::clamp(x, 0, std::max(0, screenW - 1));
    y = std::clamp(y, 0, std::max(0, screenH - 1));
    // Uses the clamped x: on a screen 1920 wide, x = 1800 with a width of 400 leaves 120.
    w = std::min(w, screenW - x);
    h = std::min(h, screenH - y);
    // `computeFit` divides by the region's width and height, so neither may reach it as 0.
    if (w < 1 || h < 1 || settings.width < 1 || settings.height < 1) {
        if (error) *error = "the region to capture is empty";
        return nullptr;
    }
    auto stream =
        std::make_shared<X11Stream>(clock_, std::move(connection), settings, std::move(queue), std::move(handler));
    if (!stream->begin(x, y, w, h, error)) return nullptr;
    return stream;
}

bool X11ScreenCapturePermission::isGranted() const {
    auto connection = XConnection::open(name_);
    if (!connection) return false;
    Display* d = connection->display();
    // Reading one pixel is the test itself; a server that cannot be reached counts as not granted
    // too.
    XImage* pixel = XGetImage(d, DefaultRootWindow(d), 0, 0, 1, 1, AllPlanes, ZPixmap);
    if (!pixel) return false;
    XDestroyImage(pixel);
    return true;
}

}  // namespace platform::x11
