/*
 * Exercises the cursor connection, which runs beside the video one: down it go the screen size,
 * lock state, cursor positions and shapes, and up it come control frames. A test attaches one end
 * of an in-memory pair to the session, changes what the harness shows, advances its time and
 * decodes the bytes that reached the tablet's end. Reading those bytes also drains them, so a test
 * that counts messages first empties what attaching sent. Lock state and the stream belong to the
 * session and outlive a connection, while a half-received frame goes with the connection it came
 * on.
 */
#include <gtest/gtest.h>

#include "display/session/MacCursorShapeSampler.h"
#include "display/session/SessionHarness.h"
#include "display/wire/DisplayFrameAccumulator.h"
#include "support/HexBytes.h"

namespace {

using platform::CursorImage;
using platform::MemoryConnection;

// A cursor image of the given size in points at a scale, filled with one byte.
CursorImage image(double width, double height, double hotX, double hotY, uint8_t fill, int scale = 1) {
    // Pixel sizes are points times scale, at 4 bytes a pixel: 16 × 16 points at scale 2 give 32 ×
    // 32 pixels and 4096 bytes. Images that differ only in the fill byte have equal geometry but
    // different content.
    CursorImage out;
    out.pixelWidth = static_cast<int>(width) * scale;
    out.pixelHeight = static_cast<int>(height) * scale;
    out.pointSize = {width, height};
    out.hotSpot = {hotX, hotY};
    out.argb.assign(static_cast<size_t>(out.pixelWidth) * out.pixelHeight * 4, fill);
    return out;
}

class MacDisplaySessionCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        built = h.build();
        built->session->start();
        h.executor.runUntilIdle();
    }
    MacDisplaySession& session() { return *built->session; }

    // Both ends of one connection. The Mac's end is kept so that a test can report failures on it
    // and see whether it was cancelled.
    struct Cursor {
        std::shared_ptr<MemoryConnection> mac;
        std::shared_ptr<MemoryConnection> tablet;
        // Lives as long as the connection, so a message cut between two reads is completed by the
        // next one.
        DisplayFrameAccumulator frames{DisplayFrameAccumulator::macMaxPayload};
        // Every message the Mac sent since the last call, in order.
        std::vector<DisplayDownlink> take() {
            std::vector<DisplayDownlink> out;
            for (const auto& frame : frames.ingest(tablet->takeReceived())) {
                EXPECT_EQ(frame.channel, DisplayWire::Channel::cursor);
                // A payload that does not decode is skipped, so it is missing from the counts
                // rather than failing here.
                if (auto message = DisplayDownlink::decode(frame.payload)) out.push_back(*message);
            }
            return out;
        }
    };
    std::unique_ptr<Cursor> attach() {
        auto cursor = std::make_unique<Cursor>();
        auto [mac, tablet] = MemoryConnection::makePair();
        cursor->mac = mac;
        cursor->tablet = tablet;
        session().attachCursorChannel(mac);
        // Runs the attach and its first messages, so the caller can read them at once.
        h.executor.runUntilIdle();
        return cursor;
    }
    template <class T>
    static size_t count(const std::vector<DisplayDownlink>& messages) {
        size_t n = 0;
        for (const auto& m : messages) n += m.as<T>() != nullptr;
        return n;
    }
    static std::vector<DisplayDownlink::CursorShape> shapes(const std::vector<DisplayDownlink>& messages) {
        std::vector<DisplayDownlink::CursorShape> out;
        for (const auto& m : messages) {
            if (const auto* shape = m.as<DisplayDownlink::CursorShape>()) out.push_back(*shape);
        }
        return out;
    }
    // Shows a cursor and lets the sampler see it.
    std::vector<DisplayDownlink::CursorShape> show(Cursor& cursor, const CursorImage& shown) {
        // The image is set before time moves by exactly one sampling interval, so the sampler gets
        // its look at the new cursor. Taking the messages also discards the positions sent
        // meanwhile.
        h.cursorImages->setCurrent(shown);
        h.executor.advance(MacCursorShapeSampler::interval);
        return shapes(cursor.take());
    }

    SessionHarness h;
    std::unique_ptr<SessionHarness::Built> built;
};

