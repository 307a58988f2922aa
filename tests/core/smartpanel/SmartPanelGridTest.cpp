#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/smartpanel/SmartPanelGrid.h"
#include "core/smartpanel/SmartPanelPrinters.h"

namespace {

using SmartPanelGrid::layout;

void expectLayout(const std::optional<SmartPanelLayout>& got, const SmartPanelLayout& want) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->columns, want.columns);
    EXPECT_EQ(got->rows, want.rows);
    EXPECT_DOUBLE_EQ(got->tileWidth, want.tileWidth);
    EXPECT_DOUBLE_EQ(got->tileHeight, want.tileHeight);
    EXPECT_EQ(got->isVertical, want.isVertical);
}

TEST(SmartPanelGridTest, SixTilesInThreeHundredByTwoHundred) {
    // One column is too low, three give a larger tile than two, four to six are too narrow.
    expectLayout(layout(6, 300, 200), {3, 2, 286.0 / 3, 96.5, true});
    // A short last row keeps the size of the others.
    expectLayout(layout(5, 300, 200), {3, 2, 286.0 / 3, 96.5, true});
    // Spacing only between tiles: one tile is the whole space.
    expectLayout(layout(1, 169, 338), {1, 1, 169, 338, true});
}

TEST(SmartPanelGridTest, NothingFits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(layout(0, 300, 200), std::nullopt);
    EXPECT_EQ(layout(-1, 300, 200), std::nullopt);
    EXPECT_EQ(layout(6, 0, 200), std::nullopt);
    EXPECT_EQ(layout(6, 300, 0), std::nullopt);
    EXPECT_EQ(layout(6, -300, 200), std::nullopt);
    EXPECT_EQ(layout(6, nan, 200), std::nullopt);
    EXPECT_EQ(layout(1, 35.9, 80), std::nullopt);  // too narrow for any tile
    EXPECT_EQ(layout(1, 60, 43.9), std::nullopt);  // too low
    EXPECT_EQ(layout(40, 300, 200), std::nullopt);
}

TEST(SmartPanelGridTest, BoundsAreInclusive) {
    expectLayout(layout(1, 36, 44), {1, 1, 36, 44, true});
    expectLayout(layout(1, 160, 50), {1, 1, 160, 50, false});  // ratio 3.2
    EXPECT_EQ(layout(1, 160.1, 50), std::nullopt);
    expectLayout(layout(1, 200, 250), {1, 1, 200, 250, true});  // ratio 0.8
    EXPECT_EQ(layout(1, 200, 250.1), std::nullopt);
    // A narrow panel takes tiles down to 0.45.
    expectLayout(layout(1, 169, 338), {1, 1, 169, 338, true});  // ratio 0.5
    EXPECT_EQ(layout(1, 170, 340), std::nullopt);
    // Exactly 1.6 is not vertical.
    expectLayout(layout(1, 176, 110), {1, 1, 176, 110, false});
}

TEST(SmartPanelGridTest, ColumnsTriedAndTies) {
    // Ten tiles: six columns at most, so two rows of 26.5 points and nothing fits.
    EXPECT_EQ(layout(10, 1000, 60), std::nullopt);
    expectLayout(layout(6, 1000, 60), {6, 1, 965.0 / 6, 60, false});
    // Two tiles: one and two columns only, though three would pass the ratio.
    EXPECT_EQ(layout(2, 400, 50), std::nullopt);
    // One and two columns both give 12,500: the fewer columns stay.
    expectLayout(layout(4, 200, 250, 0), {1, 4, 200, 62.5, false});
}

TEST(SmartPanelGridTest, ForceVerticalChangesOnlyTheFlag) {
    const auto plain = layout(2, 400, 100);
    expectLayout(plain, {2, 1, 196.5, 100, false});
    const auto forced = layout(2, 400, 100, SmartPanelGrid::defaultSpacing, true);
    ASSERT_TRUE(forced.has_value());
    SmartPanelLayout expected = *plain;
    expected.isVertical = true;
    EXPECT_EQ(*forced, expected);
    // Already vertical stays so.
    EXPECT_EQ(layout(6, 300, 200, 7, true), layout(6, 300, 200));
}

}  // namespace
