/*
 * Creates a virtual display for a slot, keeps it in the wanted mode, resizes it when the panel's
 * size changes and drops it once no stream has needed it for a while. Creation publishes a mode
 * list, waits for the system to register the display, then records its id and size. A resize
 * publishes a new list on the same display and counts as done when the system shows the new mode.
 * The requested, created, latest and in-flight sizes are shared between threads under targetLock_;
 * timers, handlers and mode bookkeeping belong to the main queue.
 */
#include "display/service/MacVirtualDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/log/LumaroGestureLog.h"
#include "display/service/MacFlipCooldownPolicy.h"
#include "display/service/MacPrimaryDisplay.h"
#include "platform/Clock.h"
#include "platform/NumberText.h"
#include "trust/PairingValues.h"

namespace {

// As a start value it makes "seconds since" infinite and "now() < retry time" false, so neither a
// cooldown nor a backoff applies before the first real event.
constexpr double kDistantPast = -std::numeric_limits<double>::infinity();
// Refused switches and missing modes share one count. At the fifth in a row the display drops to
// @1x, and enforcement pauses for 30 s.
constexpr int kRefusalLimit = 5;
constexpr double kModeRetryBackoff = 30.0;
constexpr double kRegistrationWait = 3.0;
// Five ticks 2 s apart keep the guard running for about 10 s after creation.
constexpr double kGuardInterval = 2.0;
constexpr int kGuardTicks = 5;

std::string n(int64_t v) { return std::to_string(v); }
std::string size(int64_t w, int64_t h) { return n(w) + "×" + n(h); }

// Compares byte by byte after lowering both sides. The unsigned char parameter matters:
// std::tolower is undefined for negative values, which bytes above 127 would be where char is
// signed. An empty word matches any text.
bool containsCaseless(const std::string& text, const std::string& word) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string w = word;
    std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(w) != std::string::npos;
}

}  // namespace

// Timers and queued blocks use weak_from_this(), which works only for an object owned by a
// shared_ptr, so instances are handed out as one.
std::shared_ptr<MacVirtualDisplay> MacVirtualDisplay::make(Environment environment) {
    return std::shared_ptr<MacVirtualDisplay>(new MacVirtualDisplay(std::move(environment)));
}

// Adding the slot to the base serial gives each slot its own number, and a display made again for
// that slot carries the same one. Environment's members are moved out one by one, so none may be
// read here after its own move.
MacVirtualDisplay::MacVirtualDisplay(Environment e)
    : slot_(e.slot),
      clock_(e.clock),
      executor_(e.executor),
      settings_(e.settings),
      displays_(std::move(e.displays)),
      factory_(std::move(e.factory)),
      blockFor_(e.blockFor ? std::move(e.blockFor) : platform::realSleep),
      primaryDisplay_(std::move(e.primaryDisplay)),
      resizeRetryAfter_(kDistantPast),
      lastFlipAcceptedAt_(kDistantPast),
      flipRejectedAt_(kDistantPast),
      modeRetryAfter_(kDistantPast),
      serialNum_(serialBase + static_cast<uint32_t>(e.slot)) {
    // Until a real size arrives, the point size is worked out from 2732×2048 and the stored size
    // choice, with 320×240 as the floor that creation uses too.
    const auto [w, h] = DisplaySize::points(2732, 2048, DisplaySize::current(settings_));
    effectivePointW_ = std::max(320, w);
    effectivePointH_ = std::max(240, h);
}

// --- identity ---

std::string MacVirtualDisplay::panelLabel(const platform::Settings& settings, int slot) {
    // The stored model decides when it contains either word, in any letter case. With no model or
    // another one, slot 0 is labelled iPad and other slots iPhone.
    const std::string model = settings.string(slot == 0 ? kLastPeerModelKey : secondPeerModelKey).value_or("");
    if (containsCaseless(model, "iPhone")) return "iPhone";
    if (containsCaseless(model, "iPad")) return "iPad";
    return slot == 0 ? "iPad" : "iPhone";
}

std::string MacVirtualDisplay::panelName(const platform::Settings& settings, int slot) {
    return std::string(namePrefix) + panelLabel(settings, slot) + "）";
}

// Both sides must be even, and the longer one at least 2048. 2732×2048 passes, 1920×1080 fails on
// its longer side, and 1179×2556 fails because its width is odd. The 8192 ceiling equals the
// descriptor's maximum, so an accepted panel fits the existing display.
bool MacVirtualDisplay::isValidPanel(int64_t w, int64_t h) {
    return w >= 1024 && w <= 8192 && h >= 768 && h <= 8192 && std::max(w, h) >= 2048 && w % 2 == 0 && h % 2 == 0;
}

// The descriptor is fixed at creation, while later resizes only publish new modes. It therefore
// allows the largest panel isValidPanel accepts rather than the present one.
platform::VirtualDisplayDescriptor MacVirtualDisplay::makeDescriptor() const {
    platform::VirtualDisplayDescriptor d;
    d.name = panelName(settings_, slot_);
    d.maxPixelsWide = 8192;
    d.maxPixelsHigh = 8192;
    d.sizeInMillimeters = sizeInMillimeters();
    d.serialNum = serialNum_;
    d.productID = productID;
    d.vendorID = vendorID;
    d.redPrimary = {0.64, 0.33};
    d.greenPrimary = {0.3, 0.6};
    d.bluePrimary = {0.15, 0.06};
    d.whitePoint = {0.3127, 0.329};
    return d;
}

// --- derived values ---

MacVirtualDisplay::PixelPair MacVirtualDisplay::requested() const {
    // Both numbers are read under one lock, so a caller never gets the width of one request with
    // the height of another.
    std::lock_guard lock(targetLock_);
    return {requestedPixelW_, requestedPixelH_};
}
int64_t MacVirtualDisplay::targetPixelWidth() const { return requested().first; }
int64_t MacVirtualDisplay::targetPixelHeight() const { return requested().second; }
int MacVirtualDisplay::targetWidth() const {
    const auto [w, h] = requested();
    return std::max(320, DisplaySize::points(w, h, DisplaySize::current(settings_)).first);
}
int MacVirtualDisplay::targetHeight() const {
    const auto [w, h] = requested();
    return std::max(240, DisplaySize::points(w, h, DisplaySize::current(settings_)).second);
}
// Scales each side from 2732 px = 262 mm and 2048 px = 197 mm, which keeps the pixel density alike
// for other panels: 1170 px wide gives about 112 mm.
platform::Size MacVirtualDisplay::sizeInMillimeters() const {
    const auto [w, h] = requested();
    return {static_cast<double>(w) * 262.0 / 2732.0, static_cast<double>(h) * 197.0 / 2048.0};
}
// A stored 30 gives 30 Hz; a missing or different value gives 60 Hz.
double MacVirtualDisplay::preferredRefreshRate() const { return settings_.integer(fpsKey) == 30 ? 30.0 : 60.0; }
// The size that last landed, not the one asked for. 0×0 means that no display exists.
std::pair<int64_t, int64_t> MacVirtualDisplay::createdPixelSize() const {
    std::lock_guard lock(targetLock_);
    return {createdPixelW_, createdPixelH_};
}
// Reports what the system shows at this moment, which can differ from the target during a switch.
// Empty without a display or when the system gives no mode for it.
std::optional<StreamPlan::PixelSize> MacVirtualDisplay::currentModePixels() const {
    const uint32_t id = displayID_.load();
    if (id == 0) return std::nullopt;
    const auto mode = displays_->currentMode(id);
    if (!mode) return std::nullopt;
    return StreamPlan::PixelSize{mode->pixelWidth, mode->pixelHeight};
}

