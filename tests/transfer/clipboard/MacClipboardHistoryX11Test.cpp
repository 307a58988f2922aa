// GoogleTest before Xlib: Xlib's macros would break gtest's own headers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/linux/x11/X11Pasteboard.h"
#include "platform/linux/x11/X11SelectionOwner.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "support/RequireServer.h"
#include "support/XclipTool.h"
#include "support/XvfbServer.h"
#include "transfer/clipboard/MacClipboardHistory.h"

namespace {

using lumaro::test::XvfbServer;
namespace xclip = lumaro::test::xclip;

// Runs the history against a real X server, with xclip and a second selection owner acting as
// other programs. The server works in real time while the history polls in virtual time, so each
// step first waits for the board to notice a change and then advances the test clock to trigger a
// poll.
TEST(ClipboardHistoryX11, CopiesAreRecordedMarkedOnesNotAndAPasteReachesTheSelectionFirst) {
    std::string reason;
    auto server = XvfbServer::start(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    if (!xclip::available()) GTEST_SKIP() << "xclip is not installed";
    std::shared_ptr<platform::GeneralPasteboard> board =
        platform::x11::X11Pasteboard::open(platform::RealClock::shared(), server->displayName(), &reason, 30);
    ASSERT_TRUE(board) << reason;

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    // Filled by a separate client that reads the selection at the moment of the shortcut, so it
    // shows what the receiving program would get.
    std::vector<std::optional<std::string>> atPaste;
    auto history = MacClipboardHistory::make(
        {clock, executor, board, [&] { atPaste.push_back(xclip::paste(server->displayName())); }});
    history->start();

    // Gives up after ten real seconds without failing; the poll still runs, and the expectations
    // after the call report what is missing. The caller must read `seen` before making the change,
    // or the change could already be included in it and the wait would run to its limit.
    const auto waitForChange = [&](int64_t seen) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (board->changeCount() == seen && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        executor.advance(0.5);
        executor.runUntilIdle();
    };

    int64_t seen = board->changeCount();
    ASSERT_TRUE(xclip::copy(server->displayName(), "  copied with xclip\n"));
    waitForChange(seen);
    EXPECT_EQ(history->storedTexts(), (std::vector<std::string>{"copied with xclip"}));

    {
        auto manager = platform::x11::X11SelectionOwner::start(server->displayName(), &reason);
        ASSERT_TRUE(manager) << reason;
        seen = board->changeCount();
        // The text and its marker are offered in one call, so no poll can find the text without
        // the marker.
        ASSERT_TRUE(manager->own({{"UTF8_STRING", {'p', 'w'}}, {"x-kde-passwordManagerHint", {'s', 'e', 'c'}}}));
        waitForChange(seen);
        EXPECT_EQ(log.count("剪贴板：跳过一条带隐私标记的内容（密码/临时）"), 1u);
        EXPECT_EQ(history->storedTexts().size(), 1u);
    }

    // The manager's leaving is a change of its own, which may be noticed after the next copy
    // began: every change is taken in until the copied text itself is the newest.
    seen = board->changeCount();
    ASSERT_TRUE(xclip::copy(server->displayName(), "second"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((history->storedTexts().empty() || history->storedTexts().front() != "second") &&
           std::chrono::steady_clock::now() < deadline) {
        // With no new change, just real time passes; virtual time moves on when there is something
        // to take in.
        if (board->changeCount() == seen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // Updated before the poll, so a change that arrives during it still differs from `seen`
        // and gets another turn.
        seen = board->changeCount();
        executor.advance(0.5);
        executor.runUntilIdle();
    }
    ASSERT_EQ(history->storedTexts(), (std::vector<std::string>{"second", "copied with xclip"}));

    // Index 1 is the older text, so the selection has to change from "second" before the callback
    // reads it.
    history->pasteItem(1);
    executor.runUntilIdle();
    ASSERT_EQ(atPaste.size(), 1u);
    EXPECT_EQ(atPaste[0], "copied with xclip");
}

}  // namespace
