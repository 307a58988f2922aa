/*
 * Tracks the captured frames of a stream: whether each is passed on under backlog, when the kept
 * one is due again, how long the picture has been nearly black, and how many dumps and probes may
 * still be made. One mutex guards this state. Times come in as `now`, so callers must use the same
 * clock in seconds throughout.
 */
#include "display/session/FrameWatch.h"

namespace {

constexpr double sampleEvery = 0.25;
constexpr int maxFrameDumps = 8;
constexpr double dumpSpacing = 3;
constexpr int maxSpaceProbes = 6;
constexpr double probeSpacing = 4;

}  // namespace

bool FrameWatch::admitCaptured(const PixelBufferPtr& frame, int backlog, double now) {
    std::lock_guard lock(lock_);
    // Kept even when the gate skips it, so a later keepalive has the newest picture.
    kept_ = frame;
    // A backlog can't hold frames back forever: a skip leaves `lastAdmittedAt_` alone, so one
    // passes once `captureGateMaxSkip` has gone by.
    const bool skip = backlog >= captureGateBacklog && now - lastAdmittedAt_ < captureGateMaxSkip;
    if (!skip) lastAdmittedAt_ = now;
    return !skip;
}

std::optional<FrameWatch::KeepaliveDue> FrameWatch::keepaliveDue(double now) const {
    std::lock_guard lock(lock_);
    if (now - lastAdmittedAt_ < keepaliveAfter || !kept_) return std::nullopt;
    return KeepaliveDue{kept_, lastAdmittedAt_};
}

void FrameWatch::forgetKept(const PixelBufferPtr& frame) {
    std::lock_guard lock(lock_);
    // A null frame clears whatever is kept; otherwise a newer frame that has since replaced the
    // given one stays.
    if (!frame || kept_ == frame) kept_.reset();
}

FrameWatch::KeepaliveSent FrameWatch::noteKeepaliveSent(double now) {
    std::lock_guard lock(lock_);
    // Counts as an admission, restarting both the keepalive wait and the gate's skip limit.
    lastAdmittedAt_ = now;
    return {++keepalivesSent_, keepaliveLog_.allow(now)};
}

int64_t FrameWatch::keepalivesSent() const {
    std::lock_guard lock(lock_);
    return keepalivesSent_;
}

bool FrameWatch::nearBlackSampleDue(double now) {
    std::lock_guard lock(lock_);
    if (now - lastSampleAt_ < sampleEvery) return false;
    lastSampleAt_ = now;
    return true;
}

std::string FrameWatch::noteNearBlackSample(bool nearBlack, double now, const std::string& range) {
    std::lock_guard lock(lock_);
    std::string message;
    if (nearBlack) {
        // Zero means no dark run, so only the first dark sample and the first bright one after it
        // return text; those between return an empty string.
        if (nearBlackSince_ == 0) {
            nearBlackSince_ = now;
            message = "开始（亮度 " + range;
        }
        lastNearBlackAt_ = now;
    } else {
        if (nearBlackSince_ != 0) message = "恢复（亮度 " + range;
        rescues_ = 0;
        nearBlackSince_ = 0;
        lastNearBlackAt_ = 0;
    }
    return message;
}

int FrameWatch::claimFrameDump(double now) {
    std::lock_guard lock(lock_);
    // A refused claim returns 0 and leaves the spacing untouched; granted ones are numbered 1 to
    // 8.
    if (dumps_ >= maxFrameDumps || now - lastDumpAt_ < dumpSpacing) return 0;
    lastDumpAt_ = now;
    return ++dumps_;
}

int FrameWatch::claimSpaceProbe(double now) {
    std::lock_guard lock(lock_);
    if (spaceProbes_ >= maxSpaceProbes || now - lastSpaceProbeAt_ < probeSpacing) return 0;
    lastSpaceProbeAt_ = now;
    return ++spaceProbes_;
}

FrameWatch::DarkRun FrameWatch::darkRun() const {
    std::lock_guard lock(lock_);
    return {nearBlackSince_, lastNearBlackAt_, rescueAt_, rescues_};
}

void FrameWatch::noteRescue(double now, int rescues) {
    std::lock_guard lock(lock_);
    rescueAt_ = now;
    rescues_ = rescues;
}

void FrameWatch::streamBegan() {
    std::lock_guard lock(lock_);
    // Only the darkness state starts over; the kept frame and the dump and probe counts carry on
    // into the new stream.
    lastSampleAt_ = nearBlackSince_ = lastNearBlackAt_ = rescueAt_ = 0;
    rescues_ = 0;
}

int FrameWatch::frameDumps() const {
    std::lock_guard lock(lock_);
    return dumps_;
}

int FrameWatch::spaceProbes() const {
    std::lock_guard lock(lock_);
    return spaceProbes_;
}
