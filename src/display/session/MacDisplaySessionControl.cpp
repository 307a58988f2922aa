// The receive loop of the video connection and the dispatch of the tablet's control input.
#include <cmath>
#include <type_traits>

#include "display/session/DisplayInputContext.h"
#include "display/session/MacDisplaySession.h"
#include "display/session/MacUserActivity.h"
#include "platform/NumberText.h"
#include "seams/HubInputSeams.h"
#include "seams/InputSeams.h"

namespace {

// Bytes from the video connection become frames, frames become control operations, and each
// operation ends in the stream control or in one branch of handleControl. The next read is
// requested only after the current chunk is handled, so this connection's operations apply in
// arrival order. Starts and stops run under the session's stream lock, input under the
// process-wide input lock. Touch moves also depend on state set beforehand: setPendingTouchBatch
// leaves a stamp and gap for the next applyTouchDrag, and touchDragSampleStamp_ carries the time
// line from sample to sample.
constexpr size_t maxReadBytes = 65'536;

// Depends on the type, so the static_assert in handleControl fires only when an operation without
// a branch reaches it; a plain false could be rejected without any such operation.
template <class>
[[maybe_unused]] inline constexpr bool alwaysFalse = false;

// Every Float field of the operation is finite. A NaN or infinity would travel into the
// pointer arithmetic and the gesture state, so such an operation is dropped whole.
bool fieldsAreFinite(const DisplayControl& control) {
    return std::visit(
        [](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // Matches by members, not by type, so a new operation with nx and ny is covered at
            // once. One with other floating-point fields needs its own branch, or the last one
            // lets it pass unchecked.
            if constexpr (requires {
                              v.nx;
                              v.ny;
                          }) {
                return std::isfinite(v.nx) && std::isfinite(v.ny);
            } else if constexpr (std::is_same_v<T, DisplayControl::Scroll>) {
                return std::isfinite(v.dx) && std::isfinite(v.dy);
            } else if constexpr (std::is_same_v<T, DisplayControl::PointerGain>) {
                return std::isfinite(v.gain);
            } else if constexpr (std::is_same_v<T, DisplayControl::Pinch>) {
                return std::isfinite(v.delta);
            } else {
                return true;
            }
        },
        control.value());
}

}  // namespace

// Gives the cursor channel the same check: its operations do not pass through handle, and the
// helper is local to this source.
bool MacDisplaySession::fieldsAreFiniteForDispatch(const DisplayControl& control) { return fieldsAreFinite(control); }

// A read completes from a single byte on, so short control frames do not wait for a full buffer.
// The weak pointer keeps a pending read from holding the session alive.
void MacDisplaySession::receiveLoop() {
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    connection_->receive(1, maxReadBytes, [weak](platform::Bytes data, bool isComplete, std::error_code error) {
        if (auto self = weak.lock()) self->onReceived(data, isComplete, error);
    });
}

void MacDisplaySession::onReceived(const platform::Bytes& data, bool isComplete, std::error_code error) {
    if (!data.empty()) {
        // Data is handled before the end or error is looked at, because the last chunk can arrive
        // together with either.
        for (const auto& frame : accumulator_.ingest(data)) {
            if (isTerminating()) break;
            handle(frame.channel, frame.payload);
        }
    }
    // Tested ahead of the stream's end, so the reported reason is the overlong frame even when
    // both occur. Returning here requests no further read.
    if (oversizedFrame_) {
        terminate("iPad 断开（控制帧超长）");
        return;
    }
    if (isComplete || error) {
        terminate("iPad 断开（" + (error ? error.message() : std::string("流结束")) + "）");
        return;
    }
    receiveLoop();
}

// Frames of another channel, undecodable payloads and operations with non-finite fields are
// dropped one by one; the connection stays open.
void MacDisplaySession::handle(DisplayWire::Channel channel, const DisplayWire::Bytes& payload) {
    if (channel != DisplayWire::Channel::control) return;
    const auto control = DisplayControl::decode(payload);
    if (!control || !fieldsAreFinite(*control)) return;
    handleControl(*control);
}

uint32_t MacDisplaySession::inputDisplayID() const {
    if (currentCaptureMode() == DisplayCaptureMode::virtual_) {
        // An id of 0 means there is no virtual display to address, so input falls back to the main
        // display.
        if (const uint32_t id = virtualDisplay_->displayID(); id != 0) return id;
    }
    return mainDisplayID();
}

