#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "display/session/FrameStatsReport.h"
#include "display/wire/DisplayControl.h"
#include "platform/Clock.h"

// The statistics of one session's stream: what the frame path counts into the current window,
// the tablet's render statistics, the window's close and report (the Mac line and the tablet's
// line) and the extreme tier's count of bad windows. A window is closed at the first captured
// frame 1.5 s or more after it opened, and discarded after a pause over 10 s; windows are
// measured on the monotonic clock.
//
// One lock guards all of it. Callers may hold their own locks while they note (the paced
// send's lock is held for the sent and pending counts); the class never calls out, and it logs
// only with its lock released.
class StreamStatistics {
public:
    explicit StreamStatistics(const platform::Clock& clock) : clock_(clock) {}
    StreamStatistics(const StreamStatistics&) = delete;
    StreamStatistics& operator=(const StreamStatistics&) = delete;

    // --- the frame path's counts ---
    // A frame delivered by the capturer, before the frame path.
    void noteCaptured();
    // A frame out of the encoder.
    void noteEncoded();
    // A frame the capture gate kept from the encoder.
    void noteSkippedAtSource();
    // A video message of `bytes` handed to the connection whole or as its first chunk.
    void noteSent(int64_t bytes);
    // A frame the back-pressure dropped; `keyFrameRequested` when a key frame was asked for.
    void noteDropped(bool keyFrameRequested);
    // A video message handed over at `handedOverAt` (uptime) was acknowledged now.
    void noteSendAcknowledged(double handedOverAt);
    // The depth of the send queue after a change.
    void notePendingDepth(size_t depth);

    // --- the tablet's render statistics ---
    struct RenderStatsArrival {
        // The arrival of the previous ones, 0 for none since the stream began.
        uint64_t previousAtMs = 0;
        // The uptime of the last captured frame, none while the stall watch is stopped.
        std::optional<double> lastCaptureAt;
    };
    // Keeps the newest render statistics for the next window; `nowMs` is the wall clock.
    RenderStatsArrival noteRenderStats(const DisplayControl::RenderStats& stats, uint64_t nowMs);

    // --- resets ---
    // The stall watch stopped: the next captured frame starts no capture gap.
    void forgetLastCapture();
    // A stream began: the tablet's gap and the bad windows start again, and the extreme tier's
    // check rests until `calmUntil` (uptime).
    void noteStreamBegan(double calmUntil);
    // The extreme tier's check rests until `calmUntil` and counts from nothing again.
    void calmExtremeCheck(double calmUntil);

    // --- the window ---
    // On a captured frame: the window's copy once it is due (without the capture source's and
    // the encoder's readings, which the caller adds), the counters starting again. A window
    // older than 10 s is discarded instead, and a first one opened. `now` is the uptime.
    std::optional<FrameStatsWindow> closeWindowIfDue(double now);
    // The window's report lines, on the statistics queue. When the extreme tier's link has
    // been bad for five windows in a row, the reasons of the fall-back.
    std::optional<std::string> report(const FrameStatsWindow& window, int32_t capBps);
    // One window's verdict for the extreme tier at the bitrate cap `capBps`: the reasons of
    // the fall-back after five bad windows in a row, none otherwise.
    std::optional<std::string> noteExtremeLinkHealth(const FrameStatsWindow& window, double encFps, double outFps,
                                                     bool peerBad, double mbps, int32_t capBps);

    // What the current window has counted so far.
    struct Counts {
        int64_t skippedAtSource = 0;
        int64_t sent = 0;
        int64_t sentBytes = 0;
        int64_t maxFrameBytes = 0;
        int64_t dropped = 0;
        int64_t keyFrameRequests = 0;
        size_t ackLatencySamples = 0;
    };
    Counts counts() const;

private:
    void resetWindowLocked(double now);

    const platform::Clock& clock_;
    mutable std::mutex lock_;
    // Under lock_: the current window.
    int64_t capturedSinceReport_ = 0;
    int64_t encodedSinceReport_ = 0;
    int64_t sentSinceReport_ = 0;
    int64_t sentBytesSinceReport_ = 0;
    int64_t maxFrameBytesSinceReport_ = 0;
    int64_t droppedSinceReport_ = 0;
    int64_t keyFrameReqSinceReport_ = 0;
    int64_t skippedAtSourceSinceReport_ = 0;
    std::vector<double> captureGapSamples_;
    std::vector<double> encodeGapSamples_;
    std::vector<double> sendAckLatencySamples_;
    int64_t pendingDepthMax_ = 0;
    int64_t pendingDepthSum_ = 0;
    int64_t pendingDepthSamples_ = 0;
    std::optional<double> lastCaptureAt_;
    std::optional<double> lastEncodeAt_;
    std::optional<double> lastStatsReport_;
    std::optional<DisplayControl::RenderStats> latestIPadStats_;
    bool ipadStatsFresh_ = false;
    uint64_t latestIPadStatsRecvAtMs_ = 0;
    uint64_t lastIPadStatsAtMs_ = 0;
    // Under lock_: across windows.
    int prevWindowSent_ = 0;
    int extremeBadWindows_ = 0;
    double extremeCalmUntil_ = 0;
};
