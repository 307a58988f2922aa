#pragma once

#include <cstdint>

// Whether a capture start may keep what it brought up: only the start of the current
// generation, and only while no stop was asked for. A late result of an older start is
// discarded. Pure; any thread.
struct CaptureGenerationPolicy {
    static constexpr bool shouldCommit(uint64_t taskGeneration, uint64_t currentGeneration, bool stopRequested) {
        return taskGeneration == currentGeneration && !stopRequested;
    }
};
