#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The sample arithmetic both capture sources and the forwarder share. Pure and allocation-free
// where a real-time thread calls it.
namespace AudioSamples {

// A float sample as the channel's 16-bit value: not finite is 0, 1 and above is 32,767,
// anything else is clamped below at -1, scaled by 32,767 and truncated toward zero.
inline int16_t toInt16(float value) {
    if (!(value - value == 0.0f)) return 0;  // infinite or not a number
    if (value >= 1.0f) return 32767;
    if (value < -1.0f) value = -1.0f;
    return static_cast<int16_t>(value * 32767.0f);
}

inline void putFrame(uint8_t* out, size_t frame, float left, float right) {
    const auto l = static_cast<uint16_t>(toInt16(left));
    const auto r = static_cast<uint16_t>(toInt16(right));
    uint8_t* p = out + frame * 4;
    p[0] = static_cast<uint8_t>(l);
    p[1] = static_cast<uint8_t>(l >> 8);
    p[2] = static_cast<uint8_t>(r);
    p[3] = static_cast<uint8_t>(r >> 8);
}

// One block scaled by `gain` (0 < gain < 1): each whole sample times the gain in float,
// rounded half away from zero and clamped; a trailing odd byte stays 0.
std::vector<uint8_t> scaled(const uint8_t* pcm, size_t size, float gain);

// The block's RMS level as a fraction of full scale (a sample over 32,768).
double rmsLevel(const uint8_t* pcm, size_t size);

}  // namespace AudioSamples
