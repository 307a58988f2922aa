/*
 * Replaces a display session's surroundings with objects that write what they are asked to do into
 * one SessionCallLog. Tests steer them through public fields, queued results and one-shot hooks,
 * and fire the stored handlers themselves, since no fake here produces frames or readiness on its
 * own. Most arguments pass through callText, so its formatting decides the strings tests compare.
 * The log is held by reference and must outlive the fakes. HeldCall adds a way to stop a thread at
 * a chosen point.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "display/service/VirtualDisplaySeam.h"
#include "display/session/DisplayInputContext.h"
#include "display/session/FrameEncoding.h"
#include "display/session/ScreenCapturing.h"
#include "seams/HubServices.h"
#include "seams/InputSeams.h"
#include "seams/SessionNeighbours.h"

// Recording and scripted stand-ins for a display session's neighbours. Every call is noted
// with the input applier's context at the moment of the call, so a test sees which display and
// rectangle an operation ran in.
struct SessionCall {
    // Arguments are separated by single spaces; a missing optional is usually written as "-",
    // which keeps the later positions in place.
    std::string text;  // "name arg arg ..."
    uint32_t displayID = 0;
    platform::Rect inputRect;
};

class SessionCallLog {
public:
    // The context is read here, during the call, and stored by value. A later switch to another
    // display leaves earlier entries as they were.
    void note(std::string text) {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::move(text), DisplayInputContext::displayID(), DisplayInputContext::inputRect()});
    }
    std::vector<SessionCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Gives the texts without display and rectangle, for tests that care only about the order of
    // calls.
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& c : calls_) out.push_back(c.text);
        return out;
    }
    // Counts by prefix, so arguments can be left out: "mirror start" matches "mirror start 1280
    // 720 60 -", and "mirror" also takes in restarts and stops. An empty prefix matches every
    // entry.
    size_t count(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        // rfind with position 0 can match only at the very start, so it works as a starts-with
        // test and does not search the rest of the text.
        for (const auto& c : calls_) n += c.text.rfind(prefix, 0) == 0;
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<SessionCall> calls_;
};

// Numbers as the tests write them: shortest round-trip form.
template <class... Args>
std::string callText(const std::string& name, const Args&... args) {
    // Uses the stream's default format. Booleans come out as 1 or 0, and floating-point numbers
    // have at most six significant digits: 0.25 stays "0.25", while 0.1234567 becomes "0.123457".
    std::ostringstream out;
    out << name;
    ((out << ' ' << args), ...);
    return out.str();
}

// Formats a present value just as callText does, so both kinds of number look alike within one
// entry.
inline std::string optText(const std::optional<double>& v) {
    if (!v) return "-";
    std::ostringstream out;
    out << *v;
    return out.str();
}

// Plays a virtual display whose size, mode and existence are whatever the test has put in the
// fields. Requests are recorded but do not alter those fields, so a test must set a new mode
// itself before it reports readiness.
class RecordingVirtualDisplay final : public VirtualDisplaySeam {
public:
    explicit RecordingVirtualDisplay(SessionCallLog& log) : log_(log) {}

    uint32_t displayID() const override { return id; }
    uint32_t serialNumberForLog() const override { return 0x4C4D0001; }
    bool applyDisplaySize(DisplaySize size) override {
        log_.note("applyDisplaySize " + std::string(size.rawValue()));
        return false;
    }
    // Nothing is created here: the display exists exactly when the test has given it an id other
    // than 0.
    bool ensureExists() override { return id != 0; }
    int64_t targetPixelWidth() const override { return targetW; }
    int64_t targetPixelHeight() const override { return targetH; }
    std::optional<StreamPlan::PixelSize> currentModePixels() const override { return modePixels; }
    // Never calls onReady. The handler is kept for every request, whatever the result, and the
    // test calls it when the transition should count as finished.
    AdaptTargetResult adaptTargetAsync(int64_t w, int64_t h, ReadyHandler onReady) override {
        log_.note(callText("adaptTarget", w, h));
        std::lock_guard lock(mutex_);
        readyHandlers.push_back(onReady);
        // Queued results are used up in order, one per request; after the last one the answer is
        // alreadyMatched with the current aspect. With two queued, the third request gets that
        // default. The lambda copies the front element before pop_front destroys it.
        return nextResults.empty() ? AdaptTargetResult::alreadyMatched(aspect) : [&] {
            auto r = nextResults.front();
            nextResults.pop_front();
            return r;
        }();
    }
    void cancelPendingTransitions() override { log_.note("cancelPendingTransitions"); }
    void streamBegan() override { ++streamsBegun; }
    void streamEnded() override { ++streamsEnded; }

    uint32_t id = 0;
    std::atomic<int> streamsBegun{0};
    std::atomic<int> streamsEnded{0};
    int64_t targetW = 0;
    int64_t targetH = 0;
    std::optional<StreamPlan::PixelSize> modePixels;
    std::optional<double> aspect;
    std::deque<AdaptTargetResult> nextResults;
    // Handlers in request order, so index 0 belongs to the first adaptTargetAsync call. Cancelling
    // does not remove them, which lets a test deliver a late answer.
    std::vector<ReadyHandler> readyHandlers;

private:
    SessionCallLog& log_;
    std::mutex mutex_;
};

// A call the test holds on its caller's thread: `hold()` returns once the test calls
// `release()`; `held()` tells that a caller is waiting in it (or was).
class HeldCall {
public:
    void hold() {
        // held_ is set under the same lock the wait gives up, so once held() is true the caller is
        // either waiting or has already been let through.
        std::unique_lock lock(mutex_);
        held_ = true;
        // The predicate covers spurious wake-ups and a release() that came first: in that case
        // hold() returns at once.
        released_.wait(lock, [this] { return release_; });
    }
    bool held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            // Neither flag is ever reset, so one release opens this object for good. A second stop
            // needs a new HeldCall.
            release_ = true;
        }
        // Notifying after the lock is gone lets the woken threads take it straight away;
        // notify_all frees all callers waiting in hold().
        released_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    bool release_ = false;
};

// Keeps the two handlers without calling them. Whether a configuration succeeds is chosen per
// codec, so a test can make hevc fail and h264 work to follow a fallback.
class ScriptedFrameEncoder final : public FrameEncoding {
public:
    explicit ScriptedFrameEncoder(SessionCallLog& log) : log_(log) {}

    void setOnFormatDescription(FormatHandler handler) override { onFormat = std::move(handler); }
    void setOnEncodedFrame(FrameHandler handler) override { onFrame = std::move(handler); }
    bool configure(int32_t w, int32_t h, int32_t fps, int32_t bitrate, DisplayWire::Codec codec) override {
        const bool hevc = codec == DisplayWire::Codec::hevc;
        log_.note(callText("configure", w, h, fps, bitrate, hevc ? "hevc" : "h264"));
        // The hook is emptied before it runs, so a configure() made from inside it does not start
        // it again. It also runs before the flags below are read, so it can still change the
        // outcome of this very call.
        if (auto hook = std::exchange(duringConfigure, nullptr)) hook();
        const bool ok = hevc ? hevcWorks : h264Works;
        // The size changes only on success. After a working 1280 by 720, a failed attempt leaves
        // those numbers, and encode() goes on returning 0.
        if (ok) width = w, height = h;
        return ok;
    }
    // A width of 0 means no session, which holds before the first successful configure() and after
    // invalidate(). Success yields no encoded frame; a test calls onFrame for that.
    int32_t encode(const PixelBufferPtr&, double) override { return width ? 0 : invalidSession; }
    void requestKeyFrame() override { log_.note("requestKeyFrame"); }
    void invalidate() override {
        log_.note("invalidate");
        width = height = 0;
    }
    FrameTypeBytes drainFrameTypeBytes() override { return {}; }
    int64_t configuredWidth() const override { return width; }
    int64_t configuredHeight() const override { return height; }

    // Runs once inside the next configuration, before it answers.
    std::function<void()> duringConfigure;
    bool hevcWorks = true;
    bool h264Works = true;
    int64_t width = 0;
    int64_t height = 0;
    FormatHandler onFormat;
    FrameHandler onFrame;

private:
    SessionCallLog& log_;
};

// Holds what both capturers share: handlers, stop and the reported times. Start and restart differ
// in their last parameter, so they are left to the derived classes, which choose the Base
// interface.
template <class Base>
class ScriptedCapturerBase : public Base {
public:
    // The name becomes the first word of the stop entry, "mirror stop" or "virtual stop", and must
    // match the word the derived class writes in its start entries.
    explicit ScriptedCapturerBase(SessionCallLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    void setOnFrame(CaptureSource::FrameHandler handler) override { onFrame = std::move(handler); }
    void setOnError(CaptureSource::ErrorHandler handler) override { onError = std::move(handler); }
    void stop() override {
        log_.note(name_ + " stop");
        running = false;
        // running is already false and the stop already noted when the hook runs, so calls made by
        // the hook come later in the log. Exchanging it first makes it run once even if it stops
        // the capturer again.
        if (auto hook = std::exchange(duringStop, nullptr)) hook();
    }
    // Runs once inside the next stop.
    std::function<void()> duringStop;
    CaptureSource::FrameStatus drainFrameStatus() override { return {}; }
    double lastCallbackTime() const override { return callbackAt.load(); }
    double lastContentTime() const override { return contentAt.load(); }

    std::atomic<bool> running{false};
    // The uptimes the capturer reports; 0 is none since its start.
    std::atomic<double> callbackAt{0};
    // Set apart from callbackAt, so a test can imitate a capturer whose callbacks go on while its
    // content stands still. A restart zeroes both; start leaves them as the test set them.
    std::atomic<double> contentAt{0};
    CaptureSource::FrameHandler onFrame;
    CaptureSource::ErrorHandler onError;

protected:
    SessionCallLog& log_;
    std::string name_;
};

class ScriptedScreenCapturer final : public ScriptedCapturerBase<ScreenCapturing> {
public:
    explicit ScriptedScreenCapturer(SessionCallLog& log) : ScriptedCapturerBase(log, "mirror") {}
    void start(int64_t w, int64_t h, int64_t fps, std::optional<platform::Rect> rect) override {
        std::string r = "-";
        // callText with an empty name begins with a space, and substr(1) removes it. A rectangle
        // 0, 0, 100, 50 gives "mirror start 1280 720 60 0 0 100 50"; without one the entry ends in
        // "-".
        if (rect) r = callText("", rect->x, rect->y, rect->width, rect->height).substr(1);
        log_.note(callText("mirror start", w, h, fps, r));
        running = true;
    }
    void restart(int64_t w, int64_t h, int64_t fps, std::optional<platform::Rect> rect) override {
        std::string r = "-";
        if (rect) r = callText("", rect->x, rect->y, rect->width, rect->height).substr(1);
        log_.note(callText("mirror restart", w, h, fps, r));
        running = true;
        // Times from before the restart must not pass for signs of life afterwards, so both return
        // to 0 until the test sets new ones.
        callbackAt = 0;
        contentAt = 0;
        // Comes last, so the hook sees a running capturer with cleared times and an entry already
        // in the log.
        if (auto hook = std::exchange(duringRestart, nullptr)) hook();
    }
    // Runs once inside the next restart, while the caller's restart is still in progress.
    std::function<void()> duringRestart;
};

// Works like the mirror capturer but takes a window id in place of a rectangle, and has no restart
// hook.
class ScriptedVirtualCapturer final : public ScriptedCapturerBase<VirtualScreenCapturing> {
public:
    explicit ScriptedVirtualCapturer(SessionCallLog& log) : ScriptedCapturerBase(log, "virtual") {}
    void start(int64_t w, int64_t h, int64_t fps, std::optional<uint32_t> windowID) override {
        // With window 42 the entry reads "virtual start 1280 720 60 42"; without a window it ends
        // in "-", so the number of words stays the same.
        log_.note(callText("virtual start", w, h, fps, windowID ? std::to_string(*windowID) : "-"));
        running = true;
    }
    void restart(int64_t w, int64_t h, int64_t fps, std::optional<uint32_t> windowID) override {
        log_.note(callText("virtual restart", w, h, fps, windowID ? std::to_string(*windowID) : "-"));
        running = true;
        callbackAt = 0;
        contentAt = 0;
    }
};

// A request never changes the answer: it is counted and returns the same field that
// hasPermission() reads. To imitate a user who agrees, the test sets granted itself.
class FixedCapturePermission final : public ScreenCapturePermission {
public:
    bool hasPermission() const override { return granted; }
    bool request() override {
        ++requests;
        return granted;
    }
    bool granted = true;
    int requests = 0;
};

// Pointer commands go to the log, while the cursor is separate state the test sets with
// setCursor(). movePointer() therefore moves neither the cursor nor lastPoint.
class RecordingInputApplier final : public IdleInputApplier {
public:
    explicit RecordingInputApplier(SessionCallLog& log) : log_(log) {}
    void movePointer(float nx, float ny, bool post) override { log_.note(callText("movePointer", nx, ny, post)); }
    // The number is widened to int because a stream prints a uint8_t as a character. Button 1
    // pressed without bypass reads "button 1 1 0".
    void button(uint8_t b, bool down, bool bypass) override { log_.note(callText("button", int{b}, down, bypass)); }
    void setPointerGain(float gain) override { log_.note(callText("setPointerGain", gain)); }
    void cancelScrollMomentum() override { log_.note("cancelScrollMomentum"); }
    void pencilTap() override { log_.note("pencilTap"); }
    platform::Point lastGlobalPoint() const override { return lastPoint; }
    void releaseTransientInputState() override { log_.note("releaseTransientInputState"); }
    // The cursor the feed reads: normalised against the context display's bounds.
    std::optional<std::pair<float, float>> currentCursorNormalized() override {
        std::lock_guard lock(cursorMutex_);
        // Without a cursor there is nothing to report, and empty bounds would mean dividing by
        // zero. Default bounds may thus give no position until setCursor() has supplied a real
        // size.
        if (!cursor || !(bounds.width > 0 && bounds.height > 0)) return std::nullopt;
        // The display's origin is subtracted before scaling: a cursor at 600, 400 on bounds 100,
        // 200, 1000 by 800 gives 0.5 and 0.25. Nothing is clamped, so a cursor left of or above
        // the display gives negative values.
        return std::pair<float, float>{float((cursor->x - bounds.x) / bounds.width),
                                       float((cursor->y - bounds.y) / bounds.height)};
    }
    std::optional<platform::Point> cursorLocation() override {
        std::lock_guard lock(cursorMutex_);
        return cursor;
    }
    platform::Rect displayBounds() const override {
        std::lock_guard lock(cursorMutex_);
        return bounds;
    }
    bool menuBarIsHidden() override { return menuBarHidden; }
    std::atomic<bool> menuBarHidden{false};
    void setCursor(std::optional<platform::Point> point, platform::Rect displayBounds) {
        // Cursor and bounds change under one lock, so currentCursorNormalized() cannot combine a
        // new point with old bounds. Passing nullopt takes the cursor away.
        std::lock_guard lock(cursorMutex_);
        cursor = point;
        bounds = displayBounds;
    }
    // Independent of the cursor above; it stays at this point unless the test writes to it.
    platform::Point lastPoint{100, 200};

private:
    SessionCallLog& log_;
    mutable std::mutex cursorMutex_;
    std::optional<platform::Point> cursor;
    platform::Rect bounds;
};

// Notes the whole course of a touch, coordinates included, under the prefix "touch.".
// isScrollingNow() and shouldSwallowClick() are not overridden, so their answers come from the
// base.
class RecordingTouchDrag final : public MacTouchDragSeam {
public:
    explicit RecordingTouchDrag(SessionCallLog& log) : log_(log) {}
    void begin(float nx, float ny) override { log_.note(callText("touch.begin", nx, ny)); }
    void hold(float nx, float ny) override { log_.note(callText("touch.hold", nx, ny)); }
    void touchDown(float nx, float ny) override { log_.note(callText("touch.down", nx, ny)); }
    void touchUp(float nx, float ny) override { log_.note(callText("touch.up", nx, ny)); }
    void touchLock(float nx, float ny) override { log_.note(callText("touch.lock", nx, ny)); }
    void doubleClick(float nx, float ny) override { log_.note(callText("touch.double", nx, ny)); }
    void tripleClick(float nx, float ny) override { log_.note(callText("touch.triple", nx, ny)); }
    void nudgePointer(float nx, float ny) override { log_.note(callText("touch.nudge", nx, ny)); }
    void move(float nx, float ny, std::optional<double> arrival, std::optional<double> dt,
              std::optional<double> gap) override {
        // Missing times keep their place: a move to 0.5, 0.25 with only dt known reads "touch.move
        // 0.5 0.25 - 0.016 -".
        log_.note(callText("touch.move", nx, ny, optText(arrival), optText(dt), optText(gap)));
        // The log rounds to six digits, so an arrival of 12345.678 appears there as 12345.7. The
        // exact value is kept here for tests that compare times.
        arrivals.push_back(arrival);
    }
    void end() override { log_.note("touch.end"); }
    void cancel() override { log_.note("touch.cancel"); }
    std::vector<std::optional<double>> arrivals;

private:
    SessionCallLog& log_;
};

class RecordingMediaRouter final : public MacMediaRouterSeam {
public:
    explicit RecordingMediaRouter(SessionCallLog& log) : log_(log) {}
    void scroll(float dx, float dy) override { log_.note(callText("media.scroll", dx, dy)); }
    void volume(int step) override { log_.note(callText("media.volume", step)); }
    void seek(int step) override { log_.note(callText("media.seek", step)); }
    // Answers from the field and leaves no note, so asking about the context does not show up
    // between the media commands.
    bool isMediaContextLenient() const override { return lenient; }
    std::atomic<bool> lenient{false};

private:
    SessionCallLog& log_;
};

// Entries share the prefix "gesture.", so count("gesture.") gives the total of all system
// gestures, and zero proves that none was triggered.
class RecordingGestures final : public SystemGestureControllerSeam {
public:
    explicit RecordingGestures(SessionCallLog& log) : log_(log) {}
    void pinch(float delta, bool momentum) override { log_.note(callText("gesture.pinch", delta, momentum)); }
    void rotate(bool clockwise) override { log_.note(callText("gesture.rotate", clockwise)); }
    void browserNavigate(bool forward) override { log_.note(callText("gesture.browser", forward)); }
    void lookupDictionary() override { log_.note("gesture.lookup"); }
    void missionControl() override { log_.note("gesture.missionControl"); }
    void appExpose() override { log_.note("gesture.appExpose"); }
    void switchSpace(bool forward) override { log_.note(callText("gesture.switchSpace", forward)); }

private:
    SessionCallLog& log_;
};

class RecordingWindowGrab final : public IdleWindowGrab {
public:
    explicit RecordingWindowGrab(SessionCallLog& log) : log_(log) {}
    bool isOwnWindow(platform::Point) override { return false; }
    void begin(platform::Point at, std::optional<platform::Point> judging) override {
        // Only the presence of a judging point is noted, not where it lies: "grab.begin 10 20
        // judged" against "grab.begin 10 20 -".
        log_.note(callText("grab.begin", at.x, at.y, judging ? "judged" : "-"));
    }
    void end() override { log_.note("grab.end"); }
    void warmUpAX() override { log_.note("grab.warmUpAX"); }
    void applyHotZoneConfig(uint8_t corner, uint8_t edge) override {
        // Both bytes are widened to int so that they appear as numbers and not as characters.
        log_.note(callText("grab.hotZone", int{corner}, int{edge}));
    }

private:
    SessionCallLog& log_;
};

// Splits its answers from its records: state changes are noted, while questions are answered from
// the window field and the three sets. A bundle id counts as a video scene, browser or whitelisted
// app only if the test has put it into the matching set.
class RecordingVideoFullScreen final : public IdleVideoFullScreenMode {
public:
    explicit RecordingVideoFullScreen(SessionCallLog& log) : log_(log) {}
    void setActive(bool active) override {
        // The state is stored before the note, so whoever sees the entry in the log also reads the
        // new value from isActive().
        active_ = active;
        log_.note(callText("fullScreen.active", active));
    }
    bool isActive() const override { return active_; }
    std::optional<Window> nativeFullScreenWindow(std::optional<uint32_t>, bool) override {
        // Probes are counted and not logged, so a test can check how often the window was looked
        // up without extra entries among the calls.
        ++probes;
        return window;
    }
    void onSystemChange(const std::string& reason) override { log_.note("fullScreen.systemChange " + reason); }
    void syncMirrorFullScreenActive() override { log_.note("fullScreen.syncMirror"); }
    void noteVideoFullScreenEnded(const std::string& bundleID) override { log_.note("fullScreen.ended " + bundleID); }
    bool isVideoScene(const std::string& bundleID) override { return videoScenes.count(bundleID) > 0; }
    bool isBrowserApp(const std::string& bundleID) override { return browsers.count(bundleID) > 0; }
    std::string describeCurrentState() override { return "state"; }
    bool isWhitelisted(const std::string& bundleID, bool) override { return whitelisted.count(bundleID) > 0; }
    // Carries the prefix "guard." unlike its neighbours, so counting "fullScreen." leaves rescues
    // out.
    void forceRescue(const std::string& reason) override { log_.note("guard.forceRescue " + reason); }
    std::optional<Window> window;
    std::atomic<int> probes{0};
    std::set<std::string> videoScenes;
    std::set<std::string> browsers;
    std::set<std::string> whitelisted;

private:
    SessionCallLog& log_;
    std::atomic<bool> active_{false};
};
