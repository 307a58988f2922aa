#include <gtest/gtest.h>

#include "platform/linux/x11/X11Workspace.h"

namespace platform::x11 {
namespace {

// A _NET_WM_ICON of the given pictures, each filled with its width as the pixel value.
std::vector<unsigned long> iconProperty(const std::vector<std::pair<unsigned long, unsigned long>>& sizes) {
    std::vector<unsigned long> out;
    for (const auto& [w, h] : sizes) {
        out.push_back(w);
        out.push_back(h);
        out.insert(out.end(), w * h, 0xFF000000ul | w);
    }
    return out;
}

// The picture nearest the side asked for: the smallest at least that big, else the biggest;
// what is cut short or out of bounds ends the list.
TEST(X11WindowIcon, PicksTheSmallestPictureAtLeastAsBigElseTheBiggest) {
    struct Row {
        const char* name;
        std::vector<unsigned long> property;
        int side;
        int width;  // 0: none
    };
    auto cut = iconProperty({{16, 16}, {48, 48}});
    cut.pop_back();
    auto huge = iconProperty({{16, 16}});
    huge.insert(huge.end(), {2048, 1});
    const Row rows[] = {
        {"one bigger than asked", iconProperty({{16, 16}, {128, 128}, {256, 256}}), 64, 128},
        {"exactly the size", iconProperty({{64, 64}, {128, 128}}), 64, 64},
        {"all smaller", iconProperty({{16, 16}, {48, 48}, {32, 32}}), 64, 48},
        {"the second cut short", cut, 64, 16},
        {"wider than 1024 ends the list", huge, 64, 16},
        {"empty", {}, 64, 0},
        {"a zero size", {0, 16}, 64, 0},
        {"size without pixels", {16, 16, 1, 2}, 64, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto icon = X11Workspace::pickIcon(row.property, row.side);
        if (row.width == 0) {
            EXPECT_FALSE(icon);
            continue;
        }
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->width, row.width);
        ASSERT_EQ(icon->argb.size(), static_cast<size_t>(icon->width) * static_cast<size_t>(icon->height));
        EXPECT_EQ(icon->argb.front(), 0xFF000000u | static_cast<uint32_t>(row.width));
    }
}

}  // namespace
}  // namespace platform::x11
