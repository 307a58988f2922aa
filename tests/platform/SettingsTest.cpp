/*
 * Exercises the settings store in memory and on disk. The in-memory tests fix what each typed
 * getter makes of a stored JSON value, including a missing key or a value of the wrong kind. The
 * file tests write through one FileSettings and read through a second one on the same file, so
 * what they see has been through the disk. The last test does this through symbolic links, one
 * that leads to a usable file and one that does not.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Settings.h"
#include "support/TempHome.h"

namespace platform {
namespace {

using nlohmann::json;

// One stored value and what the four scalar getters must return for it; nullopt in asString means
// the value has no string form.
struct CoercionRow {
    json stored;
    bool asBool;
    int64_t asInteger;
    double asDouble;
    std::optional<std::string> asString;
};

TEST(SettingsTest, ReadsCoerceLikeThePlatformDefaults) {
    // Booleans and numbers in strings are judged apart: "YES" is true yet counts as 0, while "3.9"
    // is true, 3.9 as a double and 3 as an integer, cut rather than rounded. A string comes back
    // unchanged, so "  +007" keeps its blanks and sign although it reads as 7.
    const std::vector<CoercionRow> rows = {
        {true, true, 1, 1.0, "1"},
        {false, false, 0, 0.0, "0"},
        {0, false, 0, 0.0, "0"},
        {7, true, 7, 7.0, "7"},
        {2.75, true, 2, 2.75, "2.75"},
        {"YES", true, 0, 0.0, "YES"},
        {"true", true, 0, 0.0, "true"},
        {"no", false, 0, 0.0, "no"},
        {"42", true, 42, 42.0, "42"},
        {"0", false, 0, 0.0, "0"},
        {"  +007", true, 7, 7.0, "  +007"},
        {"3.9", true, 3, 3.9, "3.9"},
        {json::array({1}), false, 0, 0.0, std::nullopt},
    };
    for (const auto& row : rows) {
        MemorySettings s;
        s.set("k", row.stored);
        // Every row fails on the same lines, so the trace names the stored value at fault.
        SCOPED_TRACE(row.stored.dump());
        EXPECT_EQ(s.boolValue("k"), row.asBool);
        EXPECT_EQ(s.integer("k"), row.asInteger);
        EXPECT_DOUBLE_EQ(s.doubleValue("k"), row.asDouble);
        EXPECT_EQ(s.string("k"), row.asString);
    }
}

TEST(SettingsTest, MissingKeysReadAsDefaults) {
    MemorySettings s;
    EXPECT_FALSE(s.boolValue("lm.x"));
    EXPECT_EQ(s.integer("lm.x"), 0);
    EXPECT_FALSE(s.string("lm.x").has_value());
    EXPECT_FALSE(s.contains("lm.x"));
    s.setString("lm.x", "a");
    s.remove("lm.x");
    EXPECT_FALSE(s.contains("lm.x"));
}

TEST(SettingsTest, TypedCollectionsOnlyForTheirKind) {
    MemorySettings s;
    s.set("list", json::array({"a", "b"}));
    s.set("mixed", json::array({"a", 1}));
    s.set("dict", json{{"a", 1}});
    EXPECT_EQ(s.stringArray("list"), (std::vector<std::string>{"a", "b"}));
    // One element that is no string refuses the whole array; "a" is not returned alone.
    EXPECT_FALSE(s.stringArray("mixed").has_value());
    EXPECT_FALSE(s.dictionary("list").has_value());
    EXPECT_TRUE(s.dictionary("dict").has_value());
    EXPECT_FALSE(s.data("list").has_value());
}

TEST(SettingsTest, FileBackendKeepsEveryKindAcrossReloads) {
    TempHome home;
    const std::string path = home / "Library/Preferences/com.lumaro.mac.json";
    {
        FileSettings s(path);
        s.setBool("lm.audioForward", true);
        s.setInteger("lm.n", -5);
        s.setDouble("lm.d", 0.25);
        s.setString("lm.appLanguage", "english");
        s.setData("lm.blob", Bytes{0, 1, 254, 255});
        s.set("lm.trust.peers", json::array({json{{"deviceID", "A"}}}));
        s.set("lm.bad", std::string("\xff\xfe"));  // invalid UTF-8 must not break saving
    }
    // A new object on the same path, so the values below can only come from the file.
    FileSettings again(path);
    EXPECT_TRUE(again.boolValue("lm.audioForward"));
    EXPECT_EQ(again.integer("lm.n"), -5);
    EXPECT_DOUBLE_EQ(again.doubleValue("lm.d"), 0.25);
    EXPECT_EQ(again.string("lm.appLanguage"), "english");
    EXPECT_EQ(again.data("lm.blob"), (Bytes{0, 1, 254, 255}));
    EXPECT_EQ((*again.array("lm.trust.peers"))[0]["deviceID"], "A");
}

TEST(SettingsTest, UnreadableFileStartsEmpty) {
    TempHome home;
    const std::string path = home / "prefs.json";
    ASSERT_TRUE(files::atomicWrite(path, "{not json"));
    FileSettings s(path);
    // Text that does not parse counts as no settings, and the constructor does not throw.
    EXPECT_FALSE(s.contains("anything"));
}

// A defaults file a dotfile manager keeps as a link stays a link: each change is written to the
// file it leads to. A link to a place that takes no file fails in one line and is left alone.
TEST(SettingsTest, ADefaultsFileThatIsALinkStaysOne) {
    TempHome home;
    ASSERT_TRUE(files::createDirectories(home / "Preferences"));
    ASSERT_TRUE(files::createDirectories(home / "dotfiles"));
    ASSERT_TRUE(files::atomicWrite(home / "dotfiles/lumaro.json", R"({"a": true})"));
    const std::string path = home / "Preferences/com.lumaro.mac.json";
    // The relative target is resolved from the folder of the link, Preferences, and not from the
    // working directory.
    ASSERT_EQ(::symlink("../dotfiles/lumaro.json", path.c_str()), 0);
    const auto isLink = [](const std::string& p) {
        // lstat describes the link itself; stat would follow it and never report one.
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };
    {
        FileSettings settings(path);
        EXPECT_TRUE(settings.boolValue("a"));
        settings.setBool("b", true);
    }
    EXPECT_TRUE(isLink(path));
    // Opens the target directly: finding "b" here shows that the write went through the link, and
    // "a" that the older content was kept.
    FileSettings again(home / "dotfiles/lumaro.json");
    EXPECT_TRUE(again.boolValue("a"));
    EXPECT_TRUE(again.boolValue("b"));

    const std::string nowhere = home / "Preferences/nowhere.json";
    // The kernel lets nobody create files in /proc, so this write fails even when the tests run as
    // root.
    ASSERT_EQ(::symlink("/proc/self/lumaro.json", nowhere.c_str()), 0);
    FileSettings settings(nowhere);
    std::vector<std::string> lines;
    settings.reportTo([&](const std::string& line) { lines.push_back(line); });
    settings.setBool("a", true);
    settings.setBool("b", true);
    // Two changes failed to save, but only one line is reported.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("⚠️ 设置没能写入 " + nowhere + "（")) << lines[0];
    EXPECT_TRUE(isLink(nowhere));
    // Two names are expected, the two links; a temporary file left behind would make it three.
    size_t names = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home / "Preferences")) ++names;
    EXPECT_EQ(names, 2u) << "nothing is written in the link's place or beside it";
}

}  // namespace
}  // namespace platform
