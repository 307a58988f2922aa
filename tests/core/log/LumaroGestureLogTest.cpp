/*
 * Drives the gesture log inside a temporary home, with a clock the tests set and an executor that
 * runs queued work only when told. A line first passes a gate, opened by the debug switch, a
 * marker file or the caller's force flag, and is then appended on the log queue. A test therefore
 * has to call runUntilIdle() before it looks at the printed lines or the file. The log's state is
 * static and shared, so the tests reset it to begin from a known state.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "core/log/LumaroGestureLog.h"
#include "platform/Files.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TempHome.h"

namespace {

namespace files = platform::files;

// 2027-01-15 08:00:07.518 UTC
constexpr double kWall = 1'800'000'000.0 + 7.518;

// The log is given the addresses of the clock and the executor, and a hook that captures this
// fixture, so it must be reset before these members are destroyed. The executor is built on the
// clock and has to be declared after it.
struct LogTest : ::testing::Test {
    TempHome home;
    platform::TestClock clock{500.0, kWall};
    platform::VirtualExecutor executor{clock};
    std::vector<std::string> printed;

    // Expected stamps are in UTC, so local time must be UTC too; tzset() makes the C library take
    // up the changed TZ.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // Queued appends run while the clock, executor and hook still exist; only then is the log
    // reset.
    void TearDown() override {
        executor.runUntilIdle();
        LumaroGestureLog::resetToProcessDefaults();
    }

    // A test may call this again to act as the next start of the app: the log is reset, while the
    // files in the temporary home stay.
    void start(bool debugEnv = false) {
        LumaroGestureLog::resetForTesting(
            {home.path(), debugEnv, &clock, &executor, [this](std::string_view line) { printed.emplace_back(line); }});
    }
    // A missing file reads as empty text, so a test that must tell the two apart asks
    // files::exists() as well.
    std::string fileText() { return files::readFile(LumaroGestureLog::path()).value_or(""); }
};

TEST_F(LogTest, GateOffWritesNothingAnywhere) {
    start();
    LumaroGestureLog::write("🖥 不该出现");
    executor.runUntilIdle();
    EXPECT_TRUE(printed.empty());
    EXPECT_FALSE(files::exists(LumaroGestureLog::path()));
    EXPECT_FALSE(LumaroGestureLog::isEnabled());
}

TEST_F(LogTest, ForcedLineGoesToBothWithTheirOwnForms) {
    start();
    LumaroGestureLog::write("[链路] 已连接", true);
    EXPECT_TRUE(printed.empty()) << "the append happens on the log queue";
    executor.runUntilIdle();
    // With a hook in place a forced line arrives even while logging is off. Without one, the same
    // line stays off the terminal, as the stdout test below shows.
    EXPECT_EQ(printed, (std::vector<std::string>{"[Lumaro][Gesture] [链路] 已连接"}));
    // The cast drops the fraction, leaving 1'800'000'007, which is 08:00:07; the milliseconds are
    // typed into the format instead.
    const auto t = static_cast<time_t>(kWall);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d.518] ", utc.tm_hour, utc.tm_min, utc.tm_sec);
    EXPECT_EQ(fileText(), std::string(stamp) + "[链路] 已连接\n");
    EXPECT_EQ(LumaroGestureLog::path(), home.path() + "/Desktop/自制软件/lumaro_gesture.log");
}

// What the log itself prints on the terminal (no test hook), for each switch and force: a
// forced line reaches the file either way, and the terminal only while logging is on; a line
// the caller told the terminal itself reaches the file only, also while debugging.
// The log folder is made at first use; a file in its way leaves the path as it is, tells that the
// folder is not there, and a forced line reaches the terminal alone.
TEST_F(LogTest, ALogFolderThatCannotBeMadeIsToldAndItsLinesGoNowhere) {
    const struct {
        const char* name;
        bool desktopIsAFile;
        bool made;
    } rows[] = {{"a home without a Desktop", false, true}, {"a file named Desktop", true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row leaves a real Desktop folder behind, and atomicWrite() could not put a
        // plain file in its place.
        std::filesystem::remove_all(home.path() + "/Desktop");
        if (row.desktopIsAFile) ASSERT_TRUE(files::atomicWrite(home.path() + "/Desktop", "x"));
        printed.clear();
        start(true);
        EXPECT_EQ(LumaroGestureLog::logDirectoryMade(), row.made);
        EXPECT_EQ(LumaroGestureLog::path(), home.path() + "/Desktop/自制软件/lumaro_gesture.log");
        LumaroGestureLog::write("[链路] 已连接", true);
        executor.runUntilIdle();
        EXPECT_EQ(printed, (std::vector<std::string>{"[Lumaro][Gesture] [链路] 已连接"}));
        EXPECT_EQ(files::exists(LumaroGestureLog::path()), row.made);
    }
}

TEST_F(LogTest, TheTerminalGetsForcedLinesOnlyWhileLoggingIsOn) {
    // The field printed means the real standard output here, not the fixture's hook. Row {true,
    // false, true, true} reads: logging on, not forced, expected on the terminal and in the file.
    struct Row {
        bool debug;
        bool force;
        bool printed;
        bool filed;
        bool fileOnly = false;
    };
    const Row rows[] = {{false, true, false, true},       {true, true, true, true},
                        {true, false, true, true},        {false, false, false, false},
                        {false, true, false, true, true}, {true, true, false, true, true}};
    for (const auto& row : rows) {
        files::removeFile(LumaroGestureLog::path());
        // With no hook the log prints by itself, which is why standard output has to be captured.
        LumaroGestureLog::resetForTesting({home.path(), row.debug, &clock, &executor, nullptr});
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        // Text already buffered must leave for the real output now, or it would end up in the pipe
        // and in the comparison.
        std::fflush(stdout);
        const int saved = ::dup(1);
        ::dup2(pipe[1], 1);
        if (row.fileOnly) {
            LumaroGestureLog::writeToFileOnly("[启动] 一行");
        } else {
            LumaroGestureLog::write("[启动] 一行", row.force);
        }
        // The line is written only when the queue runs, so this has to happen while descriptor 1
        // still leads to the pipe. The flush then pushes out what stdio holds before the
        // descriptor is put back.
        executor.runUntilIdle();
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        ::close(pipe[1]);
        std::string out;
        char buf[256];
        // read() reports the end only once every write end is closed. Both are gone by now,
        // descriptor 1 by the second dup2() and pipe[1] by its close; otherwise this loop would
        // wait forever. The text is short enough to sit in the pipe until it is read.
        for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        ::close(pipe[0]);
        EXPECT_EQ(out, row.printed ? "[Lumaro][Gesture] [启动] 一行\n" : "") << row.debug << row.force << row.fileOnly;
        EXPECT_EQ(fileText().find("[启动] 一行") != std::string::npos, row.filed)
            << row.debug << row.force << row.fileOnly;
    }
}

// Cutting instead of rounding keeps the stamp from running ahead: 27.5186 gives .518, not .519,
// and 59.9996 stays at 08:00:59.999 instead of becoming 08:01:00.000.
TEST_F(LogTest, TheStampCutsTheMomentToItsMillisecond) {
    // 1'800'000'000 is 08:00:00.000 UTC.
    const std::vector<std::pair<double, std::string>> rows = {
        {27.5186, "[08:00:27.518] "}, {59.9996, "[08:00:59.999] "},   {0.0004, "[08:00:00.000] "},
        {9.0, "[08:00:09.000] "},     {3599.9999, "[08:59:59.999] "},
    };
    start(true);
    for (const auto& [offset, stamp] : rows) {
        // Each row needs a file of its own, since the whole text is compared with a single line.
        files::removeFile(LumaroGestureLog::path());
        clock.setWallTime(1'800'000'000.0 + offset);
        LumaroGestureLog::write("t");
        executor.runUntilIdle();
        EXPECT_EQ(fileText(), stamp + "t\n") << offset;
    }
}

TEST_F(LogTest, EnvironmentSwitchEnablesEveryLineAndTextIsWrittenUnchanged) {
    start(true);
    LumaroGestureLog::write("a\nb");
    LumaroGestureLog::write("c");
    executor.runUntilIdle();
    const std::string text = fileText();
    // The line break inside the text is kept as it is, and the last "[" opens the stamp of the
    // next line. Escaping is a separate call, tested at the end.
    EXPECT_NE(text.find("] a\nb\n["), std::string::npos);
    EXPECT_EQ(printed.size(), 2u);
}

TEST_F(LogTest, TheSharedCallWritesLinesAsGivenAndAnAreasWithItsPrefix) {
    start();
    lumaro_log::log("a", true);
    // Neither forced nor enabled, so this line is missing from the expected list.
    lumaro_log::log("gated");
    constexpr lumaro_log::Area window{"📮 传输窗："};
    lumaro_log::log(window, "打开", true);
    lumaro_log::log(lumaro_log::Area{}, "b", true);
    executor.runUntilIdle();
    EXPECT_EQ(printed, (std::vector<std::string>{"[Lumaro][Gesture] a", "[Lumaro][Gesture] 📮 传输窗：打开",
                                                 "[Lumaro][Gesture] b"}));
}

TEST(LogEnvironmentTest, SwitchIsOnForAnyValueIncludingEmptyAndZero) {
    TempHome home;
    // The variable's presence alone counts, not its value; it is set before the reset so that the
    // log starts with it.
    for (const char* value : {"", "0", "1"}) {
        ::setenv("LUMARO_DEBUG", value, 1);
        LumaroGestureLog::resetToProcessDefaults();
        EXPECT_TRUE(LumaroGestureLog::isEnabled()) << "'" << value << "'";
    }
    ::unsetenv("LUMARO_DEBUG");
    LumaroGestureLog::resetToProcessDefaults();
    EXPECT_FALSE(LumaroGestureLog::isEnabled());
    LumaroGestureLog::resetToProcessDefaults();
}

TEST_F(LogTest, MarkerFileIsLookedAtAtMostEveryTwoSeconds) {
    start();
    EXPECT_FALSE(LumaroGestureLog::isEnabled());  // first look at t=0
    ASSERT_TRUE(files::createDirectories(LumaroGestureLog::directory()));
    ASSERT_TRUE(files::atomicWrite(LumaroGestureLog::markerPath(), ""));
    // The look at 0 s is good for two seconds: at 1.9 s the old answer stands, and at exactly 2.0
    // s the file is looked at again.
    clock.advance(1.9);
    EXPECT_FALSE(LumaroGestureLog::isEnabled()) << "still the cached answer";
    clock.advance(0.1);
    EXPECT_TRUE(LumaroGestureLog::isEnabled());
    LumaroGestureLog::write("开");
    executor.runUntilIdle();
    EXPECT_EQ(printed.size(), 1u);

    files::removeFile(LumaroGestureLog::markerPath());
    clock.advance(1.0);
    // The look at 2.0 s began a new interval, so the removed marker still counts at 3.0 s and is
    // missed only at 4.0 s.
    EXPECT_TRUE(LumaroGestureLog::isEnabled());
    clock.advance(1.0);
    EXPECT_FALSE(LumaroGestureLog::isEnabled());
}

// The marker folder is only read: the log makes none, with logging on or off, and a marker the
// user puts in a folder made later is still seen.
TEST_F(LogTest, TheMarkerFolderIsNeverMadeByTheLog) {
    for (const bool debugEnv : {false, true}) {
        start(debugEnv);
        LumaroGestureLog::write("[链路] 已连接", true);
        LumaroGestureLog::write("[链路] 又一行");
        EXPECT_FALSE(LumaroGestureLog::keyTraceEnabled());
        executor.runUntilIdle();
        EXPECT_TRUE(files::exists(LumaroGestureLog::path()));
        EXPECT_FALSE(files::exists(home / "Library/Logs")) << "with LUMARO_DEBUG " << debugEnv;
    }
    start();
    EXPECT_FALSE(LumaroGestureLog::isEnabled());
    ASSERT_TRUE(files::createDirectories(LumaroGestureLog::directory()));
    ASSERT_TRUE(files::atomicWrite(LumaroGestureLog::markerPath(), ""));
    // The isEnabled() call above has just cached a no, so the new marker can be seen only after
    // the full interval.
    clock.advance(2.0);
    EXPECT_TRUE(LumaroGestureLog::isEnabled());
}

TEST_F(LogTest, MarkerFolderPrefersTheContainerWhenItExists) {
    start();
    EXPECT_EQ(LumaroGestureLog::directory(), home.path() + "/Library/Logs/Lumaro/");
    EXPECT_FALSE(files::exists(LumaroGestureLog::directory()));
    const std::string container = home / "Library/Containers/com.lumaro.mac/Data/Library/Logs/Lumaro";
    ASSERT_TRUE(files::createDirectories(container));
    // The first start found no container folder and chose the one under the home; with the
    // container made, a new start chooses that, and the marker path follows.
    start();
    EXPECT_EQ(LumaroGestureLog::directory(), container + "/");
    EXPECT_EQ(LumaroGestureLog::markerPath(), container + "/lumaro_debug_on");
}

TEST_F(LogTest, KeyTraceIsFixedAtFirstUse) {
    start();
    ASSERT_FALSE(LumaroGestureLog::keyTraceEnabled());
    ASSERT_TRUE(files::createDirectories(LumaroGestureLog::directory()));
    ASSERT_TRUE(files::atomicWrite(LumaroGestureLog::directory() + "lumaro_keytrace_on", ""));
    // The question asked before the marker existed has settled the answer for this start.
    EXPECT_FALSE(LumaroGestureLog::keyTraceEnabled());
    start();  // the next start of the app
    EXPECT_TRUE(LumaroGestureLog::keyTraceEnabled());
}

// The size the log file is given just before its 500th line, and whether that line must then move
// the file to ".1".
struct RotationRow {
    uint64_t size;
    bool rotates;
};

class LogRotationTest : public LogTest, public ::testing::WithParamInterface<RotationRow> {};

TEST_P(LogRotationTest, SizeIsTestedOnEvery500thLine) {
    start(true);
    const std::string path = LumaroGestureLog::path();
    // A recognisable text in the older file shows afterwards whether it was replaced or left
    // alone.
    ASSERT_TRUE(files::atomicWrite(path + ".1", "older generation"));
    // 499 lines append normally; the test comes with the 500th.
    for (int i = 0; i < 499; ++i) LumaroGestureLog::write("x");
    // The queued lines must be in the file before its size is set, or they would be appended
    // afterwards and change it.
    executor.runUntilIdle();
    // truncate() also lengthens a file, so a size of 32 MiB is reached without writing that much.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(GetParam().size)), 0);
    LumaroGestureLog::write("第500行");
    executor.runUntilIdle();
    if (GetParam().rotates) {
        // The moved file has exactly the size set above, so the move came before the 500th line
        // was written.
        EXPECT_EQ(files::fileSize(path + ".1"), GetParam().size);
        EXPECT_NE(fileText().find("] 第500行\n"), std::string::npos);
        EXPECT_LT(*files::fileSize(path), 100u) << "the triggering line starts a new file";
    } else {
        EXPECT_EQ(files::readFile(path + ".1"), "older generation");
        EXPECT_GT(*files::fileSize(path), GetParam().size);
    }
}

// 32 × 1024 × 1024 is 33,554,432: a file of exactly that size stays, and one byte more moves it.
INSTANTIATE_TEST_SUITE_P(Boundary, LogRotationTest,
                         ::testing::Values(RotationRow{33'554'432, false}, RotationRow{33'554'433, true}),
                         [](const auto& info) { return std::to_string(info.param.size); });

TEST_F(LogTest, RotationWithoutAnOlderGenerationStillMoves) {
    start(true);
    const std::string path = LumaroGestureLog::path();
    // These ten lines create the file that is enlarged next, and they count towards the 500.
    for (int i = 0; i < 10; ++i) LumaroGestureLog::write("x");
    executor.runUntilIdle();
    ASSERT_EQ(::truncate(path.c_str(), 40'000'000), 0);
    // The first 489 of these still go to the large file, which is why it ends above 40,000,000
    // bytes; the last is the 500th line and starts the new file.
    for (int i = 0; i < 490; ++i) LumaroGestureLog::write("y");
    executor.runUntilIdle();
    EXPECT_GT(*files::fileSize(path + ".1"), 40'000'000u);
    EXPECT_LT(*files::fileSize(path), 100u);
}

TEST(LogEscapeTest, PeerTextsCannotForgeLines) {
    // A row a line: the formatter would set apart the halves of a literal split to end an escape.
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"iPad", "iPad"},
        {"平板\n[12:00:00.000] 伪造", "平板\\n[12:00:00.000] 伪造"},
        {"a\\b", "a\\\\b"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[31m", "\\x1B[31m"},
        {"bad\xff\xfeutf8", "bad\\xFF\\xFEutf8"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"tab\there", "tab\\there"},
        // Never a lead byte, overlong, past U+10FFFF, or cut short: escaped byte by byte.
        {"\xf8\x80\x80", "\\xF8\\x80\\x80"},
        {"\xc0\xaf", "\\xC0\\xAF"},
        {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
        {"\xf0\x80\x80\xaf", "\\xF0\\x80\\x80\\xAF"},
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"\x80" "a", "\\x80a"},
        {"end\xe4\xb8", "end\\xE4\\xB8"},
        // C1 controls, line and paragraph separators and direction controls break or disguise
        // a line in a viewer.
        {"\xc2\x85next", "\\u{85}next"},
        {"\xc2\x9f", "\\u{9F}"},
        {"a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a\\u{2028}b\\u{2029}c"},
        {"\xe2\x80\xaa\xe2\x80\xae" "evil", "\\u{202A}\\u{202E}evil"},
        {"\xe2\x81\xa6\xe2\x81\xa9", "\\u{2066}\\u{2069}"},
        // Neighbours of those ranges and ordinary text outside ASCII pass unchanged.
        {"\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"🖥 [链路] é", "🖥 [链路] é"},
    };
    // clang-format on
    for (const auto& [in, out] : rows) EXPECT_EQ(LumaroGestureLog::escaped(in), out) << out;
    // The limit counts the kept text only; the ellipsis that marks the cut comes on top of it.
    EXPECT_EQ(LumaroGestureLog::escaped(std::string(1000, 'a'), 10), std::string(10, 'a') + "…");
}

}  // namespace
