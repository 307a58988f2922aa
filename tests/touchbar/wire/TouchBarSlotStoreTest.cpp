/*
 * Checks how the list of slot apps is cleaned and stored as a JSON array of strings. Both encode
 * and decode drop empty and hidden entries first and then keep at most eight. Text that cannot be
 * read gives an empty list and no error.
 */
#include <gtest/gtest.h>

#include "touchbar/wire/TouchBarSlotStore.h"

namespace {

using Ids = std::vector<std::string>;

TEST(TouchBarSlotStoreTest, HiddenLaunchersAnyCase) {
    EXPECT_TRUE(TouchBarSlotPolicy::isHidden("com.apple.apps.launcher"));
    EXPECT_TRUE(TouchBarSlotPolicy::isHidden("COM.APPLE.LAUNCHPAD.LAUNCHER"));
    EXPECT_TRUE(TouchBarSlotStore::isHidden("Com.Apple.Apps.Launcher"));
    EXPECT_FALSE(TouchBarSlotPolicy::isHidden("com.apple.Safari"));
    // Case is ignored but spaces are not trimmed, so this is a different identifier.
    EXPECT_FALSE(TouchBarSlotPolicy::isHidden(" com.apple.apps.launcher"));
    EXPECT_EQ(TouchBarSlotPolicy::hiddenBundleIDs().size(), 2u);
}

TEST(TouchBarSlotStoreTest, SanitizeDropsOnlyEmptyAndHiddenEntries) {
    // Order, duplicates and surrounding spaces are kept.
    const Ids in{"b", "", "com.apple.apps.launcher", "a", "b", " c ", "COM.APPLE.LAUNCHPAD.LAUNCHER"};
    EXPECT_EQ(TouchBarSlotPolicy::sanitize(in), (Ids{"b", "a", "b", " c "}));
}

TEST(TouchBarSlotStoreTest, DecodeSanitizesAndCuts) {
    EXPECT_EQ(TouchBarSlotStore::decode(R"(["com.apple.Safari","","COM.APPLE.APPS.LAUNCHER"])"),
              (Ids{"com.apple.Safari"}));
    EXPECT_EQ(TouchBarSlotStore::decode(R"(["1","2","3","4","5","6","7","8","9","10"])"),
              (Ids{"1", "2", "3", "4", "5", "6", "7", "8"}));
    // Eight empty entries come before x, so cutting first would leave nothing.
    EXPECT_EQ(TouchBarSlotStore::decode(R"(["", "", "", "", "", "", "", "", "x"])"), (Ids{"x"}));
}

TEST(TouchBarSlotStoreTest, DecodeOfAnythingButAStringArrayIsEmpty) {
    // One element of the wrong type voids the whole array: ["a", 1] gives an empty list, not "a"
    // alone.
    for (const char* text : {"", "not json", R"({"a":1})", R"(["a", 1])", R"("a")", "[", "null", R"(["a",null])"}) {
        EXPECT_TRUE(TouchBarSlotStore::decode(text).empty()) << text;
    }
}

TEST(TouchBarSlotStoreTest, EncodeKeepsTheFirstEightSanitizedEntries) {
    Ids ten;
    for (int i = 0; i < 10; ++i) ten.push_back("app" + std::to_string(i));
    EXPECT_EQ(TouchBarSlotStore::encode(ten), R"(["app0","app1","app2","app3","app4","app5","app6","app7"])");
    EXPECT_EQ(TouchBarSlotStore::encode({"", "com.apple.apps.launcher"}), "[]");
    // Sanitizing comes before the cut, so hidden entries do not use up slots.
    Ids withHidden{"com.apple.apps.launcher"};
    withHidden.insert(withHidden.end(), ten.begin(), ten.end());
    EXPECT_EQ(TouchBarSlotStore::decode(TouchBarSlotStore::encode(withHidden)), Ids(ten.begin(), ten.begin() + 8));
}

}  // namespace
