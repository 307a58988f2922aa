/*
 * Checks that an audio spectrum is brought to 24 bands whatever length it is built from, by
 * cutting or zero-filling, and that equality compares the result.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "audio/wire/AudioSpectrum.h"

namespace {

std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> bands(n);
    // Band i holds i + 1, so no given band is zero and a zero in the result can only be filling.
    // The largest n used, 200, still fits a byte.
    std::iota(bands.begin(), bands.end(), uint8_t{1});
    return bands;
}

TEST(AudioSpectrumTest, AlwaysHoldsTwentyFourBands) {
    for (size_t n : {0u, 1u, 23u, 24u, 25u, 200u}) {
        const AudioSpectrum spectrum(counting(n), 9, 8, true, 120);
        ASSERT_EQ(spectrum.bands.size(), AudioSpectrum::bandCount) << n;
        for (size_t i = 0; i < AudioSpectrum::bandCount; ++i) {
            // The given bands in place, zeros after them.
            EXPECT_EQ(spectrum.bands[i], i < n ? uint8_t(i + 1) : 0) << n << " band " << i;
        }
        EXPECT_EQ(spectrum.level, 9);
        EXPECT_EQ(spectrum.bass, 8);
        EXPECT_TRUE(spectrum.isBeat);
        EXPECT_EQ(spectrum.bpm, 120);
    }
}

TEST(AudioSpectrumTest, SilentAndEquality) {
    const AudioSpectrum silent = AudioSpectrum::silent();
    EXPECT_EQ(silent.bands, std::vector<uint8_t>(24, 0));
    EXPECT_EQ(silent, AudioSpectrum({}, 0, 0, false, 0));
    // Both sides are cut to the values 1 to 24 before they are compared, so the six extra bands
    // leave no trace.
    EXPECT_EQ(AudioSpectrum(counting(30), 1, 2, false, 3), AudioSpectrum(counting(24), 1, 2, false, 3));
    EXPECT_NE(AudioSpectrum({}, 0, 0, true, 0), silent);
    EXPECT_NE(AudioSpectrum({1}, 0, 0, false, 0), silent);
}

}  // namespace