TEST_F(MacDisplaySessionCursorTest, AttachSendsTheScreenFirstAndASecondAttachReplacesTheFirst) {
    auto first = attach();
    auto messages = first->take();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], DisplayDownlink::screen(1440, 900));
    EXPECT_EQ(count<DisplayDownlink::ScreenLock>(messages), 1u);  // the first check sends the state
    EXPECT_EQ(h.log().count("🖥 显示器：iPad 已连上光标通道（独立连接，与视频物理隔离）"),
              1u);

    auto second = attach();
    // A session has one cursor connection at a time, so attaching another cancels the old one.
    EXPECT_TRUE(first->mac->isCancelled());
    messages = second->take();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], DisplayDownlink::screen(1440, 900));
    // What was last sent is remembered by the session, not by the connection.
    EXPECT_EQ(count<DisplayDownlink::ScreenLock>(messages), 0u);  // unchanged since it was sent

    // The replaced connection's late failure changes nothing; the current one's stops the feed.
    first->mac->report(platform::ConnectionState::failed, std::make_error_code(std::errc::connection_reset));
    h.executor.runUntilIdle();
    // The failure is matched to its connection; otherwise a late report from the old one would
    // stop the new one's feed.
    EXPECT_TRUE(session().cursorFeedRunning());
    EXPECT_EQ(h.log().count("🖥 显示器：光标通道断了（画面不受影响，光标将停在此处）"), 0u);
    second->mac->report(platform::ConnectionState::failed, std::make_error_code(std::errc::connection_reset));
    h.executor.runUntilIdle();
    EXPECT_FALSE(session().cursorFeedRunning());
    EXPECT_EQ(h.log().count("🖥 显示器：光标通道断了（画面不受影响，光标将停在此处）"), 1u);

    // Once the session ended an offered connection is cancelled at once.
    session().stop("done");
    auto late = attach();
    EXPECT_TRUE(late->mac->isCancelled());
}

TEST_F(MacDisplaySessionCursorTest, TheFeedSendsThePositionSixtyTimesASecondOnTheStreamedDisplayOnly) {
    // A global point and the bounds of the display it lies on: 720 / 1440 is 0.5 and 225 / 900 is
    // 0.25, the fractions expected below.
    h.applier->setCursor(platform::Point{720, 225}, {0, 0, 1440, 900});
    auto cursor = attach();
    cursor->take();
    h.executor.advance(1.0);
    auto messages = cursor->take();
    // One message either way is allowed for a tick that falls on the edge of the second.
    EXPECT_NEAR(double(count<DisplayDownlink::Cursor>(messages)), 60.0, 1.0);
    EXPECT_EQ(messages.back(), DisplayDownlink::cursor(0.5f, 0.25f));

    // A virtual stream: the cursor on another screen sends nothing until it comes back.
    DisplayCaptureMode::set(h.settings, DisplayCaptureMode::virtual_);
    h.virtualDisplay->id = 7;
    h.virtualDisplay->modePixels = StreamPlan::PixelSize{2000, 1500};
    session().beginStreaming(2000, 1500, 60);
    h.executor.runUntilIdle();
    ASSERT_EQ(session().currentCaptureMode(), DisplayCaptureMode::virtual_);
    // The point lies left of a display whose bounds start at x = 1440, so it is not on the
    // streamed one.
    h.applier->setCursor(platform::Point{100, 100}, {1440, 0, 2000, 1500});
    cursor->take();
    h.executor.advance(0.5);
    EXPECT_EQ(count<DisplayDownlink::Cursor>(cursor->take()), 0u);
    // Now inside: (2440 - 1440) / 2000 and 750 / 1500 are both 0.5.
    h.applier->setCursor(platform::Point{2440, 750}, {1440, 0, 2000, 1500});
    h.executor.advance(0.1);
    messages = cursor->take();
    // A tenth of a second holds about six ticks at sixty a second, so five leaves room for one at
    // the edge.
    EXPECT_GE(count<DisplayDownlink::Cursor>(messages), 5u);
}

TEST_F(MacDisplaySessionCursorTest, ShapesGetIdsWithTheirImageOnceAndTheArrowGoesAsIdZero) {
    // Has the plain arrow's size and hot spot, so only its pixels tell the two apart.
    const CursorImage dragCopy = image(28, 40, 5, 5, 0x22);
    h.cursorImages->setSystemCursor(platform::SystemCursor::dragCopy, dragCopy);
    auto cursor = attach();
    cursor->take();

    auto seen = show(*cursor, image(28, 40, 5, 5, 0x11));  // the plain arrow
    ASSERT_EQ(seen.size(), 1u);
    // Id 0 goes without size, hot spot or image.
    EXPECT_EQ(seen[0], (DisplayDownlink::CursorShape{0, 0, 0, 0, 0, std::nullopt}));

    seen = show(*cursor, dragCopy);  // the arrow's geometry, not the arrow
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, 1);
    EXPECT_EQ(seen[0].width, 28);
    EXPECT_EQ(seen[0].height, 40);
    // The encoded image is just width and height here, enough to tell which bitmap was encoded.
    EXPECT_EQ(seen[0].image, (std::vector<uint8_t>{28, 40}));

    // The same image again: nothing while it stays, its old id without an image later.
    EXPECT_TRUE(show(*cursor, dragCopy).empty());
    // Another shape in between makes the return to the first one a change that has to be sent.
    show(*cursor, image(10, 10, 1, 1, 0x33));
    seen = show(*cursor, dragCopy);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, 1);
    EXPECT_FALSE(seen[0].image);

    // A hot spot at (-3, 2) points on a 2× bitmap.
    seen = show(*cursor, image(16, 16, -3, 2, 0x44, 2));
    ASSERT_EQ(seen.size(), 1u);
    // -3 points are -6 pixels at 2×, and a negative hot spot is raised to 0; 2 points become 4
    // pixels.
    EXPECT_EQ(seen[0].hotX, 0);
    EXPECT_EQ(seen[0].hotY, 4);
    EXPECT_EQ(seen[0].width, 32);
}