void MacVirtualDisplay::log(const std::string& text) const { LumaroGestureLog::write(text); }

// On the main queue the work runs in place, since waiting there for the same queue would never
// end. Either way the work has finished on return, which lets callers capture their locals by
// reference.
void MacVirtualDisplay::runOnMain(const std::function<void()>& work) {
    if (main().isCurrent()) {
        work();
    } else {
        main().sync(work);
    }
}

// --- modes and creation ---

std::vector<platform::VirtualDisplayModeSpec> MacVirtualDisplay::modeList(
    const platform::VirtualDisplayModeSpec& primary) {
    // The list starts with the preferred mode and adds the other refresh rate and a step of three
    // quarters the point size. An extra mode that cannot be made is left out, so the list holds at
    // least the preferred one.
    const double r = preferredRefreshRate();
    const int w = primary.width;
    const int h = primary.height;
    std::vector<platform::VirtualDisplayModeSpec> list{primary};
    if (auto other = factory_->makeMode(w, h, r == 60.0 ? 30.0 : 60.0)) list.push_back(*other);
    // Each side is floored on its own, at 640 and 480. 1366×1024 gives 1024×768; 800×600 would
    // give 600×450 and so becomes 640×480.
    const int w2 = 3 * w < 2560 ? 640 : 3 * w / 4;
    const int h2 = 3 * h < 1920 ? 480 : 3 * h / 4;
    // A 640×480 primary yields itself, which would only repeat the first entry.
    if (w2 != w || h2 != h) {
        if (auto step = factory_->makeMode(w2, h2, r)) list.push_back(*step);
    }
    log("🖥 虚拟屏：发布 " + n(static_cast<int64_t>(list.size())) + " 条显示模式" + "（首选 " + size(w, h) +
        "@" + platform::fixedText(r, 1) + "Hz，hiDPI 沿用原设置；" + "备选 = 另一刷新率 / 降一档点尺寸；v3.108.205）");
    return list;
}

void MacVirtualDisplay::logFailureCause() const {
    // Adds the X server's reason ahead of the caller's own failure line. With no recorded reason
    // it stays silent and the caller's line stands alone.
    switch (factory_->lastFailure()) {
        case platform::VirtualDisplayFailure::none:
            return;
        case platform::VirtualDisplayFailure::noFreeOutput:
            log("🖥 虚拟屏：X 上没有空闲的输出口（要一个未接显示器的或 VIRTUAL 输出）⇒ 建不了扩展屏");
            return;
        case platform::VirtualDisplayFailure::noFreeCrtc:
            log("🖥 虚拟屏：X 上的空闲输出口都没有空闲的 CRTC 可驱动 ⇒ 建不了扩展屏");
            return;
        case platform::VirtualDisplayFailure::screenAtMaximum:
            log("🖥 虚拟屏：X 屏幕已到最大尺寸，放不下这块屏 ⇒ 建不了扩展屏");
            return;
    }
}

// First half of creation, up to an id the system has handed out but perhaps not registered yet.
// displayID_ stays 0 throughout, so the rest of the class still treats the display as absent until
// finishCreation accepts it.
std::optional<uint32_t> MacVirtualDisplay::beginCreation() {
    if (!factory_->isAvailable()) return std::nullopt;
    descriptor_ = makeDescriptor();
    const auto [pw, ph] = requested();
    const auto [pointW, pointH] = DisplaySize::points(pw, ph, DisplaySize::current(settings_));
    const int w = std::max(320, pointW);
    const int h = std::max(240, pointH);
    // Each creation starts at @2x again, even if the display before it had been lowered to @1x.
    effectiveScale_ = 2;
    effectivePointW_ = w;
    effectivePointH_ = h;
    // Kept apart from the requested size, which adaptTarget or adaptTargetAsync may overwrite
    // while registration is awaited. finishCreation must record the size the display was really
    // built with, so that a newer request is seen as a change.
    creationPixels_ = {pw, ph};

    auto preferred = factory_->makeMode(w, h, preferredRefreshRate());
    if (!preferred) {
        log("🖥 虚拟屏：CGVirtualDisplayMode 造不出来 → 回退镜像模式");
        return std::nullopt;
    }
    mode_ = *preferred;
    settingsObject_ = platform::VirtualDisplaySettings{true, modeList(*preferred)};

    display_ = factory_->create(*descriptor_);
    if (!display_) {
        logFailureCause();
        log("🖥 虚拟屏：CGVirtualDisplay 创建失败 → 回退镜像模式");
        return std::nullopt;
    }
    if (!display_->applySettings(*settingsObject_)) {
        logFailureCause();
        log("🖥 虚拟屏：applySettings 返回 false → 回退镜像模式");
        // Letting go of the half-made display here means the next ensureExists starts afresh.
        display_.reset();
        return std::nullopt;
    }
    const uint32_t id = display_->displayID();
    if (id == 0) {
        log("🖥 虚拟屏：拿不到 displayID → 回退镜像模式");
        display_.reset();
        return std::nullopt;
    }
    return id;
}

