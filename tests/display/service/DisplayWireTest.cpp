/*
 * Pins the raw values of the one-byte wire enums, the rejection of unknown values and the payload
 * limit, so that renumbering a case fails here.
 */
#include <gtest/gtest.h>

#include "display/service/DisplayWire.h"

namespace {

TEST(DisplayWireTest, OneByteValues) {
    using DisplayWire::CaptureMode;
    using DisplayWire::Channel;
    using DisplayWire::Codec;
    EXPECT_EQ(platform::fromRaw<CaptureMode>(0), CaptureMode::mirror);
    EXPECT_EQ(platform::fromRaw<CaptureMode>(1), CaptureMode::virtual_);
    // The first value past the known cases must give nothing, not a neighbouring case.
    EXPECT_EQ(platform::fromRaw<CaptureMode>(2), std::nullopt);
    EXPECT_EQ(DisplayWire::missing, CaptureMode::mirror);
    EXPECT_EQ(platform::fromRaw<Channel>(3), Channel::cursor);
    EXPECT_EQ(platform::fromRaw<Channel>(4), std::nullopt);
    EXPECT_EQ(platform::fromRaw<Codec>(1), Codec::hevc);
    EXPECT_EQ(platform::fromRaw<Codec>(2), std::nullopt);
    // 8 × 1024 × 1024.
    EXPECT_EQ(DisplayWire::maxPayload, 8'388'608u);
}

}  // namespace