void MacDisplaySession::handleControl(const DisplayControl& control) {
    using C = DisplayControl;
    // Set before any early return, so a keep-awake counts as activity although it does nothing
    // else.
    peerActivityAt_ = env_.clock->mediaTime();
    if (isStreamControl(control)) {
        applyStreamControl(control);
        return;
    }
    if (control.as<C::WifiKeepAwake>()) return;
    // One process-wide input lock: operations from the two connections of a slot (and of the
    // other slot) never interleave inside the applier or the touch time line.
    std::lock_guard inputLock(DisplayInputContext::inputLock());

    const platform::Rect rect = inputRectForSession();
    auto& applier = *env_.applier;
    auto& touch = *env_.touchDrag;
    auto& gestures = *env_.gestures;
    auto& grab = *env_.windowGrab;
    // The operations carry positions but no display, so this session's display and rectangle are
    // set around the whole action.
    DisplayInputContext::withDisplay(inputDisplayID(), rect, [&] {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, C::PointerMove>) {
                    applier.movePointer(v.nx, v.ny, true);
                } else if constexpr (std::is_same_v<T, C::Button>) {
                    applier.button(v.button, v.down, false);
                } else if constexpr (std::is_same_v<T, C::Scroll>) {
                    // The content-stall check weighs the scrolls against an unchanged picture.
                    MacUserActivity::noteScroll(v.dx, v.dy, env_.clock->uptime());
                    env_.media->scroll(v.dx, v.dy);
                } else if constexpr (std::is_same_v<T, C::PointerGain>) {
                    applier.setPointerGain(v.gain);
                } else if constexpr (std::is_same_v<T, C::Hello>) {
                    {
                        // Taken inside the input lock and released before warmUpAX. Code holding
                        // peerLock_ must not go on to take the input lock, or the two orders could
                        // deadlock.
                        std::lock_guard lock(peerLock_);
                        peerSupportsHEVC_ = v.supportsHEVC;
                    }
                    grab.warmUpAX();
                } else if constexpr (std::is_same_v<T, C::RenderStats>) {
                    noteIPadRenderStats(v);
                } else if constexpr (std::is_same_v<T, C::Pinch>) {
                    // Momentum left from a scroll is stopped first, so it does not run on into the
                    // zoom.
                    applier.cancelScrollMomentum();
                    gestures.pinch(v.delta, true);
                } else if constexpr (std::is_same_v<T, C::MediaVolume>) {
                    env_.media->volume(v.step);
                } else if constexpr (std::is_same_v<T, C::MediaSeek>) {
                    env_.media->seek(v.step);
                } else if constexpr (std::is_same_v<T, C::SpaceSwitch>) {
                    gestures.switchSpace(v.forward);
                } else if constexpr (std::is_same_v<T, C::TouchDrag>) {
                    applyTouchDrag(v.phase, v.nx, v.ny, v.dtMs);
                } else if constexpr (std::is_same_v<T, C::DoubleClick>) {
                    touch.doubleClick(v.nx, v.ny);
                } else if constexpr (std::is_same_v<T, C::TripleClick>) {
                    touch.tripleClick(v.nx, v.ny);
                } else if constexpr (std::is_same_v<T, C::TouchHold>) {
                    touch.hold(v.nx, v.ny);
                } else if constexpr (std::is_same_v<T, C::TouchDown>) {
                    touch.touchDown(v.nx, v.ny);
                } else if constexpr (std::is_same_v<T, C::TouchUp>) {
                    touch.touchUp(v.nx, v.ny);
                } else if constexpr (std::is_same_v<T, C::TouchLock>) {
                    touch.touchLock(v.nx, v.ny);
                } else if constexpr (std::is_same_v<T, C::HotZoneConfig>) {
                    grab.applyHotZoneConfig(v.corner, v.edge);
                } else if constexpr (std::is_same_v<T, C::GrabStart>) {
                    grab.begin(applier.lastGlobalPoint(), std::nullopt);
                } else if constexpr (std::is_same_v<T, C::GrabEnd>) {
                    grab.end();
                } else if constexpr (std::is_same_v<T, C::MissionControl>) {
                    gestures.missionControl();
                } else if constexpr (std::is_same_v<T, C::AppExpose>) {
                    gestures.appExpose();
                } else if constexpr (std::is_same_v<T, C::PencilTap>) {
                    applier.pencilTap();
                } else if constexpr (std::is_same_v<T, C::Start> || std::is_same_v<T, C::Stop> ||
                                     std::is_same_v<T, C::WifiKeepAwake>) {
                    // handled above
                } else {
                    static_assert(alwaysFalse<T>, "every operation has its action");
                }
            },
            control.value());
    });
}

