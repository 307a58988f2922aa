/*
 * Checks when a captured window is cropped to its content and when the whole buffer is used. Each
 * row gives a content rectangle, a scale and the buffer's size in pixels, with the expected crop
 * in pixels, or nullopt for the whole buffer.
 */
#include <gtest/gtest.h>

#include "input/pointer/policies/WindowCaptureContentPolicy.h"

namespace {

using platform::Rect;

TEST(WindowCaptureContentPolicyTest, CropsToTheContentOrUsesTheWholeBuffer) {
    struct Row {
        const char* what;
        Rect content;
        double scale;
        int width, height;
        std::optional<Rect> crop;
    };
    // Content times scale gives pixels: at 2x, {0, 28, 960, 512} becomes {0, 56, 1920, 1024}.
    // Clipping cuts the overhang without shifting the rest: 1900 wide from x -100 ends at 1800,
    // and from y 100 a 1080-high buffer has 980 rows left.
    const Row rows[] = {
        {"a title bar's margin at 2x", {0, 28, 960, 512}, 2, 1920, 1080, Rect{0, 56, 1920, 1024}},
        {"content fills the buffer", {0, 0, 960, 540}, 2, 1920, 1080, std::nullopt},
        {"within 4 pixels both ways", {2, 2, 1916, 1076}, 1, 1920, 1080, std::nullopt},
        {"5 pixels narrower is cropped", {0, 0, 1915, 1080}, 1, 1920, 1080, Rect{0, 0, 1915, 1080}},
        {"half a scale counts as 1", {0, 28, 1920, 1000}, 0.5, 1920, 1080, Rect{0, 28, 1920, 1000}},
        {"a scale of 5 counts as 1", {0, 28, 1920, 1000}, 5, 1920, 1080, Rect{0, 28, 1920, 1000}},
        {"scaled too large: unscaled", {0, 28, 1920, 1000}, 2, 1920, 1080, Rect{0, 28, 1920, 1000}},
        {"buffer under 64 wide", {0, 4, 60, 50}, 1, 63, 100, std::nullopt},
        {"buffer under 64 high", {0, 4, 100, 50}, 1, 100, 63, std::nullopt},
        {"content 1 point wide", {0, 0, 1, 500}, 1, 1920, 1080, std::nullopt},
        {"crop under half the width", {0, 0, 959, 1080}, 1, 1920, 1080, std::nullopt},
        {"crop under half the height", {0, 0, 1920, 539}, 1, 1920, 1080, std::nullopt},
        {"clipped to the buffer", {-100, 100, 1900, 1200}, 1, 1920, 1080, Rect{0, 100, 1800, 980}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(WindowCaptureContentPolicy::contentPixelRect(r.content, r.scale, r.width, r.height), r.crop)
            << r.what;
    }
}

}  // namespace
