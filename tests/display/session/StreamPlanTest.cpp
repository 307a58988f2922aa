#include <gtest/gtest.h>

#include "display/session/StreamPlan.h"
#include "display/settings/DisplayQuality.h"
#include "platform/Settings.h"

using StreamPlan::PixelSize;

namespace {

TEST(StreamPlanTest, FrameRateIsAtLeast15AndAtMost60) {
    const std::pair<int, int> rows[] = {{0, 15}, {1, 15}, {15, 15}, {16, 16}, {60, 60}, {61, 60}, {120, 60}, {255, 60}};
    for (const auto& [asked, expected] : rows) {
        EXPECT_EQ(StreamPlan::frameRate(static_cast<uint8_t>(asked)), expected) << asked;
    }
}

TEST(StreamPlanTest, CanvasIsTheRequestMadeEvenOrTheMainDisplay) {
    struct Row {
        uint16_t w, h;
        PixelSize expected;
        bool fromMain;
    };
    const PixelSize main{1441, 901};
    const Row rows[] = {
        {1366, 1024, {1366, 1024}, false},
        {2389, 1669, {2388, 1668}, false},
        {0, 1024, {1440, 900}, true},
        {1366, 1, {1440, 900}, true},  // 1 rounds to 0
        {2, 2, {2, 2}, false},
    };
    for (const auto& row : rows) {
        const auto canvas = StreamPlan::canvas(row.w, row.h, main);
        EXPECT_EQ(canvas.size, row.expected) << row.w << "x" << row.h;
        EXPECT_EQ(canvas.fromMainDisplay, row.fromMain) << row.w << "x" << row.h;
    }
}

TEST(StreamPlanTest, DisplaySizeAppliesOnlyToUsableDifferentSizes) {
    struct Row {
        PixelSize canvas, chosen;
        bool applies;
    };
    const Row rows[] = {
        {{2732, 2048}, {2184, 1636}, true}, {{2732, 2048}, {2732, 2048}, false},
        {{2732, 2048}, {2732, 1800}, true},  // same width, other height
        {{2732, 2048}, {62, 2048}, false},   // too narrow
        {{2732, 2048}, {2184, 40}, false},   // too low
        {{60, 2048}, {60, 1800}, false},     // same width below 64
    };
    for (const auto& row : rows) {
        EXPECT_EQ(StreamPlan::displaySizeApplies(row.canvas, row.chosen), row.applies)
            << row.chosen.width << "x" << row.chosen.height;
    }
}

TEST(StreamPlanTest, BalancedScalesTheCanvasToTheNearestEvenSize) {
    const double balanced = DisplayQuality(DisplayQuality::balanced).canvasScale();
    EXPECT_EQ(StreamPlan::scaledCanvas({1366, 1024}, balanced), (PixelSize{1160, 870}));
    EXPECT_EQ(StreamPlan::scaledCanvas({1366, 1024}, 1.0), std::nullopt);
    EXPECT_EQ(StreamPlan::scaledCanvas({74, 74}, balanced), std::nullopt);  // 62.9 → below 64
}

TEST(StreamPlanTest, BitrateIsTheProductBetweenTwoMillionAndTheCap) {
    const DisplayQuality best = DisplayQuality::best;
    const platform::MemorySettings settings;
    struct Row {
        const char* name;
        PixelSize canvas;
        int fps;
        const char* link;
        int32_t expected;
    };
    const Row rows[] = {
        // 2388 × 1668 × 60 × 0.05 = 11,949,552 over Wi-Fi, capped at 8,000,000.
        {"wifi", {2388, 1668}, 60, "Wi-Fi", 8'000'000},
        // × 0.06 over USB, capped at 12,000,000.
        {"usb", {2388, 1668}, 60, "USB", 12'000'000},
        {"wired", {2388, 1668}, 60, "有线", 12'000'000},
        {"below the cap", {1280, 720}, 30, "Wi-Fi", 2'000'000},  // 1,382,400 → floor
        {"truncated", {1367, 1025}, 45, "Wi-Fi", 3'152'643},     // 3,152,643.75
        {"unknown link", {2388, 1668}, 60, "未知", 8'000'000},
    };
    for (const auto& row : rows) {
        const double bpp = best.bitsPerPixel(row.link, settings);
        EXPECT_EQ(StreamPlan::bitrate(row.canvas, row.fps, bpp, best.bitrateCapBps(row.link)), row.expected)
            << row.name;
    }
    // A cap below the floor wins.
    EXPECT_EQ(StreamPlan::bitrate({16, 16}, 15, 0.05, 1'500'000), 1'500'000);
}

TEST(StreamPlanTest, AlignedHeightFollowsThePanelsAspect) {
    EXPECT_EQ(StreamPlan::alignedHeight({2000, 1200}, 4.0 / 3.0), 1500);
    EXPECT_EQ(StreamPlan::alignedHeight({2000, 1498}, 4.0 / 3.0), std::nullopt);  // within 4
    EXPECT_EQ(StreamPlan::alignedHeight({2000, 1200}, 0.1), std::nullopt);
    EXPECT_EQ(StreamPlan::alignedHeight({2001, 1200}, 2.0), 1000);  // 1000.5 → 1001 → even
}

TEST(StreamPlanTest, VisibleBandOfAVirtualPanelTallerThanTheTabletsViewport) {
    // The tablet asked for 2000 × 1200; the canvas was aligned to the 4:3 panel (2000 × 1500),
    // so the tablet shows the middle 80 % of the canvas's height.
    const auto band = StreamPlan::visibleBand({2000, 1500}, 1200, {2000, 1500});
    EXPECT_DOUBLE_EQ(band.x, 0);
    EXPECT_DOUBLE_EQ(band.y, 0.1);
    EXPECT_DOUBLE_EQ(band.width, 1);
    EXPECT_DOUBLE_EQ(band.height, 0.8);
    EXPECT_EQ(StreamPlan::visibleBand({2000, 1500}, 1500, {2000, 1500}), StreamPlan::unitRect);
    EXPECT_EQ(StreamPlan::visibleBand({2000, 1500}, 1, {2000, 1500}), StreamPlan::unitRect);
}

TEST(StreamPlanTest, MirrorFillCropsTheMainDisplayToTheCanvasAspect) {
    // A 4:3-ish canvas on a 16:10 display: the full height, the middle of the width.
    const auto narrow = StreamPlan::mirrorFill({2388, 1668}, {1440, 900}, {1440, 900});
    ASSERT_TRUE(narrow);
    const double sw = 900.0 * 2388 / 1668;  // 1288.489...
    EXPECT_NEAR(narrow->sourceRect.width, sw, 1e-9);
    EXPECT_DOUBLE_EQ(narrow->sourceRect.height, 900);
    EXPECT_NEAR(narrow->sourceRect.x, (1440 - sw) / 2, 1e-9);
    EXPECT_DOUBLE_EQ(narrow->sourceRect.y, 0);
    EXPECT_EQ(narrow->reportedSize, (PixelSize{1288, 900}));
    EXPECT_NEAR(narrow->inputRect.x, (1440 - sw) / 2 / 1440, 1e-12);
    EXPECT_NEAR(narrow->inputRect.width, sw / 1440, 1e-12);
    EXPECT_DOUBLE_EQ(narrow->inputRect.height, 1);

    // A wider canvas: the full width, the middle of the height, on a 2x display.
    const auto wide = StreamPlan::mirrorFill({2000, 1000}, {1440, 900}, {2880, 1800});
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->sourceRect, (platform::Rect{0, 90, 1440, 720}));
    EXPECT_EQ(wide->reportedSize, (PixelSize{2880, 1440}));
    EXPECT_EQ(wide->inputRect, (platform::Rect{0, 0.1, 1, 0.8}));