TEST_F(MacDisplaySessionCursorTest, TheTwoHundredAndFirstShapeStartsTheIdsAgain) {
    auto cursor = attach();
    cursor->take();
    uint8_t lastID = 0;
    for (int i = 0; i < 200; ++i) {
        // Heights run from 8 to 207, so all 200 shapes differ and each takes a new id; the 300
        // used afterwards is new as well.
        auto seen = show(*cursor, image(8, 8 + i, 0, 0, 0x55));
        ASSERT_EQ(seen.size(), 1u) << i;
        lastID = seen[0].id;
    }
    EXPECT_EQ(lastID, 200);
    const auto seen = show(*cursor, image(8, 300, 0, 0, 0x55));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, 1);
    // Id 1 now means another shape, so the image has to go with it; the id alone would refer to
    // the earlier one.
    EXPECT_TRUE(seen[0].image);
}

TEST_F(MacDisplaySessionCursorTest, TheLockStateGoesOutOncePerChange) {
    auto cursor = attach();
    EXPECT_EQ(count<DisplayDownlink::ScreenLock>(cursor->take()), 1u);
    h.screenLock->setLocked(true);
    // Long enough for the lock to be checked again, while the count of one below shows that an
    // unchanged state is not resent.
    h.executor.advance(3.0);
    auto messages = cursor->take();
    EXPECT_EQ(count<DisplayDownlink::ScreenLock>(messages), 1u);
    size_t locked = 0;
    for (const auto& m : messages) {
        if (const auto* lock = m.as<DisplayDownlink::ScreenLock>()) locked += lock->locked;
    }
    EXPECT_EQ(locked, 1u);
    h.screenLock->setLocked(false);
    h.executor.advance(3.0);
    EXPECT_EQ(count<DisplayDownlink::ScreenLock>(cursor->take()), 1u);
    // Two, because the unlocked state sent on attach is logged as well as the unlocking itself.
    EXPECT_EQ(h.log().count("🖥 显示器：Mac 已解锁 ⇒ 采集恢复，告知 iPad 可以重新连"), 2u);
}

