/*
 * Exercises the clipboard history against a simulated pasteboard and virtual time. The history
 * polls the pasteboard's change count and, when it has moved, takes in the text unless the content
 * carries a privacy marker. The fixture starts it and lets the first poll pass, so each test
 * begins with a quiet log; a copy is then a change to the board followed by half a second of
 * virtual time. Pasting goes the other way: the chosen text is written to the board and a callback
 * stands in for the shortcut.
 */
#include <gtest/gtest.h>

#include <deque>

#include "platform/sim/SimPasteboard.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "transfer/clipboard/MacClipboardHistory.h"

namespace {

// The simulated pasteboard, with reads of the change count that take as long as a test says
// and a record of when each poll began.
class TimedPasteboard final : public platform::GeneralPasteboard {
public:
    // The clock is held by reference, so it has to outlive this object.
    TimedPasteboard(platform::TestClock& clock, std::shared_ptr<platform::SimPasteboard> board)
        : clock_(clock), board_(std::move(board)) {}
    std::deque<double> delays;
    std::vector<double> pollStarts;

    // Notes the time before using up a delay, so the record holds the start of a poll and not its
    // end. Each call takes one entry from `delays`; once they run out, reads cost no time.
    int64_t changeCount() override {
        pollStarts.push_back(clock_.uptime());
        if (!delays.empty()) {
            clock_.advance(delays.front());
            delays.pop_front();
        }
        return board_->changeCount();
    }
    std::vector<std::string> types() override { return board_->types(); }
    std::optional<platform::Bytes> data(const std::string& type) override { return board_->data(type); }
    std::vector<std::string> filePaths() override { return board_->filePaths(); }
    std::optional<std::string> text() override { return board_->text(); }
    bool clearContents() override { return board_->clearContents(); }
    bool writeText(const std::string& text) override { return board_->writeText(text); }
    bool writePNG(const platform::Bytes& png) override { return board_->writePNG(png); }

private:
    platform::TestClock& clock_;
    std::shared_ptr<platform::SimPasteboard> board_;
};

class ClipboardHistory : public ::testing::Test {
protected:
    ClipboardHistory() {
        // The callback records what the board holds when the shortcut would be sent, which is how
        // a test can tell that the write came first.
        history = MacClipboardHistory::make(
            {clock, executor, timed, [this] { pastedText.push_back(board->text().value_or("<none>")); }});
        history->start();
        executor.advance(0.5);
        log.clear();
    }

    // A copy in another program, seen by the next poll.
    void copy(const std::string& text) {
        board->clear();
        board->setText(text);
        executor.advance(0.5);
    }