// Second half of creation. The id is checked against the display held now, as that could have been
// dropped or replaced during the wait. A registered display with zero width has no place on the
// desktop yet and is refused as well.
bool MacVirtualDisplay::finishCreation(uint32_t id, bool registered) {
    if (!display_ || display_->displayID() != id) return false;
    if (!registered || displays_->bounds(id).width <= 0) {
        log("🖥 虚拟屏：屏 3 秒内没注册进来 → 回退镜像模式");
        display_.reset();
        return false;
    }
    const auto [pw, ph] = creationPixels_;
    const int w = effectivePointW_;
    const int h = effectivePointH_;
    // From here on the display counts as existing. The id has to be set before enforceModeOnce
    // below, which returns at once while it is 0.
    displayID_.store(id);
    {
        std::lock_guard lock(targetLock_);
        createdPixelW_ = pw;
        createdPixelH_ = ph;
    }
    const auto bounds = displays_->bounds(id);
    char serial[16];
    std::snprintf(serial, sizeof serial, "%x", serialNum_);
    std::string line = std::string("🖥 虚拟屏") + (slot_ == 1 ? "[第二屏]" : "") + "：已创建 display " +
                       std::to_string(id) + "（槽位 " + n(slot_) + "，身份 serial " + serial + "），" + "请求 " +
                       size(w, h) + "@2x" + "（= " + size(pw, ph) + " 像素）" + "，桌面位置 " +
                       n(std::llround(bounds.x)) + "," + n(std::llround(bounds.y)) + " " +
                       size(std::llround(bounds.width), std::llround(bounds.height)) + " 点";
    if (pw == 2732 && ph == 2048) {
        line += " —— 12.9\"/13\" 兜底尺寸";
    } else {
        line += " —— **按这台设备上报的原生分辨率建屏**（v3.108.10 自适应，比例 " +
                platform::fixedText(static_cast<double>(pw) / static_cast<double>(std::max<int64_t>(ph, 1)), 4) + "）";
    }
    log(line);
    enforceModeOnce();
    return true;
}

// Runs both halves in one go for ensureExists when that is called on the main queue.
bool MacVirtualDisplay::createDisplay() {
    const auto id = beginCreation();
    if (!id) return false;
    // Called on the main queue it takes one look: the main queue never sits in the poll.
    return finishCreation(*id, factory_->waitForRegistration(*id, main().isCurrent() ? 0.0 : kRegistrationWait));
}

// Returns true when the display exists or has just been made. On the main queue a display that is
// not registered at first look fails immediately; on another thread the caller may wait up to 3 s.
bool MacVirtualDisplay::ensureExists() {
    if (main().isCurrent()) {
        if (displayID_.load() != 0) return true;
        // A creation whose registration is being waited for elsewhere is not started again.
        if (creating_) return false;
        if (!classesAvailable()) {
            log("🖥 虚拟屏：私有类缺失（macOS 升级改了 API？）→ 回退镜像模式");
            return false;
        }
        if (!createDisplay()) return false;
        isAvailable_ = true;
        if (!guardTimer_) startGuardLoop();
        return true;
    }
    // Off the main queue the display is made there, its registration is polled here, and the
    // result is handed back there: the main queue keeps serving while a failing display waits
    // out its 3 s. Callers of one display take turns.
    std::lock_guard turn(creationTurn_);
    // A caller that waited for its turn finds the id set in the first hop and returns true without
    // making a second display.
    bool result = false;
    std::optional<uint32_t> pending;
    main().sync([&] {
        if (displayID_.load() != 0) {
            result = true;
            return;
        }
        if (creating_) return;
        if (!classesAvailable()) {
            log("🖥 虚拟屏：私有类缺失（macOS 升级改了 API？）→ 回退镜像模式");
            return;
        }
        pending = beginCreation();
        // While set, this keeps the main queue's own path from starting a second creation and
        // switchOff from dropping the display under the wait.
        creating_ = pending.has_value();
    });
    // Nothing pending means the first hop already gave the answer: true for an existing display,
    // false for a creation that could not start.
    if (!pending) return result;
    const bool registered = factory_->waitForRegistration(*pending, kRegistrationWait);
    main().sync([&] {
        // Cleared before the outcome is looked at, so a failed registration does not block later
        // attempts.
        creating_ = false;
        if (!finishCreation(*pending, registered)) return;
        isAvailable_ = true;
        if (!guardTimer_) startGuardLoop();
        result = true;
    });
    return result;
}

// --- streams and switching off ---

void MacVirtualDisplay::streamBegan() {
    // The count changes on the main queue, as do the timers it controls. A weak pointer keeps a
    // queued block from extending the display's life.
    std::weak_ptr<MacVirtualDisplay> weak = weak_from_this();
    auto work = [weak] {
        auto self = weak.lock();
        if (!self) return;
        ++self->streams_;
        // A stream that begins within the idle delay calls off the pending switch-off, so a quick
        // reconnect keeps the same display.
        if (self->switchOffWork_) self->switchOffWork_->cancel();
        self->switchOffWork_.reset();
    };
    if (main().isCurrent()) {
        work();
    } else {
        main().async(work);
    }
}

void MacVirtualDisplay::streamEnded() {
    std::weak_ptr<MacVirtualDisplay> weak = weak_from_this();
    auto work = [weak] {
        auto self = weak.lock();
        if (!self) return;
        // An end without a matching beginning cannot push the count below zero; at zero it just
        // restarts the idle delay. With two streams, the first end leaves 1 and starts nothing,
        // and the second leaves 0 and starts the delay.
        if (self->streams_ > 0) --self->streams_;
        if (self->streams_ > 0) return;
        if (self->switchOffWork_) self->switchOffWork_->cancel();
        self->switchOffWork_ = self->main().asyncAfter(idleSwitchOffDelay, [weak] {
            auto display = weak.lock();
            if (!display) return;
            // The handle is cleared first because this work is already running. The count is then
            // read again, since what held when the delay began may have changed.
            display->switchOffWork_.reset();
            if (display->streams_ == 0) display->switchOff();
        });
    };
    if (main().isCurrent()) {
        work();
    } else {
        main().async(work);
    }
}

void MacVirtualDisplay::switchOff() {
    // A creation still waiting for its registration finishes first; the next end switches off.
    if (displayID_.load() == 0 || creating_) return;
    const uint32_t id = displayID_.load();
    // Made the main display, it gives that back first, so the desktop does not keep a hole where
    // it was.
    if (primaryDisplay_ && primaryDisplay_->isMain(id)) primaryDisplay_->restore([id] { return id; });
    // Timers and polls are stopped before the display goes, and the raised generation makes a poll
    // that still runs return at once.
    if (guardTimer_) guardTimer_->cancel();
    guardTimer_.reset();
    ++panelTransitionGeneration_;
    if (pendingFlipWork_) pendingFlipWork_->cancel();
    pendingFlipWork_.reset();
    if (panelPollWork_) panelPollWork_->cancel();
    panelPollWork_.reset();
    // The waiting handler is dropped without being called, because its size will not land on this
    // display.
    takeInFlight();
    displayID_.store(0);
    isAvailable_ = false;
    // Dropping the display takes its output off, its modes away and the screen back.
    display_.reset();
    settingsObject_.reset();
    mode_.reset();
    modeRefusals_ = 0;
    modeRetryAfter_ = kDistantPast;
    {
        // A created size of 0 makes both adapt methods merely store new sizes. The requested size
        // is left alone, so the next creation uses it.
        std::lock_guard lock(targetLock_);
        createdPixelW_ = 0;
        createdPixelH_ = 0;
    }
    log(std::string("🖥 虚拟屏") + (slot_ == 1 ? "[第二屏]" : "") + "：最后一路画面结束 " +
        n(static_cast<int64_t>(idleSwitchOffDelay)) + " 秒没有新的 ⇒ 已关掉 display " + std::to_string(id) +
        "（输出口关闭、屏幕缩回；下次打开外接显示器时重建）");
}

