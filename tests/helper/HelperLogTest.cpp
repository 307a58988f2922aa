/*
 * Covers the helper's log in three steps: the time stamp of a line, the escaping of text from the
 * network, and the file the lines end up in. The first two are plain functions; HelperLogFile
 * takes its time from a clock that the test moves by hand.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempFolder.h"
#include "helper/HelperLog.h"
#include "helper/sim/TestHelperClock.h"

namespace corvix {
namespace {

// The fraction is dropped, not rounded: 09.750 is logged as 09. tzset() has to follow each change
// of TZ, which is unset again at the end for the tests that come after.
TEST(HelperLogTest, LinesCarryTheLocalTimeInBrackets) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2027-03-05 07:08:09.750 UTC
    EXPECT_EQ(formatLogLine(1804230489.75, "助手启动（1.2）"), "[03-05 07:08:09] 助手启动（1.2）\n");
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    // POSIX counts offsets westwards, so CST-8 lies 8 h east of UTC and 07:08 becomes 15:08.
    EXPECT_EQ(formatLogLine(1804230489.75, "x"), "[03-05 15:08:09] x\n");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(HelperLogTest, NetworkTextIsEscapedAndCut) {
    const struct {
        std::string text;
        std::string logged;
    } rows[] = {
        {"status", "status"},
        {"状态 ✓", "状态 ✓"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"esc\x1b[2J", "esc\\x1B[2J"},
        {"del\x7f", "del\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"bad\xFF\xC3", "bad\\xFF\\xC3"},
        {"\xE2\x80\xA8sep", "\\u{2028}sep"},
        {"\xC2\x85next", "\\u{85}next"},
        {"\xE2\x80\xAE"
         "evil",
         "\\u{202E}evil"},
        // Overlong and surrogate encodings are not UTF-8.
        {"\xC0\xAF", "\\xC0\\xAF"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {std::string(64, 'x'), std::string(64, 'x')},
        {std::string(65, 'x'), std::string(64, 'x') + "…"},
        {std::string(70, '\n'),
         [] {
             // The limit counts characters before escaping: of 70 line breaks 64 are kept,
             // although they fill 128 characters once escaped.
             std::string s;
             for (int i = 0; i < 64; ++i) s += "\\n";
             return s + "…";
         }()},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(escapedForLog(row.text), row.logged) << row.text;
    }
    EXPECT_EQ(escapedForLog("abcdef", 3), "abc…");
    // Characters, not bytes: the two that are kept take six bytes in UTF-8.
    EXPECT_EQ(escapedForLog("汉字汉字", 2), "汉字…");
}

TEST(HelperLogTest, TheFileAndItsFolderAreCreatedOnTheFirstLine) {
    test::TempFolder home;
    const std::string path = home.path() + "/Library/Logs/Corvix/helper.log";
    TestHelperClock clock;
    {
        HelperLogFile log(path, clock);
        log.log("一");
        log.log("二");
        // Without the flush the lines need not have reached the file yet.
        log.flush();
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), formatLogLine(clock.wallTime(), "一") + formatLogLine(clock.wallTime(), "二"));
        // The third line is left without a flush, so only the end of the block can bring it to the
        // file.
        clock.advance(61);
        log.log("三");
    }
    // The last line was written before the log went away, appended to the end.
    std::ifstream in(path);
    std::string line;
    std::string last;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        last = line;
    }
    // Three lines also show that nothing was overwritten.
    EXPECT_EQ(lines, 3);
    EXPECT_NE(last.find("] 三"), std::string::npos);
}

}  // namespace
}  // namespace corvix