// The cursor channel also uses this to decide whether to take the input lock. An operation added
// here leaves that lock on both connections and must be handled in applyStreamControl, which
// ignores what it does not know.
bool MacDisplaySession::isStreamControl(const DisplayControl& control) {
    return control.as<DisplayControl::Start>() || control.as<DisplayControl::Stop>();
}

void MacDisplaySession::applyStreamControl(const DisplayControl& control) {
    // A start configures the encoder and may wait on the virtual display: it takes this
    // session's stream lock, never the input lock that both tablets' input shares, so one
    // tablet starting its stream never holds up the other's touches. The stop's release of
    // held buttons takes the input lock inside the applier.
    std::lock_guard streamLock(streamControlLock_);
    if (const auto* start = control.as<DisplayControl::Start>()) {
        beginStreaming(start->width, start->height, start->fps);
    } else if (control.as<DisplayControl::Stop>()) {
        stopStreaming();
    }
}

// The cursor channel calls this with the input lock already held, so that lock has to be
// recursive. Passing two empty values at the end of a batch keeps its stamp from reaching a later
// touch.
void MacDisplaySession::setPendingTouchBatch(std::optional<double> stamp, std::optional<double> batchGap) {
    std::lock_guard inputLock(DisplayInputContext::inputLock());
    pendingTouchStamp_ = stamp;
    pendingTouchBatchGap_ = batchGap;
}

void MacDisplaySession::applyTouchDrag(uint8_t phase, float nx, float ny, std::optional<uint16_t> dtMs) {
    std::lock_guard inputLock(DisplayInputContext::inputLock());
    auto& clock = *env_.clock;
    auto& touch = *env_.touchDrag;
    const double t0 = clock.mediaTime();
    // Both values are taken and cleared whatever the phase, so a stamp serves one sample at most.
    const auto pendingStamp = std::exchange(pendingTouchStamp_, std::nullopt);
    const auto pendingGap = std::exchange(pendingTouchBatchGap_, std::nullopt);
    switch (phase) {
        case 1:
            // Zero means no earlier sample, so the first move is not measured against the previous
            // touch.
            touchDragSampleStamp_ = 0;
            touch.begin(nx, ny);
            break;
        case 2: {
            const double now = clock.mediaTime();
            const double prev = touchDragSampleStamp_;
            const double dt = dtMs ? *dtMs / 1000.0 : 0;
            std::optional<double> arrival;
            // A stamp may lie up to 0.5 ms ahead of the clock and is then pulled back to now; one
            // further ahead is not used for the time line.
            if (pendingStamp && *pendingStamp > 0 && *pendingStamp <= now + 0.0005) {
                double s = std::min(now, *pendingStamp);
                // A stamp up to 20 ms behind the previous sample is raised to it, so time does not
                // run backwards: after 10.000, 9.995 becomes 10.000. A stamp of 9.970 is too far
                // back and is kept, moving the time line with it.
                if (prev > 0 && prev - s <= 0.02) {
                    s = std::max(s, prev);
                    // Samples arriving together have nearly equal stamps, so they are spread by
                    // the sender's interval. With prev 10.000, an interval of 8 ms and a stamp of
                    // 10.002, the step of 2 ms is under half the interval and the sample moves to
                    // 10.008, but never past now.
                    if (dt > 0 && s < now && s - prev < dt * 0.5) s = std::min(now, prev + dt);
                }
                touchDragSampleStamp_ = s;
                arrival = s;
            } else if (dtMs && *dtMs != 0) {
                // Without a usable stamp the time line is built from intervals: at now 5.000 a
                // first move with 16 ms is placed at 4.984, and later ones add their interval to
                // the previous sample, capped at now.
                double s = prev == 0 ? now - dt : prev + dt;
                s = std::min(s, now);
                touchDragSampleStamp_ = s;
                arrival = s;
            } else {
                arrival = pendingStamp;
            }
            // The limiter is asked last, so only late samples use up its allowance. The move is
            // still passed on.
            if (touchDragSampleStamp_ > 0 && now - touchDragSampleStamp_ > 0.09 && touchDragLagLog_.allow(now)) {
                log("🕒 单指时间轴整体落后 " + platform::fixedText((now - touchDragSampleStamp_) * 1000, 0) +
                    "ms（>90ms 才算异常，批内铺开不算）");
            }
            // Unlike dt above, this keeps a reported interval of 0 apart from a missing one.
            const std::optional<double> sampleDt = dtMs ? std::optional<double>(*dtMs / 1000.0) : std::nullopt;
            touch.move(nx, ny, arrival, sampleDt, pendingGap);
            break;
        }
        case 4:
            touch.cancel();
            break;
        case 5:
            touch.nudgePointer(nx, ny);
            break;
        // Phase 3 and unknown numbers end the touch, so an unexpected phase does not leave it
        // open.
        default:
            touch.end();
            break;
    }
    // t0 was read after the lock was taken, so this measures the handling itself and not the wait
    // for the lock.
    const double after = clock.mediaTime();
    if (after - t0 >= 0.04 && touchDragStallLog_.allow(after)) {
        log("🧷 输入处理阻塞：touchDrag 第 " + std::to_string(phase) + " 段耗时 " +
            platform::fixedText((after - t0) * 1000, 0) +
            "ms（期间到达的帧只能排队，随后被一次性重放 ⇒ 滚动一顿一顿）");
    }
}