// Works from the choice passed in, not the stored setting, and does not store it. True means the
// new modes were published and a switch was tried, not that the display already shows the mode.
bool MacVirtualDisplay::applyDisplaySize(DisplaySize choice) {
    bool result = false;
    runOnMain([&] {
        const std::string label = choice.title();
        if (displayID_.load() == 0 || !display_ || !classesAvailable()) {
            log("🖥 虚拟屏：画面尺寸「" + label + "」未生效" +
                "（虚拟屏还没建 —— 下次打开外接显示器时按新档建屏）");
            return;
        }
        const auto [pw, ph] = requested();
        const auto [w, h] = DisplaySize::points(pw, ph, choice);
        auto preferred = factory_->makeMode(w, h, preferredRefreshRate());
        if (!preferred) {
            log("🖥 虚拟屏：画面尺寸「" + label + "」的模式造不出来（保持现状）");
            return;
        }
        platform::VirtualDisplaySettings settings{true, modeList(*preferred)};
        if (!display_->applySettings(settings)) {
            log("🖥 虚拟屏：画面尺寸「" + label + "」applySettings 失败（保持现状）");
            return;
        }
        // The fields change only after the display has accepted the settings, so after a failure
        // they still describe what is published.
        settingsObject_ = settings;
        mode_ = *preferred;
        effectiveScale_ = 2;
        effectivePointW_ = w;
        effectivePointH_ = h;
        modeRefusals_ = 0;
        modeRetryAfter_ = kDistantPast;
        // Tried at once instead of through the queue, with the refusal count and backoff of the
        // old mode already cleared.
        enforceTargetMode(true);
        std::string line = "🖥 虚拟屏：画面尺寸「" + label + "」⇒ " + size(w, h) + " 点 @2x" + "（" +
                           size(2 * w, 2 * h) + " 像素，面板 " + size(pw, ph) + "）";
        // The stream has 2·w pixels across for a panel of pw: 1024 points on a 2732 px panel give
        // 2732/2048, or 1.33×.
        if (choice == DisplaySize::larger) {
            line += "，iPad 将放大 " + platform::fixedText(static_cast<double>(pw) / static_cast<double>(2 * w), 2) +
                    "× 铺满";
        }
        log(line);
        result = true;
    });
    return result;
}

// Gives up hiDPI but keeps the pixel count: 1366×1024 @2x becomes 2732×2048 @1x, both 2732×2048
// pixels, with content half as large. The scale check lets this happen once, until a creation,
// size choice or panel change sets the scale back to 2.
void MacVirtualDisplay::downgradeToOneXIfNeeded() {
    if (effectiveScale_ != 2 || !display_ || !classesAvailable()) return;
    const auto [pw, ph] = requested();
    const auto [pointW, pointH] = DisplaySize::points(pw, ph, DisplaySize::current(settings_));
    const int w = 2 * pointW;
    const int h = 2 * pointH;
    auto oneX = factory_->makeMode(w, h, preferredRefreshRate());
    if (!oneX) {
        log("🖥 虚拟屏：@2x 被拒但 1x 模式也造不出来（保持现状）");
        return;
    }
    platform::VirtualDisplaySettings settings{false, modeList(*oneX)};
    effectiveScale_ = 1;
    effectivePointW_ = w;
    effectivePointH_ = h;
    mode_ = *oneX;
    settingsObject_ = settings;
    modeRefusals_ = 0;
    modeRetryAfter_ = kDistantPast;
    // Its answer is not needed: later checks compare the display's mode with the 1x target.
    (void)display_->applySettings(settings);
    log("🖥 虚拟屏：macOS 连续拒绝 @2x ⇒ 已降级为 " + size(w, h) + "@1x" +
        "（= v3.108.0 的旧行为：字小但像素原生、不糊）");
}

// --- enforcement ---

platform::DisplayMode MacVirtualDisplay::currentOrZero() const {
    const uint32_t id = displayID_.load();
    if (id == 0) return {};
    return displays_->currentMode(id).value_or(platform::DisplayMode{});
}

// Compares pixels only: for a target of 1366×1024 @2x the mode must report 2732×2048. The refresh
// rate plays no part. No display or no reported mode counts as not showing it.
bool MacVirtualDisplay::showsTarget() const {
    const uint32_t id = displayID_.load();
    if (id == 0) return false;
    const auto mode = displays_->currentMode(id);
    return mode && mode->pixelWidth == effectivePointW_ * effectiveScale_ &&
           mode->pixelHeight == effectivePointH_ * effectiveScale_;
}

// Queued even when called on the main queue, so the caller finishes its own work before the check
// runs. The id is read again there, as the display may be gone by then.
void MacVirtualDisplay::enforceModeOnce() {
    if (displayID_.load() == 0) return;
    std::weak_ptr<MacVirtualDisplay> weak = weak_from_this();
    main().async([weak] {
        if (auto self = weak.lock()) self->checkModeNow();
    });
}

void MacVirtualDisplay::checkModeNow() {
    const uint32_t id = displayID_.load();
    if (id == 0) return;
    // Mirroring is undone before the mode is set. Both directions are handled: this display
    // mirroring another, and others mirroring this one. If no configuration can be opened, the
    // mode check still goes ahead.
    if (displays_->isInMirrorSet(id)) {
        if (auto config = displays_->beginConfiguration()) {
            config->configureMirrorOfNone(id);
            for (const auto& other : displays_->activeDisplays()) {
                if (other.id != id && displays_->mirrorsDisplay(other.id) == id) {
                    config->configureMirrorOfNone(other.id);
                }
            }
            const int32_t result = config->complete(platform::ConfigureScope::forSession);
            log("🖥 虚拟屏：曾被系统挪进镜像集 → 已解绑回扩展模式（结果 " +
                std::to_string(result) + "）");
        }
    }
    enforceTargetMode(true);
}

