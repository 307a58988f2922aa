#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// One spectrum frame for the tablet's visualiser. Always exactly `bandCount` bands, lowest
// frequency first: the constructor pads a short list with zeros and cuts a long one.
struct AudioSpectrum {
    static constexpr size_t bandCount = 24;

    std::vector<uint8_t> bands = std::vector<uint8_t>(bandCount, 0);
    uint8_t level = 0;  // mean of the bands
    uint8_t bass = 0;
    bool isBeat = false;
    uint8_t bpm = 0;  // 50 ... 240, or 0 without a tempo

    AudioSpectrum() = default;
    AudioSpectrum(std::vector<uint8_t> bands, uint8_t level, uint8_t bass, bool isBeat, uint8_t bpm)
        : bands(std::move(bands)), level(level), bass(bass), isBeat(isBeat), bpm(bpm) {
        this->bands.resize(bandCount, 0);
    }

    static AudioSpectrum silent() { return AudioSpectrum(); }

    bool operator==(const AudioSpectrum&) const = default;
};