    // Members are built in this order: the executor, the log and `timed` take the clock, and
    // `timed` also takes the board.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    std::shared_ptr<platform::SimPasteboard> board = std::make_shared<platform::SimPasteboard>();
    std::shared_ptr<TimedPasteboard> timed = std::make_shared<TimedPasteboard>(clock, board);
    std::shared_ptr<MacClipboardHistory> history;
    std::vector<std::string> pastedText;
};

using Texts = std::vector<std::string>;

TEST_F(ClipboardHistory, DistinctTextsNewestFirstAtMostTwelve) {
    copy("a");
    copy("b");
    copy("a");
    EXPECT_EQ(history->storedTexts(), (Texts{"a", "b"}));
    // The number is the size of the list after the entry, not a position: "b" makes it 2, and the
    // second "a" moves to the front and leaves it at 2.
    EXPECT_EQ(log.count("剪贴板：记录第 2 条（1 字）"), 2u);
    log.clear();
    // Copying what is already newest changes nothing and logs nothing.
    copy("a");
    EXPECT_EQ(history->storedTexts(), (Texts{"a", "b"}));
    EXPECT_TRUE(log.lines().empty());

    // Thirteen new texts push out "a", "b" and then t0, leaving t12 down to t1.
    for (int i = 0; i < 13; ++i) copy("t" + std::to_string(i));
    const auto texts = history->storedTexts();
    ASSERT_EQ(texts.size(), 12u);
    EXPECT_EQ(texts.front(), "t12");
    EXPECT_EQ(texts.back(), "t1");
}

TEST_F(ClipboardHistory, TextsAreTrimmedCutAndPreviewedOnOneLine) {
    std::string long_;
    for (int i = 0; i < 2500; ++i) long_ += "字";
    copy("  \n" + long_ + "\n\t ");
    const auto stored = history->storedTexts();
    ASSERT_EQ(stored.size(), 1u);
    // Three bytes for each of 2000 characters. Trimming has to come before the cut, or the three
    // leading blanks would use up part of the limit and leave 1997.
    EXPECT_EQ(stored[0].size(), 2000u * 3u);
    EXPECT_EQ(log.count("剪贴板：记录第 1 条（2000 字）"), 1u);
    copy("line1\nline2");
    // Blank text leaves no entry, and neither does an empty board, hence two previews below.
    copy("   \n ");
    board->clear();
    executor.advance(0.5);  // no text at all
    const auto previews = history->previewItems();
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(previews[0], "line1 \u23CE line2");
    std::string expected;
    for (int i = 0; i < 120; ++i) expected += "字";
    EXPECT_EQ(previews[1], expected + "\u2026");
}

TEST_F(ClipboardHistory, MarkedContentIsSkippedOnce) {
    for (const auto& marker :
         {std::string("org.nspasteboard.ConcealedType"), std::string("x-kde-passwordManagerHint")}) {
        board->clear();
        board->setText("hunter2");
        // The marker carries no data: its presence as a type is enough.
        board->setData(marker, {});
        executor.advance(0.5);
        // The second poll sees the same change count, so the skip is not logged again.
        executor.advance(0.5);
        EXPECT_EQ(log.count("剪贴板：跳过一条带隐私标记的内容（密码/临时）"), 1u) << marker;
        log.clear();
    }
    EXPECT_TRUE(history->storedTexts().empty());
    EXPECT_EQ(MacClipboardHistory::privacyMarkerTypes().size(), 7u);
}

TEST_F(ClipboardHistory, PastingPutsTheTextOnThePasteboardBeforeTheShortcut) {
    copy("first");
    copy("second");
    copy("third");
    // Indexes start at 0 and the list holds three, so both 12 and -1 are refused with a log line
    // and no paste.
    history->pasteItem(12);
    executor.runUntilIdle();
    EXPECT_EQ(log.count("剪贴板：索引 12 越界（共 3 条）"), 1u);
    history->pasteItem(-1);
    executor.runUntilIdle();
    EXPECT_EQ(log.count("剪贴板：索引 -1 越界（共 3 条）"), 1u);
    executor.runUntilIdle();
    EXPECT_TRUE(pastedText.empty());

    history->pasteItem(2);
    executor.runUntilIdle();
    EXPECT_EQ(log.count("剪贴板：粘贴第 2 条（5 字）"), 1u);
    EXPECT_EQ(pastedText, (Texts{"first"}));
    // The write is a change like any other: the next poll moves the text to the front.
    executor.advance(0.5);
    EXPECT_EQ(history->previewItems(), (Texts{"first", "third", "second"}));
}

TEST_F(ClipboardHistory, SlowReadsBackOffToTwoSecondsAndOneFastReadComesBack) {
    timed->pollStarts.clear();
    // Four slow reads and one fast one. The wait doubles from 0.5 to 1.0 and then 2.0, where it
    // stays, and the fast read brings it straight back to 0.5.
    timed->delays = {0.45, 0.45, 0.45, 0.45, 0.0};
    // Each term is a wait plus the read before it, such as 1.45 for 0.45 busy and 1.0 waiting; the
    // last 0.01 is slack for rounding.
    executor.advance(0.5 + 1.45 + 2.45 + 2.45 + 2.45 + 0.5 + 0.01);
    ASSERT_GE(timed->pollStarts.size(), 6u);
    std::vector<double> gaps;
    for (size_t i = 1; i < 6; ++i) {
        // The time spent reading is taken off, so that a gap is the wait alone.
        const double busy = i - 1 < 4 ? 0.45 : 0.0;
        gaps.push_back(timed->pollStarts[i] - timed->pollStarts[i - 1] - busy);
    }
    const std::vector<double> expected = {1.0, 2.0, 2.0, 2.0, 0.5};
    for (size_t i = 0; i < gaps.size(); ++i) EXPECT_NEAR(gaps[i], expected[i], 1e-6) << i;
    EXPECT_EQ(log.count("剪贴板：本次读取耗时 0.45s（系统剪贴板服务响应慢）→ 降频到 1.0s"), 1u);
    EXPECT_EQ(log.count("剪贴板：本次读取耗时 0.45s（系统剪贴板服务响应慢）→ 降频到 2.0s"), 3u);
    EXPECT_EQ(log.count("剪贴板：读取恢复正常 → 轮询回到 0.5s"), 1u);
}

TEST_F(ClipboardHistory, StartingTwiceRunsOneChain) {
    history->start();
    history->start();
    executor.runUntilIdle();
    // The line from the fixture's own start was cleared, so any line found here would come from a
    // repeated start.
    EXPECT_EQ(log.countStartingWith("剪贴板历史：开始监听"), 0u);
    timed->pollStarts.clear();
    executor.advance(5.0);
    // Five seconds at one poll per half second; a second chain would add its own polls to the
    // count.
    EXPECT_EQ(timed->pollStarts.size(), 10u);
}

TEST(ClipboardHistoryStart, TheFirstPollTakesWhatIsAlreadyThere) {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    auto board = std::make_shared<platform::SimPasteboard>();
    board->setChangeCount(0);
    board->setText("at launch");
    // The count is put back to 0 after the text is set, so a history that began by assuming 0 as
    // already seen would miss the text.
    board->setChangeCount(0);
    auto history = MacClipboardHistory::make({clock, executor, board, {}});
    history->start();
    executor.runUntilIdle();
    EXPECT_EQ(log.count("剪贴板历史：开始监听（最多 12 条）"), 1u);
    executor.advance(0.5);
    EXPECT_EQ(history->storedTexts(), (Texts{"at launch"}));
}

}  // namespace