// One attempt to reach the target mode. It returns true only when it published the mode list
// again, which the async poll uses to do that once per switch; a successful or refused switch
// returns false, so callers check showsTarget for the outcome.
bool MacVirtualDisplay::enforceTargetMode(bool allowRepublish) {
    if (showsTarget()) {
        modeRefusals_ = 0;
        return false;
    }
    // During the backoff after repeated refusals nothing is tried, though a display that already
    // shows the target has cleared the count above.
    if (now() < modeRetryAfter_) return false;
    const uint32_t id = displayID_.load();
    const int targetW = effectivePointW_ * effectiveScale_;
    const int targetH = effectivePointH_ * effectiveScale_;
    std::optional<platform::DisplayMode> found;
    if (id != 0) {
        if (const auto modes = displays_->allModes(id, true)) {
            for (const auto& m : *modes) {
                // Points and pixels must both match, which tells 1366×1024 @2x from 2732×2048 @1x.
                // The first match is taken, whatever its refresh rate.
                if (m.width == effectivePointW_ && m.height == effectivePointH_ && m.pixelWidth == targetW &&
                    m.pixelHeight == targetH) {
                    found = m;
                    break;
                }
            }
        }
    }
    if (found) {
        auto config = displays_->beginConfiguration();
        if (!config) return false;
        // Read before the change completes, so the success line below can be left out when a first
        // try found the width already right.
        const int currentWidthBefore = currentOrZero().pixelWidth;
        config->configureMode(id, *found);
        const int32_t result = config->complete(platform::ConfigureScope::permanently);
        if (result != platform::DisplayError::success) {
            ++modeRefusals_;
            if (modeRefusals_ <= kRefusalLimit) {
                log("🖥 虚拟屏：切模式被拒（结果 " + std::to_string(result) + "，第 " + n(modeRefusals_) +
                    " 次）");
            }
            // Below the limit the next check simply tries again.
            if (modeRefusals_ < kRefusalLimit) return false;
            downgradeToOneXIfNeeded();
            // Set after the downgrade, which clears this same field; in the other order the pause
            // would be lost. A display already at @1x is not lowered further, so its count climbs
            // past five, its refusals go unlogged and each one starts another 30 s pause.
            modeRetryAfter_ = now() + kModeRetryBackoff;
            return false;
        }
        if (!(modeRefusals_ == 0 && currentWidthBefore == targetW)) {
            log("🖥 虚拟屏：模式已切回 " + size(effectivePointW_, effectivePointH_) + "@" +
                n(effectiveScale_) + "x（" + size(targetW, targetH) + " 像素）");
        }
        modeRefusals_ = 0;
        return false;
    }
    // The async poll passes false early in a switch, giving the system time to list the new mode.
    // Such a look is not counted as a refusal.
    if (!allowRepublish) return false;
    ++modeRefusals_;
    if (modeRefusals_ <= kRefusalLimit) {
        log("🖥 虚拟屏：目标模式不在列表里，重新发布（第 " + n(modeRefusals_) + " 次）");
    }
    // The answer is ignored, since the next look at the mode list shows whether it helped.
    if (display_ && settingsObject_) (void)display_->applySettings(*settingsObject_);
    if (modeRefusals_ < kRefusalLimit) return true;
    downgradeToOneXIfNeeded();
    modeRetryAfter_ = now() + kModeRetryBackoff;
    return true;
}

// Blocks the calling thread between looks. A timeout of zero returns false without looking at all.
bool MacVirtualDisplay::waitForTargetMode(double timeout) {
    const double deadline = now() + timeout;
    while (now() < deadline) {
        if (showsTarget()) return true;
        // No queue is served here: nothing queued can run inside a half-done switch.
        blockFor_(MacFlipCooldownPolicy::modePollStep);
    }
    return false;
}

void MacVirtualDisplay::startGuardLoop() {
    std::weak_ptr<MacVirtualDisplay> weak = weak_from_this();
    // The counter lives in the timer's closure, so each new guard loop starts from zero.
    auto ticks = std::make_shared<int>(0);
    guardTimer_ = main().repeating(kGuardInterval, [weak, ticks] {
        auto self = weak.lock();
        if (!self) return;
        ++*ticks;
        self->enforceModeOnce();
        if (*ticks >= kGuardTicks) {
            self->log("🖥 虚拟屏：建屏短守护结束（" + n(kGuardTicks) + " 次校准）" +
                      " —— 之后模式全权交还用户/系统，不再强制");
            // After the last tick the mode is left to the user and the system. Clearing the handle
            // lets a later creation start a new guard.
            if (self->guardTimer_) self->guardTimer_->cancel();
            self->guardTimer_.reset();
        }
    });
}

// --- panel adaptation ---

MacFlipCooldownPolicy::Decision MacVirtualDisplay::flipCooldownDecision(const PixelPair& asked, double sinceFlip) {
    // A size already turned away once counts its wait from that refusal.
    if (flipRejectedSize_ && *flipRejectedSize_ == asked) {
        return MacFlipCooldownPolicy::evaluate(sinceFlip, now() - flipRejectedAt_);
    }
    // The first ask for a size has no earlier refusal to count from. If it is deferred, size and
    // time are remembered, so repeated asks for that size do not restart the wait.
    const auto decision = MacFlipCooldownPolicy::evaluate(sinceFlip, std::nullopt);
    if (decision.kind == MacFlipCooldownPolicy::Decision::Kind::deferBy) {
        flipRejectedSize_ = asked;
        flipRejectedAt_ = now();
    }
    return decision;
}

// Compared with the size that last landed. 2048×2732 after 2732×2048 is a flip, while 2388×1668 is
// not, because both are wider than high. A square counts as upright.
bool MacVirtualDisplay::isFlip(int64_t w, int64_t h) const {
    const auto [cw, ch] = createdPixelSize();
    return (h < w) != (ch < cw);
}

