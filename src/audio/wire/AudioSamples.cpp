/*
 * Handles samples byte by byte, low byte first, so the buffer needs neither alignment nor a
 * particular host byte order.
 */
#include "audio/wire/AudioSamples.h"

#include <algorithm>
#include <cmath>

namespace AudioSamples {
namespace {

int16_t sampleAt(const uint8_t* pcm, size_t i) {
    return static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
}

}  // namespace

std::vector<uint8_t> scaled(const uint8_t* pcm, size_t size, float gain) {
    std::vector<uint8_t> out(size, 0);
    const size_t samples = size / 2;
    for (size_t i = 0; i < samples; ++i) {
        // At gain 0.5 a sample of -3 gives -1.5, rounds to -2 and is stored as FE FF.
        const float v = std::round(gain * static_cast<float>(sampleAt(pcm, i)));
        const auto s = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f)));
        out[2 * i] = static_cast<uint8_t>(s);
        out[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
    return out;
}

double rmsLevel(const uint8_t* pcm, size_t size) {
    const size_t samples = size / 2;
    double sum = 0;
    for (size_t i = 0; i < samples; ++i) {
        const double x = static_cast<double>(sampleAt(pcm, i)) / 32768.0;
        sum += x * x;
    }
    // The floor of 1 makes an empty block 0 instead of 0/0, which is not a number.
    return std::sqrt(sum / static_cast<double>(std::max<size_t>(samples, 1)));
}

}  // namespace AudioSamples