// Judges a silence between two reports by what the capture did meanwhile. A key frame is requested
// only when neither an idle capture nor a recent rebuild explains the gap.
void MacDisplaySession::noteIPadRenderStats(const DisplayControl::RenderStats& stats) {
    const uint64_t nowMs = wallClockMs();
    const auto arrival = stats_.noteRenderStats(stats, nowMs);
    const uint64_t prevMs = arrival.previousAtMs;
    const std::optional<double> lastCapture = arrival.lastCaptureAt;
    double stall = 0;
    {
        std::lock_guard lock(statsLock_);
        stall = lastStallRecoveryAt_;
    }
    // The first report, a wall clock that stood still or went back, and gaps under 4 s are
    // ignored. The order matters: the unsigned subtraction would wrap if the previous time were
    // later.
    if (prevMs == 0 || prevMs >= nowMs || nowMs - prevMs < 4'000) return;
    const double gap = static_cast<double>(nowMs - prevMs) / 1000;
    const double uptime = env_.clock->uptime();
    // Without any capture time the idle time counts as 0, so the capture is not blamed.
    const double captureIdle = lastCapture ? uptime - *lastCapture : 0;
    const auto ours = [&] {
        log("🖥 显示器：iPad 的回报断了 " + platform::fixedText(gap, 1) + "s —— 但采集端同期也停了 " +
            platform::fixedText(captureIdle, 1) + "s ⇒ 是**我们没发帧**，iPad 只是没得回（不补关键帧）");
    };
    if (stall > 0) {
        if (captureIdle >= 3) {
            ours();
            return;
        }
        // With a gap of 6 s and a rebuild 5 s ago, the rebuild is taken as the cause and nothing
        // is requested; a rebuild 20 s ago no longer counts.
        if (uptime - stall < 8) {
            log("🖥 显示器：iPad 的回报断了 " + platform::fixedText(gap, 1) + "s —— 而 " +
                platform::fixedText(uptime - stall, 1) +
                "s 前刚重建过采集流 ⇒ 缺口在我们这边，不能算它切走了（不额外补关键帧）");
            return;
        }
    } else if (captureIdle >= 3) {
        ours();
        return;
    }
    bool request = false;
    {
        // Test and update share one lock, so two reports cannot both pass. A refused request
        // leaves the time unchanged, so repeated gaps do not prolong the wait.
        std::lock_guard lock(statsLock_);
        if (uptime - lastGapKeyFrameAt_ >= gapKeyFrameMinInterval_) {
            lastGapKeyFrameAt_ = uptime;
            request = true;
        }
    }
    if (!request) {
        log("🖥 显示器：iPad 的回报断了 " + platform::fixedText(gap, 1) + "s，但 " +
            platform::fixedText(gapKeyFrameMinInterval_, 1) + "s 内刚补过关键帧 ⇒ 跳过（限流防正反馈）");
        return;
    }
    log("🖥 显示器：iPad 的回报断了 " + platform::fixedText(gap, 1) +
        "s（切去了别的 App / 挂起）⇒ 补一个关键帧，回来立刻有画面");
    encoder_->requestKeyFrame();
}
