#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "display/session/ScreenCapturing.h"
#include "platform/LogThrottle.h"

// What a display session watches in its captured frames: the last frame, kept for the
// keep-alive of a static screen, with the capture gate's last admission to the encoder; and the
// run of near-black frames with its bounded rescues, frame dumps and full-screen probes. The
// session samples the pixels and acts; this object keeps the state and decides what is due.
//
// One lock guards all of it. The watch calls nothing and takes no other lock, so it may be
// called under any lock of the session.
class FrameWatch {
public:
    // The keep-alive: the kept frame goes to the encoder again once nothing reached it this long.
    static constexpr double keepaliveAfter = 0.8;
    // The capture gate: a frame is skipped at this send backlog unless nothing was admitted for
    // `captureGateMaxSkip` seconds.
    static constexpr int captureGateBacklog = 5;
    static constexpr double captureGateMaxSkip = 0.4;

    // --- the keep-alive and the capture gate ---
    // A captured frame is kept; whether the gate admits it to the encoder at the send backlog
    // (then its time is the last admission).
    bool admitCaptured(const PixelBufferPtr& frame, int backlog, double now);
    // The kept frame, once nothing was admitted for `keepaliveAfter` seconds; with the time of
    // the last admission.
    struct KeepaliveDue {
        PixelBufferPtr frame;
        double lastAdmittedAt = 0;
    };
    std::optional<KeepaliveDue> keepaliveDue(double now) const;
    // Drops the kept frame when it is still this one; `nullptr` drops whatever is kept.
    void forgetKept(const PixelBufferPtr& frame);
    // A keep-alive frame went to the encoder: its count, and whether it is logged (at most once
    // in 30 s).
    struct KeepaliveSent {
        int64_t count = 0;
        bool log = false;
    };
    KeepaliveSent noteKeepaliveSent(double now);
    int64_t keepalivesSent() const;

    // --- the near-black run ---
    // Whether a frame at `now` is sampled (at most 4 times a second); a sample notes its time.
    bool nearBlackSampleDue(double now);
    // The sample's verdict; the log text of a run that began ("开始（亮度 " + range) or ended
    // ("恢复（亮度 " + range), else empty. A bright frame clears the rescues.
    std::string noteNearBlackSample(bool nearBlack, double now, const std::string& range);
    // A dump of the frame, numbered from 1, when one is due (at most 8, 3 s apart); else 0.
    int claimFrameDump(double now);
    // A probe of the full-screen Space, numbered from 1, when one is due (at most 6, 4 s
    // apart); else 0.
    int claimSpaceProbe(double now);
    struct DarkRun {
        double since = 0;
        double lastDarkAt = 0;
        double rescueAt = 0;
        int rescues = 0;
    };
    DarkRun darkRun() const;
    void noteRescue(double now, int rescues);
    // A stream begins: the sampling, the run and its rescues start again; the dumps and probes
    // keep their counts for the session.
    void streamBegan();
    int frameDumps() const;
    int spaceProbes() const;

private:
    mutable std::mutex lock_;
    // The keep-alive.
    PixelBufferPtr kept_;
    double lastAdmittedAt_ = 0;
    int64_t keepalivesSent_ = 0;
    platform::LogThrottle keepaliveLog_{30};
    // The near-black run.
    double lastSampleAt_ = 0;
    double nearBlackSince_ = 0;
    double lastNearBlackAt_ = 0;
    double rescueAt_ = 0;
    int rescues_ = 0;
    double lastDumpAt_ = 0;
    int dumps_ = 0;
    double lastSpaceProbeAt_ = 0;
    int spaceProbes_ = 0;
};
