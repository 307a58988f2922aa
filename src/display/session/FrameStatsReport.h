#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "display/wire/DisplayControl.h"

// The copy of one statistics window of a stream, handed to the report.
struct FrameStatsWindow {
    double elapsed = 0;  // seconds
    int64_t captured = 0;
    int64_t encoded = 0;
    int64_t sent = 0;
    int64_t sentBytes = 0;
    int64_t dropped = 0;
    int64_t keyFrames = 0;
    int64_t maxFrameBytes = 0;
    std::vector<double> captureGaps;  // ms
    std::vector<double> encodeGaps;
    std::vector<double> sendAckLatencies;
    int64_t pendingDepthMax = 0;
    double pendingDepthAvg = 0;
    int64_t skippedAtSource = 0;
    std::optional<DisplayControl::RenderStats> iPadStats;  // only when fresh
    bool iPadWasFresh = false;
    uint64_t iPadStatsRecvAtMs = 0;
    int64_t sckComplete = 0;
    int64_t sckIdle = 0;
    int64_t sckOther = 0;
    double sckGap = -1;  // seconds since the last frame with content; -1 for none
    int64_t keyBytes = 0;
    int64_t keyCount = 0;
    int64_t deltaBytes = 0;
};

// The texts and rules of a window's report. Pure.
struct FrameStatsReport {
    // "p50 … / p99 … / max …ms", "n/a" under 2 samples.
    static std::string gapSummary(std::vector<double> samples);
    // The sample at p of the sorted samples, rounded; none under 2 samples.
    static std::optional<int64_t> percentile(std::vector<double> samples, double p);

    struct Rates {
        double capFps = 0;
        double encFps = 0;
        double outFps = 0;
        double mbps = 0;
    };
    static Rates rates(const FrameStatsWindow& w);
    static std::string macLine(const FrameStatsWindow& w);

    // The difference of the tablet's stamps, when both are set and within a minute.
    struct EndToEnd {
        bool available = false;
        bool usable = false;
        int64_t pipe = 0;
        int64_t skew = 0;
    };
    static EndToEnd endToEnd(const DisplayControl::RenderStats& s, uint64_t recvAtMs);
    // The tablet's line, none without fresh statistics; `peerBad` says whether it holds hard
    // evidence of loss on the tablet's side.
    static std::optional<std::string> iPadLine(const FrameStatsWindow& w, int64_t prevWindowSent, bool* peerBad);
};