    EXPECT_EQ(StreamPlan::mirrorFill({1, 1000}, {1440, 900}, {1440, 900}), std::nullopt);
    EXPECT_EQ(StreamPlan::mirrorFill({2000, 1000}, {1, 900}, {1440, 900}), std::nullopt);
}

}  // namespace

namespace {

TEST(StreamPlanTest, ARequestIsHeldToTheEncodersLimitsWithItsAspect) {
    struct Row {
        uint16_t w, h;
        PixelSize expected;
    };
    const Row rows[] = {
        {2732, 2048, {2732, 2048}},    // a real panel, as it is
        {8192, 4352, {8192, 4352}},    // the largest frame the levels allow
        {8192, 4353, {8192, 4353}},    // made even, it is that frame
        {8193, 100, {8193, 100}},      // likewise 8192 wide
        {8194, 100, {8192, 98}},       // one factor for both sides, rounded down to even
        {65535, 65535, {5970, 5970}},  // the frame size limit
        {10000, 10000, {5970, 5970}}, {8192, 8192, {5970, 5970}},
        {3, 65535, {2, 8192}},                                // the side limit; the narrow side at least 2
        {65535, 3, {8192, 2}},        {1, 65535, {1, 8192}},  // a side below 2 stays for the canvas rules
        {65535, 0, {8192, 0}},        {0, 0, {0, 0}},
    };
    for (const auto& row : rows) {
        const auto held = StreamPlan::encodableRequest(row.w, row.h);
        EXPECT_EQ(held, row.expected) << row.w << "x" << row.h;
        EXPECT_TRUE(StreamPlan::withinEncoderLimits({StreamPlan::even(held.width), StreamPlan::even(held.height)}))
            << row.w << "x" << row.h;
    }
    EXPECT_FALSE(StreamPlan::withinEncoderLimits({8194, 2}));
    EXPECT_FALSE(StreamPlan::withinEncoderLimits({2, 8194}));
    EXPECT_FALSE(StreamPlan::withinEncoderLimits({8192, 4354}));
}

}  // namespace
