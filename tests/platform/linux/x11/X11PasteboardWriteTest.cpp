// GoogleTest before Xlib: Xlib's macros (None, Bool, Status) would break gtest's own headers.
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/linux/x11/X11Pasteboard.h"
#include "platform/linux/x11/X11SelectionOwner.h"
#include "support/Eventually.h"
#include "support/RequireServer.h"
#include "support/XclipTool.h"
#include "support/XvfbServer.h"

namespace {

using lumaro::test::XvfbServer;
using platform::Bytes;
using platform::x11::X11Pasteboard;
namespace xclip = lumaro::test::xclip;

// Tests the writing side of the clipboard and its change count, with xclip as the other program
// that copies and pastes. One Xvfb server serves the whole suite, while each test opens its own
// board on it. A test notes the change count, causes a change and waits for the count to move
// before it relies on the new state, because the server's notices arrive asynchronously.
class X11PasteboardWrite : public ::testing::Test {
protected:
    // The suite owns the server through a raw static pointer, which TearDownTestSuite deletes. If
    // the start fails the pointer is null, and SetUp checks it before anything uses display().
    static void SetUpTestSuite() { server_ = XvfbServer::start(&reason_).release(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(server_, reason_);
        if (!xclip::available()) GTEST_SKIP() << "xclip is not installed";
        board = X11Pasteboard::open(platform::RealClock::shared(), display(), &reason_, 30);
        ASSERT_TRUE(board) << reason_;
    }
    static std::string display() { return server_->displayName(); }

    // Waits, in real time, until the change count has moved past `seen`.
    bool changedSince(int64_t seen) {
        // Any difference counts, so `seen` must be read before the action that is to change it;
        // read afterwards, it might already include the change and the wait would time out.
        return lumaro::test::eventually([&] { return board->changeCount() != seen; }, 10.0);
    }

    static inline XvfbServer* server_ = nullptr;
    static inline std::string reason_;
    std::shared_ptr<X11Pasteboard> board;
};

TEST_F(X11PasteboardWrite, CopiesElsewhereAreCountedAndOurTextIsReadByOthers) {
    int64_t seen = board->changeCount();
    ASSERT_TRUE(xclip::copy(display(), "from xclip"));
    ASSERT_TRUE(changedSince(seen));
    EXPECT_EQ(board->text(), "from xclip");

    seen = board->changeCount();
    const std::string text = "héllo 剪贴板";
    ASSERT_TRUE(board->writeText(text));
    ASSERT_TRUE(changedSince(seen));
    EXPECT_EQ(xclip::paste(display()), text);
    // STRING is Latin-1: é becomes the single byte E9, and the three Chinese characters, which it
    // cannot hold, become one question mark each.
    EXPECT_EQ(xclip::paste(display(), "STRING"), "h\xE9llo ???");
    const auto targets = xclip::paste(display(), "TARGETS");
    ASSERT_TRUE(targets);
    for (const char* type : {"TARGETS", "UTF8_STRING", "STRING"}) {
        EXPECT_NE(targets->find(type), std::string::npos) << type;
    }
    // Our own reading side asks our own owner.
    EXPECT_EQ(board->text(), text);

    seen = board->changeCount();
    // Clearing must count as a change too, and leave neither types nor text behind.
    ASSERT_TRUE(board->clearContents());
    ASSERT_TRUE(changedSince(seen));
    EXPECT_TRUE(board->types().empty());
    EXPECT_FALSE(board->text());
}

TEST_F(X11PasteboardWrite, ALargeImageGoesOutInPieces) {
    Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Fills up to exactly 307200 bytes, signature included. Only the signature is real PNG; the
    // rest is a pattern that shows misplaced pieces.
    for (size_t i = 0; png.size() < 300 * 1024; ++i) png.push_back(static_cast<uint8_t>(i * 7));
    ASSERT_TRUE(board->writePNG(png));
    const auto out = xclip::paste(display(), "image/png");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), png.size());
    // paste() gives characters, so they are turned into Bytes to compare with what was written.
    EXPECT_TRUE(Bytes(out->begin(), out->end()) == png);
    EXPECT_EQ(board->data("image/png"), png);
}

TEST_F(X11PasteboardWrite, AnotherProgramTakingTheSelectionEndsOurs) {
    const int64_t before = board->changeCount();
    ASSERT_TRUE(board->writeText("ours"));
    // The server's notice of our own write counts too, and may come after the write returns.
    ASSERT_TRUE(changedSince(before));
    // Read again after the wait, so that the notice of our own write is not taken for xclip's
    // copy.
    const int64_t seen = board->changeCount();
    ASSERT_TRUE(xclip::copy(display(), "theirs"));
    ASSERT_TRUE(changedSince(seen));
    // The board must now ask the new owner instead of returning the text it wrote itself.
    EXPECT_EQ(board->text(), "theirs");
    EXPECT_EQ(xclip::paste(display()), "theirs");
}

}  // namespace