// Callable from any thread; the switch itself is queued on the main queue. alreadyMatched means
// there is nothing to wait for and onReady is not called, which also covers an invalid size and a
// display not made yet. With pendingTransition, onReady runs if the switch lands, but not if it is
// superseded or cancelled.
VirtualDisplaySeam::AdaptTargetResult MacVirtualDisplay::adaptTargetAsync(int64_t w, int64_t h, ReadyHandler onReady) {
    if (!isValidPanel(w, h)) return AdaptTargetResult::alreadyMatched();
    {
        std::lock_guard lock(targetLock_);
        // Recorded before the work is queued, so an older request still in the queue finds itself
        // outdated when it runs.
        latestRequestedSize_ = PixelPair{w, h};
        if (createdPixelW_ == 0) {
            // Without a display there is nothing to switch; the size just waits for beginCreation.
            requestedPixelW_ = w;
            requestedPixelH_ = h;
            return AdaptTargetResult::alreadyMatched();
        }
        // Matched only when nothing would leave the display in another size: a switch to the
        // other size still in flight, or its modes left published, is switched back.
        if (w == createdPixelW_ && h == createdPixelH_ && w == requestedPixelW_ && h == requestedPixelH_ &&
            !inFlightPanelTarget_) {
            return AdaptTargetResult::alreadyMatched();
        }
    }
    std::weak_ptr<MacVirtualDisplay> weak = weak_from_this();
    main().async([weak, w, h, onReady = std::move(onReady)] {
        if (auto self = weak.lock()) self->performAsyncPanelAdaptation(w, h, onReady);
    });
    return AdaptTargetResult::pendingTransition();
}

MacVirtualDisplay::ReadyHandler MacVirtualDisplay::takeInFlight() {
    // Ends the in-flight state and passes its handler to the caller, who calls it, hands it to a
    // retry or drops it. Moving it out first lets a handler ask for another size without finding
    // the old switch in flight. A moved-from std::function has no specified content, hence the
    // explicit null.
    ReadyHandler handler = std::move(inFlightOnReady_);
    inFlightOnReady_ = nullptr;
    std::lock_guard lock(targetLock_);
    inFlightPanelTarget_.reset();
    return handler;
}

// Decides what becomes of a request: dropped as outdated, answered at once, merged with a running
// switch, deferred, or started. A deferred request comes back through here, so everything is
// judged again by the state at that time.
void MacVirtualDisplay::performAsyncPanelAdaptation(int64_t w, int64_t h, ReadyHandler onReady) {
    PixelPair created;
    PixelPair published;
    std::optional<PixelPair> latest;
    std::optional<PixelPair> inFlight;
    {
        std::lock_guard lock(targetLock_);
        created = {createdPixelW_, createdPixelH_};
        published = {requestedPixelW_, requestedPixelH_};
        latest = latestRequestedSize_;
        inFlight = inFlightPanelTarget_;
    }
    const auto latestW = latest ? std::optional<int>(static_cast<int>(latest->first)) : std::nullopt;
    const auto latestH = latest ? std::optional<int>(static_cast<int>(latest->second)) : std::nullopt;
    if (MacFlipCooldownPolicy::isStaleRequest(static_cast<int>(w), static_cast<int>(h), latestW, latestH)) {
        log("🖥 虚拟屏：丢弃过期改屏请求 " + size(w, h) + "（最新目标 " +
            size(latest->first, latest->second) + "）");
        return;
    }
    const PixelPair asked{w, h};
    if (asked == created && asked == published && !inFlight) {
        if (onReady) onReady(w, h, static_cast<double>(w) / static_cast<double>(std::max<int64_t>(h, 1)));
        return;
    }
    // The newer handler replaces the waiting one, so a single call follows when the switch lands.
    // Starting again would reset the poll and its timeout with each repeat.
    if (inFlight && *inFlight == asked) {
        inFlightOnReady_ = std::move(onReady);
        log("🖥 虚拟屏：" + size(w, h) + " 已在切换中 ⇒ 合并重复请求，等待落地");
        return;
    }
    const bool flip = isFlip(w, h);
    if (flip) {
        const double s = now() - lastFlipAcceptedAt_;
        const auto decision = flipCooldownDecision(asked, s);
        if (decision.kind == MacFlipCooldownPolicy::Decision::Kind::deferBy) {
            scheduleAsyncDeferredAdaptation(w, h, std::move(onReady), decision.seconds);
            log("🖥 虚拟屏：" + size(w, h) + " 与当前方向相反" + "（" + platform::fixedText(s, 2) +
                "s 前刚翻过）⇒ " + platform::fixedText(decision.seconds, 2) + "s 后异步补翻");
            return;
        }
        if (pendingFlipWork_) pendingFlipWork_->cancel();
        pendingFlipWork_.reset();
        flipRejectedSize_.reset();
        flipRejectedAt_ = kDistantPast;
    }
    // The size that just failed waits out the rest of its cooldown, at least 0.08 s: with 0.02 s
    // left it waits 0.08 s. Other sizes are not held back.
    if (now() < resizeRetryAfter_ && resizeFailedSize_ && *resizeFailedSize_ == asked) {
        scheduleAsyncDeferredAdaptation(w, h, std::move(onReady), std::max(resizeRetryAfter_ - now(), 0.08));
        return;
    }
    if (pendingFlipWork_) pendingFlipWork_->cancel();
    pendingFlipWork_.reset();
    if (panelPollWork_) panelPollWork_->cancel();
    panelPollWork_.reset();
    // Polls of earlier switches carry an older number and stop, even if their timer has already
    // fired.
    const uint64_t generation = ++panelTransitionGeneration_;
    {
        std::lock_guard lock(targetLock_);
        inFlightPanelTarget_ = asked;
    }
    // Takes the place of a superseded switch's handler, which is then not called.
    inFlightOnReady_ = std::move(onReady);
    applyPanelSizeAsync(w, h, flip, created.first, created.second, generation);
}

void MacVirtualDisplay::scheduleAsyncDeferredAdaptation(int64_t w, int64_t h, ReadyHandler onReady, double after) {
    // There is one slot for deferred work, shared with the synchronous variant, so a newer request
    // replaces the waiting one.
    if (pendingFlipWork_) pendingFlipWork_->cancel();
    std::weak_ptr<MacVirtualDisplay> weak = weak_from_this();
    pendingFlipWork_ = main().asyncAfter(after, [weak, w, h, onReady = std::move(onReady)] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the call, which may schedule new work in this same slot.
        self->pendingFlipWork_.reset();
        self->performAsyncPanelAdaptation(w, h, onReady);
    });
}