TEST_F(MacDisplaySessionCursorTest, ABatchOfOperationsIsSpreadOverTheGapSinceTheLastOne) {
    auto cursor = attach();
    // A move without a tablet interval, so its arrival time can come only from the batch.
    const auto drag = [](float x) { return DisplayControl::touchDrag(2, x, 0.5f, std::nullopt); };
    const auto batch = [&](int n) {
        DisplayWire::Bytes bytes;
        for (int i = 0; i < n; ++i) {
            const auto frame = SessionHarness::controlFrame(drag(0.1f * float(i + 1)));
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        return bytes;
    };
    // A single operation first, so that the first batch has an earlier arrival to measure its gap
    // from.
    cursor->tablet->write(SessionHarness::controlFrame(drag(0.05f)));
    h.executor.runUntilIdle();
    for (double gap : {0.1, 0.5}) {
        h.calls.clear();
        h.clock.advance(gap);
        const double arrival = h.clock.mediaTime();
        cursor->tablet->write(batch(5));
        h.executor.runUntilIdle();
        std::vector<std::string> moves;
        for (const auto& text : h.calls.texts()) {
            if (text.rfind("touch.move", 0) == 0) moves.push_back(text);
        }
        ASSERT_EQ(moves.size(), 5u) << ::testing::PrintToString(h.calls.texts());
        // The spread is capped at 0.12 s. A gap of 0.1 puts five moves 20 ms apart, the last at
        // the arrival itself; a gap of 0.5 puts them 24 ms apart, not 100.
        const double span = std::min(gap, 0.12);
        for (int k = 1; k <= 5; ++k) {
            std::ostringstream stamp;
            stamp << arrival - span + span * k / 5;
            // The spaces on both sides keep the stamp from matching part of a longer number.
            EXPECT_NE(moves[size_t(k - 1)].find(" " + stamp.str() + " "), std::string::npos)
                << moves[size_t(k - 1)] << " wants " << stamp.str();
        }
    }
    // From the first to the fifth stamp there are four steps of 20 ms, hence 80 ms for the first
    // batch. The second spans 96 ms, so it does not match.
    EXPECT_EQ(h.log().countStartingWith("📦 控制消息合批：一次收到 5 条 / 跨 80ms"), 1u) << h.log().dump();
}

TEST_F(MacDisplaySessionCursorTest, AStartOnTheCursorConnectionStartsTheStreamAsOnTheVideoOne) {
    auto cursor = attach();
    cursor->tablet->write(SessionHarness::controlFrame(DisplayControl::start(1366, 1024, 60)));
    h.executor.runUntilIdle();
    EXPECT_TRUE(session().isStreaming());
    EXPECT_EQ(h.log().count(
                  "🖥 显示器：光标通道收到 .start（兜底路径）→ 按视频通道语义开始推流"),
              1u);
    // Its end stops the control receive only.
    cursor->tablet->endWriting();
    h.executor.runUntilIdle();
    // The tablet closing its sending side is not a failure and does not end the session.
    EXPECT_FALSE(session().isTerminating());
}

TEST_F(MacDisplaySessionCursorTest, AnOversizedFrameClosesTheCursorConnectionAndNothingAfterItIsApplied) {
    const auto click = SessionHarness::controlFrame(DisplayControl::button(0, true));
    const auto oversized = hexBytes("00010001 02 00");  // 65,537 bytes announced
    const auto joined = [](std::initializer_list<DisplayWire::Bytes> parts) {
        DisplayWire::Bytes out;
        for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    struct Case {
        const char* name;
        std::vector<DisplayWire::Bytes> reads;
        size_t clicks;  // the ones complete before the bad frame
    };
    // A bad length leaves no known place where the next frame starts, so clicks after it must be
    // lost even though they are whole. In the last row the first read ends with 00 01, and only
    // the next read completes the length 00010001.
    const Case cases[] = {
        {"the bad header alone, the rest in the next read", {oversized, click, click}, 0},
        {"the rest in the same read", {joined({oversized, click, click})}, 0},
        {"a click before it in the same read", {joined({click, oversized, click})}, 1},
        {"the bad header cut in two", {joined({click, {0x00, 0x01}}), joined({{0x00, 0x01, 0x02}, click})}, 1},
    };
    for (const auto& c : cases) {
        // All cases share one session; each attaches a new connection because the case before had
        // its own cancelled.
        auto cursor = attach();
        ASSERT_TRUE(session().cursorFeedRunning()) << c.name;
        h.calls.clear();
        for (const auto& read : c.reads) {
            cursor->tablet->write(read);
            // Run after every write so that each entry arrives as a read of its own.
            h.executor.runUntilIdle();
        }
        size_t clicks = 0;
        for (const auto& text : h.calls.texts()) clicks += text.rfind("button", 0) == 0;
        EXPECT_EQ(clicks, c.clicks) << c.name << ::testing::PrintToString(h.calls.texts());
        EXPECT_TRUE(cursor->mac->isCancelled()) << c.name;
        EXPECT_FALSE(session().cursorFeedRunning()) << c.name;
        // The video connection and its stream are not touched.
        EXPECT_FALSE(session().isTerminating()) << c.name;
        EXPECT_EQ(built->terminatedCalls, 0) << c.name;
    }
    // One line for each of the four cases.
    EXPECT_EQ(h.log().count(
                  "🖥 显示器：光标通道控制帧声明长度 65537 字节超出上限 ⇒ 断开光标连接"),
              4u);

    // A new cursor connection afterwards is read from its first byte.
    auto next = attach();
    h.calls.clear();
    next->tablet->write(click);
    h.executor.runUntilIdle();
    size_t clicks = 0;
    for (const auto& text : h.calls.texts()) clicks += text.rfind("button 0 1", 0) == 0;
    EXPECT_EQ(clicks, 1u) << ::testing::PrintToString(h.calls.texts());
}

TEST_F(MacDisplaySessionCursorTest, AHalfFrameOfAReplacedConnectionIsNotReadIntoTheNextOne) {
    auto first = attach();
    const auto click = SessionHarness::controlFrame(DisplayControl::button(0, true));
    // Three bytes of the length. If they were kept, the next click would be read as length 00 00
    // 00 00 and channel 00, and would be lost.
    first->tablet->write(DisplayWire::Bytes(click.begin(), click.begin() + 3));
    h.executor.runUntilIdle();
    auto second = attach();
    h.calls.clear();
    second->tablet->write(click);
    h.executor.runUntilIdle();
    size_t clicks = 0;
    for (const auto& text : h.calls.texts()) clicks += text.rfind("button", 0) == 0;
    EXPECT_EQ(clicks, 1u) << ::testing::PrintToString(h.calls.texts());
}

}  // namespace
