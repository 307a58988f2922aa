/*
 * Tests the path from a Chinese source text to what is shown: LMText picks the text for the
 * current language, LMFormat then fills its placeholders, and LMCount chooses between a singular
 * and a counted text first. The language comes from a ScopedLocalization that each test opens
 * before its calls. Further tests cover a switch between two calls and lookups from other threads
 * while the language keeps changing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "l10n/LMText.h"
#include "platform/Clock.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ScopedLocalization.h"

namespace {

class LMTextTest : public ::testing::Test {
protected:
    platform::TestClock clock;
    // Declared after the clock because it is built from it; every scope in the tests then takes
    // its main queue from here.
    platform::VirtualExecutor executor{clock};
};

TEST_F(LMTextTest, ChineseReturnsTheTextUnchanged) {
    ScopedLocalization chinese(executor.mainQueue(), LMLanguage::chinese);
    EXPECT_EQ(LMText("取消"), "取消");
    EXPECT_EQ(LMText("没有这一行"), "没有这一行");
    EXPECT_EQ(LMText(""), "");
}

TEST_F(LMTextTest, EnglishLooksUpTheWholeTextAsKey) {
    ScopedLocalization english(executor.mainQueue(), LMLanguage::english);
    EXPECT_EQ(LMText("取消"), "Cancel");
    // A text without a row comes back in Chinese, so a missing translation stays readable and is
    // not an error.
    EXPECT_EQ(LMText("没有这一行"), "没有这一行");
    // No trimming or rewriting: only the exact key matches.
    EXPECT_EQ(LMText(" —— App 都没有退出"), " —— none of the apps quit");
    EXPECT_EQ(LMText("—— App 都没有退出"), "—— App 都没有退出");
    EXPECT_EQ(LMText("取消 "), "取消 ");
    // The double percent sign survives a plain lookup; LMFormat is what turns it into a single
    // one.
    EXPECT_EQ(LMText("正在下载 v%@ · %d%%"), "Downloading v%@ · %d%%");
}

TEST_F(LMTextTest, FollowsALanguageChangeOnTheNextCall) {
    // The preferred language en-US makes system resolve to English, so both switches below change
    // the shown text. The executor is not run, which shows that LMText does not wait for the
    // change notification.
    ScopedLocalization scope(executor.mainQueue(), LMLanguage::chinese, {"en-US"});
    EXPECT_EQ(LMText("退出"), "退出");
    scope.localization().set(LMLanguage::system);
    EXPECT_EQ(LMText("退出"), "Quit");
    scope.localization().set(LMLanguage::chinese);
    EXPECT_EQ(LMText("退出"), "退出");
}

TEST_F(LMTextTest, LookupsOnOtherThreadsSeeTheOldOrTheNewLanguage) {
    ScopedLocalization scope(executor.mainQueue(), LMLanguage::chinese);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const std::string text = LMText("打开");
                // Either language is fine at this moment, but a mixed, empty or broken text is
                // counted. The counter is atomic because four threads may raise it.
                if (text != "打开" && text != "Open") ++wrong;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // Starts with English on i = 0 and ends with Chinese on i = 199, so each of the 200 calls
        // really changes the language while the readers run.
        scope.localization().set(i % 2 ? LMLanguage::chinese : LMLanguage::english);
    }
    // Must be set before joining, or the readers would loop forever. They also use locals by
    // reference, so they have to be joined before the test returns.
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

struct FormatCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    LMLanguage language;
    const char* format;
    std::vector<LMArg> args;
    const char* expected;
    // GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes
    // of the struct.
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

class LMFormatTest : public LMTextTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(LMFormatTest, FillsPlaceholdersInOrder) {
    const FormatCase& c = GetParam();
    ScopedLocalization scope(executor.mainQueue(), c.language);
    // The whole format is the lookup key and is translated before it is filled, so the arguments
    // go into the English text when English is in force.
    EXPECT_EQ(LMFormat(c.format, c.args), c.expected);
}

const LMLanguage zh = LMLanguage::chinese;
const LMLanguage en = LMLanguage::english;
// Its magnitude does not fit into int64_t, so code that negates the number before printing the
// digits would overflow.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The format is read once from left to right, and both placeholder kinds take the next argument
// whatever its type. In "100%%d" the pair becomes one percent sign first, so the d is plain text
// and 5 goes unused. Inserted text is not read again: "%@ 和 %@" with "%@" and "乙" gives "%@ 和 乙".
// Conversions such as %.1f or %lld are copied and use up no argument, and a placeholder left
// without an argument stays visible.
INSTANTIATE_TEST_SUITE_P(
    Cases, LMFormatTest,
    ::testing::Values(
        FormatCase{"TextThenIntegerZh", zh, "正在下载 v%@ · %d%%", {"2.4.1", 37}, "正在下载 v2.4.1 · 37%"},
        FormatCase{"TextThenIntegerEn", en, "正在下载 v%@ · %d%%", {"2.4.1", 37}, "Downloading v2.4.1 · 37%"},
        FormatCase{"TrailingLonePercentZh", zh, "正在传输 %@%", {42}, "正在传输 42%"},
        FormatCase{"TrailingLonePercentEn", en, "正在传输 %@%", {42}, "Transmitting 42%"},
        FormatCase{"IntegerForDZh", zh, "已开启 %d / 3 项", {2}, "已开启 2 / 3 项"},
        FormatCase{"IntegerForDEn", en, "已开启 %d / 3 项", {2}, "2 of 3 on"},
        FormatCase{"NoArgumentKeepsPlaceholderZh", zh, "错误：%@", {}, "错误：%@"},
        FormatCase{"NoArgumentKeepsPlaceholderEn", en, "错误：%@", {}, "Error: %@"},
        FormatCase{"IntegerForAtZh", zh, "收到 %@ 条新内容", {3}, "收到 3 条新内容"},
        FormatCase{"IntegerForAtEn", en, "收到 %@ 条新内容", {3}, "3 new items received"},
        FormatCase{"TextForD", zh, "差 %d 项", {"两"}, "差 两 项"},
        FormatCase{"NegativeInteger", zh, "差 %d 秒", {-5}, "差 -5 秒"},
        FormatCase{"SmallestInteger", zh, "%d", {kMin}, "-9223372036854775808"},
        FormatCase{"SharedPosition", zh, "%d 与 %@ 与 %d", {1, "二", 3}, "1 与 二 与 3"},
        FormatCase{"TooFewArguments", zh, "%@ 和 %d", {"甲"}, "甲 和 %d"},
        FormatCase{"LeftoverArgumentsIgnored", en, "版本 v%@", {"1.0", "多余", 9}, "Version v1.0"},
        FormatCase{"ArgumentTextNotExpandedAgain", zh, "%@ 和 %@", {"%@", "乙"}, "%@ 和 乙"},
        FormatCase{"ArgumentPercentsUntouched", zh, "已发 %@", {"50%%"}, "已发 50%%"},
        FormatCase{"DoublePercentBeforeD", zh, "100%%d", {5}, "100%d"},
        FormatCase{
            "LogConversionsAreNotPlaceholders", zh, "耗时 %.1f 秒 %lld 次 %@", {"甲"}, "耗时 %.1f 秒 %lld 次 甲"},
        FormatCase{"LonePercentOnly", zh, "%", {1}, "%"}, FormatCase{"EmptyFormat", zh, "", {1}, ""},
        FormatCase{"UnknownKeyStaysChineseInEnglish", en, "还剩 %d 个", {4}, "还剩 4 个"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

}  // namespace

// Every count the windows word apart in English: a count of one has a row of its own, which
// Chinese reads exactly as the counted text filled with 1.
TEST_F(LMTextTest, ACountOfOneReadsInTheSingular) {
    struct Case {
        const char* one;
        const char* many;
        // Arguments besides the count, in the order of their placeholders; the count is not
        // repeated here.
        std::vector<LMArg> rest;
        std::string singular;  // English, count 1
        std::string plural;    // English, count 2
    };
    const std::vector<Case> cases = {
        {"已配对 1 台设备", "已配对 %@ 台设备", {}, "1 device paired", "2 devices paired"},
        {"收到 1 条新内容", "收到 %@ 条新内容", {}, "1 new item received", "2 new items received"},
        {"已加入 1 个待发送文件，点发送才算真的发",
         "已加入 %@ 个待发送文件，点发送才算真的发",
         {},
         "1 file added to the queue; it is sent only when you click Send",
         "2 files added to the queue; they are sent only when you click Send"},
        {"已删除 1 条记录（文件仍在「下载 → Corvix」）",
         "已删除 %@ 条记录（文件仍在「下载 → Corvix」）",
         {},
         "Deleted 1 item (the files stay in Downloads → Corvix)",
         "Deleted 2 items (the files stay in Downloads → Corvix)"},
        {"已同步 1 条离线消息", "已同步 %@ 条离线消息", {}, "Synced 1 offline message", "Synced 2 offline messages"},
        {"已保存 1 条到「%@」",
         "已保存 %@ 条到「%@」",
         {"Corvix"},
         "Saved 1 item to “Corvix”",
         "Saved 2 items to “Corvix”"},
        {"选择保存 1 条内容的位置",
         "选择保存 %@ 条内容的位置",
         {},
         "Choose where to save 1 item",
         "Choose where to save 2 items"},
        {"还有 1 条请求在排队", "还有 %@ 条请求在排队", {}, "1 more request queued", "2 more requests queued"},
        {"1 字", "%@ 字", {}, "1 character", "2 characters"},
    };
    for (const auto& c : cases) {
        // The count goes first because it fills the first placeholder of the counted text: 1 and
        // then Corvix turn "已保存 %@ 条到「%@」" into "已保存 1 条到「Corvix」".
        std::vector<LMArg> withOne{1};
        withOne.insert(withOne.end(), c.rest.begin(), c.rest.end());
        {
            ScopedLocalization chinese(executor.mainQueue(), LMLanguage::chinese);
            EXPECT_EQ(LMCount(1, c.one, c.many, c.rest), LMFormat(c.many, withOne)) << c.one;
            // The singular text has its 1 written out, so it takes only the remaining arguments.
            // Passing the count as well would put 1 where Corvix belongs.
            EXPECT_EQ(LMFormat(c.one, c.rest), LMFormat(c.many, withOne)) << c.one;
        }
        ScopedLocalization english(executor.mainQueue(), LMLanguage::english);
        EXPECT_EQ(LMCount(1, c.one, c.many, c.rest), c.singular);
        // A count of 2 has to use the counted row with the number filled in, giving "2 devices
        // paired" where 1 gives "1 device paired".
        EXPECT_EQ(LMCount(2, c.one, c.many, c.rest), c.plural);
    }
}