// Publishes the new modes and leaves the waiting to pollForTargetModeAsync, so the main queue is
// not blocked. The created size stays as it was until the mode really shows; keptW and keptH are
// carried along for the final log line.
void MacVirtualDisplay::applyPanelSizeAsync(int64_t w, int64_t h, bool flip, int64_t keptW, int64_t keptH,
                                            uint64_t generation) {
    if (displayID_.load() == 0 || !display_ || !classesAvailable()) {
        takeInFlight();
        return;
    }
    const auto [pointW, pointH] = DisplaySize::points(w, h, DisplaySize::current(settings_));
    auto preferred = factory_->makeMode(pointW, pointH, preferredRefreshRate());
    if (!preferred) {
        log("🖥 虚拟屏：新面板 " + size(w, h) + " 的模式造不出来（保持现状）");
        takeInFlight();
        return;
    }
    platform::VirtualDisplaySettings settings{true, modeList(*preferred)};
    if (!display_->applySettings(settings)) {
        log("🖥 虚拟屏：新面板 " + size(w, h) + " applySettings 失败（保持现状）");
        // The handler is taken out before the retry is scheduled and travels with it. The extra
        // 0.05 s puts the retry past resizeRetryAfter_, where it would otherwise be deferred once
        // more. Without a handler no retry is scheduled.
        auto handler = takeInFlight();
        resizeRetryAfter_ = now() + MacFlipCooldownPolicy::resizeFailureCooldown;
        resizeFailedSize_ = PixelPair{w, h};
        if (handler) {
            scheduleAsyncDeferredAdaptation(w, h, std::move(handler),
                                            MacFlipCooldownPolicy::resizeFailureCooldown + 0.05);
        }
        return;
    }
    {
        std::lock_guard lock(targetLock_);
        // Until the mode lands, this differs from the created size, and adaptTargetAsync uses that
        // to see that the old size is no longer simply in place.
        requestedPixelW_ = w;
        requestedPixelH_ = h;
    }
    settingsObject_ = settings;
    mode_ = *preferred;
    effectiveScale_ = 2;
    effectivePointW_ = pointW;
    effectivePointH_ = pointH;
    // Refusals of the previous size must not count against this one; a backoff still running would
    // keep enforceTargetMode from trying.
    modeRefusals_ = 0;
    modeRetryAfter_ = kDistantPast;
    // Taken before the first delay, so the poll's republish and timeout limits include it.
    const double startedAt = now();
    std::weak_ptr<MacVirtualDisplay> weak = weak_from_this();
    panelPollWork_ = main().asyncAfter(
        MacFlipCooldownPolicy::initialModeCheckDelay, [weak, w, h, flip, keptW, keptH, generation, startedAt] {
            if (auto self = weak.lock()) {
                self->pollForTargetModeAsync(w, h, flip, keptW, keptH, generation, startedAt, false);
            }
        });
}

// Takes one look per call and schedules the next, until the mode shows, the time runs out or the
// switch is superseded.
void MacVirtualDisplay::pollForTargetModeAsync(int64_t w, int64_t h, bool flip, int64_t keptW, int64_t keptH,
                                               uint64_t generation, double startedAt, bool didRepublish) {
    // Returns without touching the in-flight fields, which may belong to a newer switch by now.
    if (generation != panelTransitionGeneration_) return;
    std::optional<PixelPair> latest;
    {
        std::lock_guard lock(targetLock_);
        latest = latestRequestedSize_;
    }
    // A newer size was asked for, and its own queued request will start that switch. This one
    // gives up without calling its handler.
    if (latest && *latest != PixelPair{w, h}) {
        takeInFlight();
        return;
    }
    const double e = now() - startedAt;
    if (!showsTarget()) {
        // The list may be published again once, after the system has had republishAfterSeconds to
        // react. The second look below is needed because this call may itself have completed the
        // switch.
        const bool republished = enforceTargetMode(!didRepublish && e >= MacFlipCooldownPolicy::republishAfterSeconds);
        if (!showsTarget()) {
            if (e >= MacFlipCooldownPolicy::asyncModeWaitTimeout) {
                panelPollWork_.reset();
                const auto current = currentOrZero();
                log("🖥 虚拟屏：异步新面板模式超时未落地" + std::string("（当前 ") +
                    size(current.pixelWidth, current.pixelHeight) + "，" + "目标 " +
                    size(effectivePointW_ * effectiveScale_, effectivePointH_ * effectiveScale_) + "）—— " +
                    platform::fixedText(MacFlipCooldownPolicy::resizeFailureCooldown, 1) + " 秒后自动补翻");
                auto handler = takeInFlight();
                // Leaves the created size at the old value and holds this size back for the
                // cooldown. The handler moves on to the retry, so it can still be called when a
                // later attempt lands.
                resizeRetryAfter_ = now() + MacFlipCooldownPolicy::resizeFailureCooldown;
                resizeFailedSize_ = PixelPair{w, h};
                if (handler) {
                    scheduleAsyncDeferredAdaptation(w, h, std::move(handler),
                                                    MacFlipCooldownPolicy::resizeFailureCooldown + 0.05);
                }
                return;
            }
            std::weak_ptr<MacVirtualDisplay> weak = weak_from_this();
            const bool nextRepublished = didRepublish || republished;
            panelPollWork_ = main().asyncAfter(
                MacFlipCooldownPolicy::asyncModePollStep,
                [weak, w, h, flip, keptW, keptH, generation, startedAt, nextRepublished] {
                    if (auto self = weak.lock()) {
                        self->pollForTargetModeAsync(w, h, flip, keptW, keptH, generation, startedAt, nextRepublished);
                    }
                });
            return;
        }
    }
    panelPollWork_.reset();
    {
        std::lock_guard lock(targetLock_);
        // Recorded only now, with the mode confirmed, because flips and repeated requests are
        // judged against this size.
        createdPixelW_ = w;
        createdPixelH_ = h;
    }
    if (flip) {
        // The flip cooldown runs from the landing, not from the request.
        lastFlipAcceptedAt_ = now();
        flipRejectedSize_.reset();
        flipRejectedAt_ = kDistantPast;
    }
    resizeFailedSize_.reset();
    resizeRetryAfter_ = kDistantPast;
    auto handler = takeInFlight();
    const double a = static_cast<double>(w) / static_cast<double>(std::max<int64_t>(h, 1));
    log("🖥 虚拟屏：iPad 报了新尺寸 " + size(w, h) + "（原 " + size(keptW, keptH) +
        "）⇒ 已异步把这块屏换成 " + platform::fixedText(a, 4) + " 比例（耗时 " + n(std::llround(e * 1000)) +
        "ms，主线程零阻塞）");
    // Called last, with the state settled and the in-flight slot empty, so the handler may ask for
    // another size right away.
    if (handler) handler(w, h, a);
}

void MacVirtualDisplay::cancelPendingTransitions() {
    // Stops the deferred work and the poll and drops the waiting handler uncalled; the raised
    // generation covers a poll already under way. A mode list already published stays with the
    // display.
    auto work = [this] {
        ++panelTransitionGeneration_;
        if (pendingFlipWork_) pendingFlipWork_->cancel();
        pendingFlipWork_.reset();
        if (panelPollWork_) panelPollWork_->cancel();
        panelPollWork_.reset();
        takeInFlight();
    };
    if (main().isCurrent()) {
        work();
        return;
    }
    std::weak_ptr<MacVirtualDisplay> weak = weak_from_this();
    main().async([weak, work] {
        // The work holds a plain this, which stays valid because self is locked for the length of
        // the call.
        if (auto self = weak.lock()) work();
    });
}

