/*
 * Pins the stored texts, the fall-backs and the derived numbers of the display settings. The
 * setting types read and write a store that is passed to them, so each test prepares the fixture's
 * in-memory store, calls a type and checks the result or the store itself. Reading the size is the
 * exception to plain reading: the first read may migrate the store and log a line, so the order of
 * calls matters in those tests. Larger cases are tables whose rows name themselves through
 * SCOPED_TRACE when they fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "display/settings/DisplayCaptureMode.h"
#include "display/settings/DisplayMirrorFit.h"
#include "display/settings/DisplayQuality.h"
#include "display/settings/DisplaySize.h"
#include "display/settings/DisplayTransport.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "support/ScopedLocalization.h"

namespace {

// Has to match the logged line exactly. The run-once test expects it once, which is what gives the
// count of zero in the test after it its meaning.
constexpr const char* kMigrationLine =
    "🖥 画面尺寸：默认档改为「更大字体（推荐）」（v3.108.48 一次性迁移；想回到原版在面板上点一下即可）";

// The fixture is built anew for each test, so neither stored keys nor captured log lines carry
// over.
class DisplaySettingsTest : public ::testing::Test {
protected:
    platform::MemorySettings settings;
    LogCapture log;
};

TEST_F(DisplaySettingsTest, EmptyDefaultsGiveTheDefaults) {
    EXPECT_EQ(DisplayCaptureMode::current(settings), DisplayCaptureMode::virtual_);
    EXPECT_EQ(DisplayCaptureMode::currentSecondary(settings), DisplayCaptureMode::virtual_);
    EXPECT_EQ(DisplayMirrorFit::current(settings), DisplayMirrorFit::complete);
    EXPECT_EQ(DisplayMirrorFit::currentSecondary(settings), DisplayMirrorFit::complete);
    EXPECT_EQ(DisplayQuality::current(settings), DisplayQuality::best);
    EXPECT_EQ(DisplayTransport::current(settings), DisplayTransport::auto_);
    // This read writes to the store, so the two checks after it hold only once it has run.
    EXPECT_EQ(DisplaySize::current(settings), DisplaySize::larger);
    // The size's migration stored its choice and its marker.
    EXPECT_EQ(settings.string("lm.displaySize"), "larger");
    EXPECT_TRUE(settings.boolValue("lm.displaySize.defaulted48"));
}

TEST_F(DisplaySettingsTest, EachKeyReadsExactlyItsRawTexts) {
    // The stored value is JSON so that a row can hold a wrong type as well as a wrong text. The
    // reader is a closure because each setting has its own type; all are compared by raw text.
    struct Row {
        const char* key;
        nlohmann::json stored;
        std::function<std::string()> read;
        const char* expected;
    };
    const auto capture = [&] { return std::string(DisplayCaptureMode::current(settings).rawValue()); };
    const auto capture2 = [&] { return std::string(DisplayCaptureMode::currentSecondary(settings).rawValue()); };
    const auto fit = [&] { return std::string(DisplayMirrorFit::current(settings).rawValue()); };
    const auto fit2 = [&] { return std::string(DisplayMirrorFit::currentSecondary(settings).rawValue()); };
    const auto quality = [&] { return std::string(DisplayQuality::current(settings).rawValue()); };
    const auto transport = [&] { return std::string(DisplayTransport::current(settings).rawValue()); };
    // Matching is by exact, case-sensitive text. Anything else, such as "Mirror", the number 0, an
    // array around a valid text or the unknown "usb", reads as the setting's default and not as an
    // error.
    const Row rows[] = {
        {"lm.displayCaptureMode", "mirror", capture, "mirror"},
        {"lm.displayCaptureMode", "Mirror", capture, "virtual"},
        {"lm.displayCaptureMode", "virtual", capture, "virtual"},
        {"lm.displayCaptureMode", 0, capture, "virtual"},
        {"lm.second.displayCaptureMode", "mirror", capture2, "mirror"},
        {"lm.mirrorFit", "fill", fit, "fill"},
        {"lm.mirrorFit", "Fill", fit, "complete"},
        {"lm.mirrorFit", "complete", fit, "complete"},
        {"lm.second.mirrorFit", "fill", fit2, "fill"},
        {"lm.displayQuality", "balanced", quality, "balanced"},
        {"lm.displayQuality", "extreme", quality, "extreme"},
        {"lm.displayQuality", "worst", quality, "best"},
        {"lm.displayQuality", nlohmann::json::array({"extreme"}), quality, "best"},
        {"lm.displayTransport", "wifi", transport, "wifi"},
        {"lm.displayTransport", "wired", transport, "wired"},
        {"lm.displayTransport", "usb", transport, "auto"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " = " + row.stored.dump());
        settings.set(row.key, row.stored);
        EXPECT_EQ(row.read(), row.expected);
        // Removing the key gives the next row a store without leftovers, and leaves the secondary
        // key unset for the check after the loop.
        settings.remove(row.key);
    }
    // The secondary keys stay apart from the primary ones.
    settings.setString("lm.displayCaptureMode", "mirror");
    EXPECT_EQ(DisplayCaptureMode::currentSecondary(settings), DisplayCaptureMode::virtual_);
}

// Primary and secondary get different values, so a setter that wrote under the other one's key
// would show.
TEST_F(DisplaySettingsTest, SettersWriteTheRawTextUnderTheirKeys) {
    DisplayCaptureMode::set(settings, DisplayCaptureMode::mirror);
    DisplayCaptureMode::setSecondary(settings, DisplayCaptureMode::virtual_);
    DisplayMirrorFit::set(settings, DisplayMirrorFit::fill);
    DisplayMirrorFit::setSecondary(settings, DisplayMirrorFit::complete);
    DisplayQuality::set(settings, DisplayQuality::extreme);
    DisplaySize::set(settings, DisplaySize::native);
    DisplayTransport::set(settings, DisplayTransport::wired);
    EXPECT_EQ(settings.string("lm.displayCaptureMode"), "mirror");
    EXPECT_EQ(settings.string("lm.second.displayCaptureMode"), "virtual");
    EXPECT_EQ(settings.string("lm.mirrorFit"), "fill");
    EXPECT_EQ(settings.string("lm.second.mirrorFit"), "complete");
    EXPECT_EQ(settings.string("lm.displayQuality"), "extreme");
    EXPECT_EQ(settings.string("lm.displaySize"), "native");
    EXPECT_EQ(settings.string("lm.displayTransport"), "wired");
}

TEST_F(DisplaySettingsTest, TheSizeMigrationRunsOnce) {
    // The old default is stored without a marker, so the first read turns it into larger and logs
    // once. The explicit native set afterwards survives both later reads, because the migration
    // has already been done.
    settings.setString("lm.displaySize", "native");
    EXPECT_EQ(DisplaySize::current(settings), DisplaySize::larger);
    EXPECT_EQ(log.count(kMigrationLine), 1u) << log.dump();
    // A later explicit choice of the old default stays.
    DisplaySize::set(settings, DisplaySize::native);
    EXPECT_EQ(DisplaySize::current(settings), DisplaySize::native);
    EXPECT_EQ(DisplaySize::current(settings), DisplaySize::native);
    EXPECT_EQ(log.count(kMigrationLine), 1u);
}

TEST_F(DisplaySettingsTest, TheSizeMigrationLeavesOtherTextsAndAnExistingMarkerAlone) {
    // An unknown text reads as larger but stays in the store as it was, and nothing is logged.
    settings.setString("lm.displaySize", "huge");
    EXPECT_EQ(DisplaySize::current(settings), DisplaySize::larger);
    EXPECT_EQ(settings.string("lm.displaySize"), "huge");
    EXPECT_EQ(log.count(kMigrationLine), 0u);

    // A separate store, because the read above has already been through the first one. Here the
    // marker alone must hold the migration back.
    platform::MemorySettings marked;
    marked.setBool("lm.displaySize.defaulted48", false);  // any value counts as present
    marked.setString("lm.displaySize", "native");
    EXPECT_EQ(DisplaySize::current(marked), DisplaySize::native);
}

TEST_F(DisplaySettingsTest, ThePointSizeOfTheVirtualDisplay) {
    // The request w × h is in pixels; the expected pw × ph is in points, at two pixels to a point.
    struct Row {
        int64_t w, h;
        DisplaySize choice;
        int pw, ph;
    };
    // Halve, apply the choice's scale, then round down to even: 2732 × 2048 at larger is 1092.8 ×
    // 819.2, so 1092 × 818. A short side under 526 scales both up: 1000 × 600 gives 500 × 300,
    // then 876 × 526. A long side over 4096 scales both down, and this limit wins over the
    // minimum: 100000 × 2 ends at 4096 × 2. A zero or negative side gives 1366 × 1024 whatever the
    // choice, and the largest 64-bit sides must not overflow.
    const Row rows[] = {
        {2732, 2048, DisplaySize::native, 1366, 1024},
        {2732, 2048, DisplaySize::larger, 1092, 818},
        {2048, 2732, DisplaySize::larger, 818, 1092},
        {1000, 600, DisplaySize::native, 876, 526},
        {600, 1000, DisplaySize::native, 526, 876},
        {1, 1, DisplaySize::native, 526, 526},
        {1, 1, DisplaySize::larger, 526, 526},
        {0, 0, DisplaySize::native, 1366, 1024},
        {-4, 2048, DisplaySize::larger, 1366, 1024},
        {2732, 0, DisplaySize::native, 1366, 1024},
        {20000, 15000, DisplaySize::native, 4096, 3072},
        {1052, 1052, DisplaySize::native, 526, 526},
        {100000, 2, DisplaySize::native, 4096, 2},
        {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), DisplaySize::native, 4096, 4096},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h));
        EXPECT_EQ(DisplaySize::points(row.w, row.h, row.choice), std::make_pair(row.pw, row.ph));
        // The pixel size is exactly twice the rounded points, not a rounding of its own: 1092 ×
        // 818 points make 2184 × 1636 pixels.
        EXPECT_EQ(DisplaySize::pixels(row.w, row.h, row.choice), std::make_pair(row.pw * 2, row.ph * 2));
    }
    EXPECT_EQ(DisplaySize::caption(2732, 2048, DisplaySize::larger), "看起来 1092 × 818");
    EXPECT_EQ(DisplaySize::minimumTwoXPoints, 526);
    // 8192 pixels at two to a point is the 4096-point limit seen in the table.
    EXPECT_EQ(DisplaySize::maximumPixelsPerAxis, 8192);
}

TEST_F(DisplaySettingsTest, BitrateCapsAndBitsPerPixelByLink) {
    struct Row {
        DisplayQuality quality;
        const char* link;
        int32_t cap;
        double bpp;
    };
    // Only the exact labels "USB" and "有线" get the wired figures; any other label here, even
    // "usb", counts as wireless. Balanced keeps one cap on both kinds of link, while extreme drops
    // from 36'000'000 to 12'000'000 on Wi-Fi.
    const Row rows[] = {
        {DisplayQuality::best, "USB", 12'000'000, 0.06},       {DisplayQuality::best, "有线", 12'000'000, 0.06},
        {DisplayQuality::best, "Wi-Fi", 8'000'000, 0.05},      {DisplayQuality::best, "其他", 8'000'000, 0.05},
        {DisplayQuality::best, "未知", 8'000'000, 0.05},       {DisplayQuality::best, "usb", 8'000'000, 0.05},
        {DisplayQuality::balanced, "USB", 4'000'000, 0.05},    {DisplayQuality::balanced, "Wi-Fi", 4'000'000, 0.05},
        {DisplayQuality::extreme, "USB", 36'000'000, 0.12},    {DisplayQuality::extreme, "有线", 36'000'000, 0.12},
        {DisplayQuality::extreme, "Wi-Fi", 12'000'000, 0.042},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.quality.rawValue()) + " over " + row.link);
        EXPECT_EQ(row.quality.bitrateCapBps(row.link), row.cap);
        EXPECT_EQ(row.quality.bitsPerPixel(row.link, settings), row.bpp);
    }
    // Without a link the cap is the wireless one, the lower of the two for these qualities.
    EXPECT_EQ(DisplayQuality(DisplayQuality::best).bitrateCapBps(), 8'000'000);
    EXPECT_EQ(DisplayQuality(DisplayQuality::extreme).bitrateCapBps(), 12'000'000);

    // "lm.wifiBpp" counts for extreme over a wireless link only, and only when positive.
    const DisplayQuality extreme = DisplayQuality::extreme;
    // A number stored as text is accepted, so "0.09" counts as 0.09. Zero, a negative number,
    // "nan" and text that is no number fall back to the built-in 0.042.
    const std::pair<nlohmann::json, double> stored[] = {{0, 0.042},     {-1, 0.042},    {0.07, 0.07},
                                                        {"0.09", 0.09}, {"nan", 0.042}, {"abc", 0.042}};
    for (const auto& [value, bpp] : stored) {
        SCOPED_TRACE(value.dump());
        settings.set("lm.wifiBpp", value);
        EXPECT_EQ(extreme.bitsPerPixel("Wi-Fi", settings), bpp);
        // Checked with each stored value in place, so the override is shown not to leak into the
        // wired figure.
        EXPECT_EQ(extreme.bitsPerPixel("USB", settings), 0.12);
    }
}

TEST_F(DisplaySettingsTest, DerivedValues) {
    EXPECT_EQ(DisplayCaptureMode(DisplayCaptureMode::mirror).wireMode(), DisplayWire::CaptureMode::mirror);
    EXPECT_EQ(DisplayCaptureMode(DisplayCaptureMode::virtual_).wireMode(), DisplayWire::CaptureMode::virtual_);
    // The conversion from the wire's mode is the inverse of wireMode() for both modes.
    EXPECT_EQ(DisplayCaptureMode(DisplayWire::CaptureMode::virtual_), DisplayCaptureMode::virtual_);
    EXPECT_EQ(DisplayCaptureMode(DisplayWire::CaptureMode::mirror), DisplayCaptureMode::mirror);
    EXPECT_EQ(DisplayQuality(DisplayQuality::balanced).canvasScale(), 0.85);
    EXPECT_EQ(DisplayQuality(DisplayQuality::extreme).canvasScale(), 1.0);
    // This flag does not stop the lookups from answering for other links: the table above still
    // has a Wi-Fi cap for extreme.
    EXPECT_TRUE(DisplayQuality(DisplayQuality::extreme).isUSBOnly());
    EXPECT_TRUE(DisplayQuality(DisplayQuality::extreme).hasLinkDependentCap());
    EXPECT_FALSE(DisplayQuality(DisplayQuality::best).isUSBOnly());
    // The factor behind the larger rows of the size table: 1366 × 0.8 = 1092.8, rounded down to
    // 1092.
    EXPECT_EQ(DisplaySize(DisplaySize::larger).pointsScale(), 0.8);
    // Auto leans towards USB just as wired does; only wifi turns it down.
    EXPECT_TRUE(DisplayTransport(DisplayTransport::auto_).prefersUSB());
    EXPECT_TRUE(DisplayTransport(DisplayTransport::wired).prefersUSB());
    EXPECT_FALSE(DisplayTransport(DisplayTransport::wifi).prefersUSB());
    // The list starts with native although larger is the default, so the first case must not be
    // taken for the default.
    EXPECT_EQ(DisplaySize::allCases()[0], DisplaySize::native);
    EXPECT_EQ(DisplayMirrorFit::fromRawValue("fill"), DisplayMirrorFit::fill);
    // A text that doesn't match gives nullopt here, whereas current() replaces it with the
    // default. Callers of fromRawValue have to handle the empty result themselves.
    EXPECT_EQ(DisplayMirrorFit::fromRawValue("FILL"), std::nullopt);
    EXPECT_EQ(DisplayCaptureMode::fromRawValue("Mirror"), std::nullopt);
    EXPECT_EQ(DisplayTransport::fromRawValue("auto"), DisplayTransport::auto_);
}

TEST_F(DisplaySettingsTest, LabelsFollowTheLanguage) {
    platform::TestClock clock;
    // Declared before both localizations, which use its main queue, so it is destroyed after them.
    platform::VirtualExecutor executor{clock};
    {
        // The inner block ends the Chinese localization before the English one starts, so the two
        // never overlap.
        ScopedLocalization chinese(executor.mainQueue(), LMLanguage::chinese);
        EXPECT_EQ(DisplayCaptureMode(DisplayCaptureMode::mirror).displayName(), "镜像同屏");
        EXPECT_EQ(DisplayTransport(DisplayTransport::wired).displayName(), "有线（USB）通道");
        EXPECT_EQ(DisplaySize(DisplaySize::larger).title(), "更大字体");
    }
    ScopedLocalization english(executor.mainQueue(), LMLanguage::english);
    // The labels are fetched while this table is built, so the English localization has to be in
    // force before it.
    const std::pair<std::string, std::string> rows[] = {
        {DisplayCaptureMode(DisplayCaptureMode::mirror).displayName(), "Mirror"},
        {DisplayCaptureMode(DisplayCaptureMode::virtual_).displayName(), "Extended Display"},
        {DisplayMirrorFit(DisplayMirrorFit::complete).displayName(), "Fit"},
        {DisplayMirrorFit(DisplayMirrorFit::fill).displayName(), "Fill Screen"},
        {DisplayQuality(DisplayQuality::best).displayName(), "Best"},
        {DisplayQuality(DisplayQuality::balanced).displayName(), "Balanced"},
        {DisplayQuality(DisplayQuality::extreme).displayName(), "Extreme"},
        {DisplaySize(DisplaySize::native).title(), "Original"},
        {DisplaySize(DisplaySize::larger).title(), "Larger Text"},
        {DisplayTransport(DisplayTransport::auto_).displayName(), "Auto"},
        {DisplayTransport(DisplayTransport::wifi).displayName(), "Wi-Fi channel"},
        {DisplayTransport(DisplayTransport::wired).displayName(), "Wired (USB) channel"},
    };
    for (const auto& [shown, english] : rows) EXPECT_EQ(shown, english);
    // The caption is a number line and stays as it is.
    EXPECT_EQ(DisplaySize::caption(2732, 2048, DisplaySize::native), "看起来 1366 × 1024");
}

}  // namespace