// --- the synchronous variant ---

void MacVirtualDisplay::scheduleDeferredFlip(int64_t w, int64_t h, double after) {
    if (pendingFlipWork_) pendingFlipWork_->cancel();
    std::weak_ptr<MacVirtualDisplay> weak = weak_from_this();
    pendingFlipWork_ = main().asyncAfter(after, [weak, w, h] {
        auto self = weak.lock();
        if (!self) return;
        // Unlike the async variant, this does not resize on its own: it reports the size through
        // onDeferredFlipReady and leaves the next adaptTarget call to the listener.
        self->pendingFlipWork_.reset();
        if (self->onDeferredFlipReady) self->onDeferredFlipReady(w, h);
    });
}

// Drops just the deferred attempt; a switch being polled goes on. It is queued even from the main
// queue, so it takes effect after the current work there.
void MacVirtualDisplay::cancelDeferredFlip() {
    std::weak_ptr<MacVirtualDisplay> weak = weak_from_this();
    main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->pendingFlipWork_) self->pendingFlipWork_->cancel();
        self->pendingFlipWork_.reset();
    });
}

// Returns the aspect ratio when the display has this size on return. Empty covers an invalid size,
// no display yet, a deferred flip and a failed switch; the last two are reported later through
// onDeferredFlipReady. The caller waits throughout, and the main queue is held while the mode
// settles.
std::optional<double> MacVirtualDisplay::adaptTarget(int64_t w, int64_t h) {
    if (!isValidPanel(w, h)) return std::nullopt;
    {
        std::lock_guard lock(targetLock_);
        if (createdPixelW_ == 0) {
            requestedPixelW_ = w;
            requestedPixelH_ = h;
            return std::nullopt;
        }
    }
    std::optional<double> aspect;
    runOnMain([&] {
        const auto [cw, ch] = createdPixelSize();
        const PixelPair asked{w, h};
        if (asked == PixelPair{cw, ch}) {
            aspect = static_cast<double>(w) / static_cast<double>(std::max<int64_t>(h, 1));
            return;
        }
        const bool flip = isFlip(w, h);
        if (flip) {
            const double s = now() - lastFlipAcceptedAt_;
            const auto decision = flipCooldownDecision(asked, s);
            if (decision.kind == MacFlipCooldownPolicy::Decision::Kind::deferBy) {
                scheduleDeferredFlip(w, h, decision.seconds);
                log("🖥 虚拟屏：" + size(w, h) + " 与当前方向相反" + "（" + platform::fixedText(s, 2) +
                    "s 前刚翻过）⇒ " + platform::fixedText(decision.seconds, 2) + "s 后自动补翻");
                return;
            }
            flipRejectedSize_.reset();
            flipRejectedAt_ = kDistantPast;
        }
        if (now() < resizeRetryAfter_ && resizeFailedSize_ && *resizeFailedSize_ == asked) {
            scheduleDeferredFlip(w, h, std::max(resizeRetryAfter_ - now(), 0.08));
            return;
        }
        if (!applyPanelSize(w, h)) {
            // The retry comes 0.05 s after the cooldown ends, so the check above does not defer it
            // again.
            resizeRetryAfter_ = now() + MacFlipCooldownPolicy::resizeFailureCooldown;
            resizeFailedSize_ = asked;
            scheduleDeferredFlip(w, h, MacFlipCooldownPolicy::resizeFailureCooldown + 0.05);
            return;
        }
        // Set after the switch succeeded, so a failed flip does not start the flip cooldown.
        if (flip) lastFlipAcceptedAt_ = now();
        resizeFailedSize_.reset();
        resizeRetryAfter_ = kDistantPast;
        const double a = static_cast<double>(w) / static_cast<double>(h);
        log("🖥 虚拟屏：iPad 报了新尺寸 " + size(w, h) + "（原 " + size(cw, ch) + "）⇒ 已把这块屏换成 " +
            platform::fixedText(a, 4) + " 比例" + "（**同一块屏、身份不变**，桌面排列不动；画布随后按它重新对齐）");
        aspect = a;
    });
    return aspect;
}

// Publishes and waits in place, in two rounds of up to modeWaitTimeout each. False leaves the
// created size unchanged, and adaptTarget then schedules the retry.
bool MacVirtualDisplay::applyPanelSize(int64_t w, int64_t h) {
    if (displayID_.load() == 0 || !display_ || !classesAvailable()) return false;
    const auto [pointW, pointH] = DisplaySize::points(w, h, DisplaySize::current(settings_));
    auto preferred = factory_->makeMode(pointW, pointH, preferredRefreshRate());
    if (!preferred) {
        log("🖥 虚拟屏：新面板 " + size(w, h) + " 的模式造不出来（保持现状）");
        return false;
    }
    platform::VirtualDisplaySettings settings{true, modeList(*preferred)};
    if (!display_->applySettings(settings)) {
        log("🖥 虚拟屏：新面板 " + size(w, h) + " applySettings 失败（保持现状）");
        return false;
    }
    settingsObject_ = settings;
    mode_ = *preferred;
    // enforceTargetMode works out its target from these fields, so they have to change before it
    // is called.
    effectiveScale_ = 2;
    effectivePointW_ = pointW;
    effectivePointH_ = pointH;
    modeRefusals_ = 0;
    modeRetryAfter_ = kDistantPast;
    {
        std::lock_guard lock(targetLock_);
        requestedPixelW_ = w;
        requestedPixelH_ = h;
    }
    enforceTargetMode(true);
    if (!waitForTargetMode(MacFlipCooldownPolicy::modeWaitTimeout)) {
        // The second round starts with a clean count, so refusals from the first do not bring the
        // @1x downgrade closer.
        modeRefusals_ = 0;
        enforceTargetMode(true);
        if (!waitForTargetMode(MacFlipCooldownPolicy::modeWaitTimeout)) {
            const auto current = currentOrZero();
            log("🖥 虚拟屏：新面板模式没落地" + std::string("（当前 ") +
                size(current.pixelWidth, current.pixelHeight) + "，" + "目标 " +
                size(effectivePointW_ * effectiveScale_, effectivePointH_ * effectiveScale_) + "）—— " +
                platform::fixedText(MacFlipCooldownPolicy::resizeFailureCooldown, 1) + " 秒后自动补翻");
            return false;
        }
    }
    std::lock_guard lock(targetLock_);
    createdPixelW_ = w;
    createdPixelH_ = h;
    return true;
}
