// The black-screen diagnostics on a virtual clock: the sampling grid and its thresholds, the
// run's start and end lines, the bounded frame dumps and Space probes (pictures only while
// diagnostic logging is on, private to the user, at most 50 kept), and the rescue ladder of a
// 20 s run after a Space switch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "SessionHarness.h"
#include "StartedSessionTest.h"

namespace {

// A BGRA frame of one grey level, with one brighter pixel at (bx, by) when asked.
PixelBufferPtr frame(int64_t w, int64_t h, uint8_t level, std::optional<std::pair<int, uint8_t>> spot = {}) {
    auto buffer =
        std::make_shared<platform::PixelBuffer>(platform::PixelBuffer::make(w, h, platform::PixelBuffer::Format::bgra));
    std::fill(buffer->planes[0].begin(), buffer->planes[0].end(), level);
    // The spot is a pixel index, counted along the first row, and a grey level. Four bytes make
    // one BGRA pixel, and its three colour bytes are set alike.
    if (spot) {
        uint8_t* px = buffer->planes[0].data() + spot->first * 4;
        px[0] = px[1] = px[2] = spot->second;
    }
    return buffer;
}

class FakeScreenshots final : public platform::Screenshots {
public:
    std::optional<platform::ShareableContent> shareableContent(std::string*) override {
        // Counts the queries, so a test can prove that the screen's content was not even asked
        // for.
        ++contents;
        platform::ShareableContent content;
        content.displays.push_back({1, 64, 48});
        // Of the two windows only this one, 1200 by 800 and with the bundle id the session looks
        // for, is expected in the dumps.
        content.windows.push_back({9, 100, std::string(MacDisplaySession::wpsBundleID), {0, 0, 1200, 800}});
        content.windows.push_back({10, 100, std::string("other"), {0, 0, 600, 400}});
        return content;
    }
    std::optional<platform::PixelBuffer> captureDisplay(uint32_t, int, int) override {
        return platform::PixelBuffer::make(64, 48, platform::PixelBuffer::Format::bgra);
    }
    std::optional<platform::PixelBuffer> captureWindow(uint32_t, int, int) override {
        return platform::PixelBuffer::make(64, 48, platform::PixelBuffer::Format::bgra);
    }
    std::atomic<int> contents{0};
};

class BlackScreenTest : public StartedSessionTest {
protected:
    void SetUp() override {
        // Has to be in place before the session starts, since the harness hands it over.
        h.screenshots = shots;
        startSession();
    }
    double now() { return h.clock.uptime(); }
    size_t pictures(const std::string& prefix) {
        size_t n = 0;
        // With an error code a missing folder gives an empty walk instead of an exception, so no
        // folder counts as no pictures. An empty prefix matches every file.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(h.logs.home() / "Library/Logs/Lumaro", ec)) {
            n += e.path().filename().string().starts_with(prefix);
        }
        return n;
    }
    // Dark frames every 0.25 s from now for `seconds`.
    void darkFor(double seconds) {
        // Steps are counted from a fixed start. Ten seconds give 40 frames, at 0 to 9.75 s, and
        // the clock stays at the last one, so a second call continues the same run.
        const double t0 = now();
        for (double t = 0; t < seconds - 1e-9; t += 0.25) {
            h.executor.advanceTo(t0 + t);
            session().noteNearBlackPixels(frame(64, 48, 10), now());
            h.executor.runUntilIdle();
        }
    }

    std::shared_ptr<FakeScreenshots> shots = std::make_shared<FakeScreenshots>();
};

TEST_F(BlackScreenTest, TheThresholdsOfANearBlackAndOfADarkFrame) {
    struct Row {
        uint8_t level;
        std::optional<std::pair<int, uint8_t>> spot;
        bool starts;  // a near-black run begins
        bool dark;    // a dump follows
    };
    // A near-black run needs both a highest level of at most 40 and a small spread: 10 passes, 13
    // does not. A dump looks at the mean alone, which one bright pixel in a grid of samples hardly
    // moves, so the three uneven rows are still dumped.
    const Row rows[] = {
        {30, std::pair{0, uint8_t(40)}, true, true},   // lo 30, hi 40
        {20, std::pair{0, uint8_t(40)}, false, true},  // spread 20: uneven, but dark
        {20, std::pair{0, uint8_t(41)}, false, true},  // hi 41: not near-black, mean still dark
        {27, std::pair{0, uint8_t(40)}, false, true},  // spread 13
        {90, std::nullopt, false, false},
    };
    for (const auto& r : rows) {
        // A bright frame ends any run; the dumps are 3 s apart.
        h.executor.advance(3.25);
        session().noteNearBlackPixels(frame(64, 48, 90), now());
        // The bright frame used up this quarter second's sample. Without the step the row's own
        // frame would be skipped.
        h.executor.advance(0.25);
        // Log and dump count grow over all rows, so each row is judged by its difference.
        const size_t starts = h.log().countStartingWith("🖥 黑屏探针：开始");
        const int dumps = session().blackDumpCount();
        session().noteNearBlackPixels(frame(64, 48, r.level, r.spot), now());
        EXPECT_EQ(h.log().countStartingWith("🖥 黑屏探针：开始") - starts, r.starts ? 1u : 0u) << int(r.level);
        EXPECT_EQ(session().blackDumpCount() - dumps, r.dark ? 1 : 0) << int(r.level);
    }
}

TEST_F(BlackScreenTest, A1080pFrameIsSampledOnA48By33Grid) {
    // A bright pixel off the grid changes nothing; one on it (column 40, row 33) breaks the run.
    session().noteNearBlackPixels(frame(1920, 1080, 10, std::pair{39, uint8_t(200)}), now());
    EXPECT_EQ(h.log().countStartingWith("🖥 黑屏探针：开始（亮度 10…10，均值 10）"), 1u)
        << h.log().dump();
    // Lets the next frame be sampled at all, as samples are a quarter second apart.
    h.executor.advance(0.25);
    auto onGrid = frame(1920, 1080, 10);
    // The samples lie 40 columns and 33 rows apart: 1920 ÷ 40 gives 48 columns, and rows 0 to 1056
    // give 33. The row offset goes by the stride, which may be wider than the pixels.
    auto* px = const_cast<uint8_t*>(onGrid->planes[0].data()) + (33 * onGrid->strides[0] + 40 * 4);
    px[0] = px[1] = px[2] = 200;
    session().noteNearBlackPixels(onGrid, now());
    // 48 × 33 samples, one of them 200: the mean is (1583 × 10 + 200) ÷ 1584.
    EXPECT_EQ(
        h.log().count(
            "🖥 黑屏探针：恢复（亮度 10…200，均值 10）（原始像素抽样，不看关键帧大小）"),
        1u)
        << h.log().dump();
}

TEST_F(BlackScreenTest, SamplesAreTakenAtMostFourTimesASecond) {
    session().noteNearBlackPixels(frame(64, 48, 10), now());
    h.executor.advance(0.2);
    // Comes 0.2 s after the last sample and is skipped, so this bright frame does not end the run.
    // The same frame 0.05 s later does.
    session().noteNearBlackPixels(frame(64, 48, 200), now());
    EXPECT_EQ(h.log().countStartingWith("🖥 黑屏探针：恢复"), 0u);
    h.executor.advance(0.05);
    session().noteNearBlackPixels(frame(64, 48, 200), now());
    EXPECT_EQ(h.log().countStartingWith("🖥 黑屏探针：恢复"), 1u);
}

TEST_F(BlackScreenTest, TenSecondsOfDarkWriteFourDumpsAndThreeProbes) {
    darkFor(10);
    // Dumps are 3 s apart, at 0, 3, 6 and 9 s of the run.
    EXPECT_EQ(session().blackDumpCount(), 4);
    EXPECT_EQ(session().spaceProbeCount(), 3);
    EXPECT_EQ(pictures("black-"), 4u + 4u);  // each dump with the one large WPS window
    EXPECT_EQ(pictures("space-"), 3u);       // the display; no app is in front
    EXPECT_EQ(h.log().countStartingWith("🖥 黑屏取证：第 1 张（亮度 10…10，均值 10，前台 ?）"), 1u)
        << h.log().dump();
    EXPECT_EQ(h.log().count("🖥 黑屏取证：WPS 大窗口 1 个、直拍成功 1 张（帧 1200x800）"), 4u);
    // Private to the user.
    struct stat folder {};
    ASSERT_EQ(::stat((h.logs.home() / "Library/Logs/Lumaro").c_str(), &folder), 0);
    // The mask removes the file type bits. The folder keeps the execute bit, without which its
    // owner could not open the files in it.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    for (const auto& e : std::filesystem::directory_iterator(h.logs.home() / "Library/Logs/Lumaro")) {
        struct stat file {};
        ASSERT_EQ(::stat(e.path().c_str(), &file), 0);
        EXPECT_EQ(file.st_mode & 0777, 0600u) << e.path();
    }
    // A session writes at most 8 dumps and 6 probes.
    darkFor(30);
    EXPECT_EQ(session().blackDumpCount(), 8);
    EXPECT_EQ(session().spaceProbeCount(), 6);
}

TEST_F(BlackScreenTest, WithDiagnosticLoggingOffNoPictureIsTaken) {
    // The session is already running, so the setting has to take effect without a restart.
    h.diagnostics = false;
    darkFor(10);
    EXPECT_EQ(pictures(""), 0u);
    EXPECT_EQ(shots->contents.load(), 0);
}

TEST_F(BlackScreenTest, AtMostFiftyPicturesAreKeptTheOldestGoFirst) {
    const auto folder = h.logs.home() / "Library/Logs/Lumaro";
    // Nothing has been dumped yet in this test, so the folder is made by hand.
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 60; ++i) {
        const auto path = folder + "/black-000000-frame" + std::to_string(100 + i) + ".png";
        std::ofstream(path) << "x";
        // Files written in one go would have almost the same time, so each gets its own age:
        // frame100 is 60 hours old and frame159 one hour.
        std::filesystem::last_write_time(path,
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(60 - i));
    }
    // This is the 61st picture, so the eleven oldest, frame100 to frame110, have to go.
    session().writePNG(platform::PixelBuffer::make(4, 4, platform::PixelBuffer::Format::bgra),
                       "black-999999-frame1.png");
    EXPECT_EQ(pictures("black-"), 50u);
    EXPECT_FALSE(std::filesystem::exists(folder + "/black-000000-frame100.png"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/black-999999-frame1.png"));
}

TEST_F(BlackScreenTest, ATwentySecondRunAfterASpaceSwitchRestartsTwiceThenAsksTheGuard) {
    DisplayCaptureMode::set(h.settings, DisplayCaptureMode::virtual_);
    DisplaySize::set(h.settings, DisplaySize::native);
    h.virtualDisplay->id = 7;
    h.virtualDisplay->modePixels = StreamPlan::PixelSize{2000, 1500};
    session().beginStreaming(2000, 1500, 60);
    h.executor.runUntilIdle();
    // Forgets the calls made by the stream's start, so that counting begins at zero.
    h.calls.clear();
    const double t0 = now();
    // The switch lies 5 s before the first dark frame and still counts for this run.
    session().noteSpaceSwitch(t0 - 5);
    // Dark frames throughout; the stall watch ticks every 0.5 s on its own.
    std::vector<std::pair<double, std::string>> seen;
    size_t before = 0;
    for (double t = 0; t <= 20 + 1e-9; t += 0.25) {
        h.executor.advanceTo(t0 + t);
        h.executor.runUntilIdle();
        // Calls are counted before this step's frame goes in, so a rescue by the watch at 1.5 s is
        // booked at 1.5. One step gives one entry, holding the last call made in it.
        const size_t after = h.calls.count("virtual restart") + h.calls.count("guard.forceRescue");
        if (after > before) seen.emplace_back(t, h.calls.texts().back());
        before = after;
        session().noteNearBlackPixels(frame(64, 48, 10), now());
    }
    // The run has to last 1.5 s before the first restart. The second follows 3 s later, the guard
    // is asked 6 s after that and then twice more at 3 s intervals. A further request at 19.5 s
    // would still fall inside the loop, so its absence is checked too.
    const std::vector<std::pair<double, std::string>> want = {
        {1.5, "virtual restart 2000 1500 60 -"},          {4.5, "virtual restart 2000 1500 60 -"},
        {10.5, "guard.forceRescue Space 后原始像素近黑"}, {13.5, "guard.forceRescue Space 后原始像素近黑"},
        {16.5, "guard.forceRescue Space 后原始像素近黑"},
    };
    EXPECT_EQ(seen, want);
    EXPECT_EQ(
        h.log().countStartingWith(
            "🖥 显示器：Space 切换后连续 1.5s 原始像素均匀近黑 ⇒ 先重建采集流试试（第 1 次"),
        1u)
        << h.log().dump();
}

TEST_F(BlackScreenTest, WithWPSInFrontAndNoSpaceSwitchOnlyTheFirstTwoAttemptsRestart) {
    // Set on a running session, so the app in front is looked up when the rescue needs it. No
    // Space switch is noted in this test.
    h.frontmost = platform::RunningApplication{100, std::string("com.kingsoft.wpsoffice.mac"), "WPS", true};
    DisplayCaptureMode::set(h.settings, DisplayCaptureMode::virtual_);
    DisplaySize::set(h.settings, DisplaySize::native);
    h.virtualDisplay->id = 7;
    h.virtualDisplay->modePixels = StreamPlan::PixelSize{2000, 1500};
    session().beginStreaming(2000, 1500, 60);
    h.executor.runUntilIdle();
    h.calls.clear();
    const double t0 = now();
    for (double t = 0; t <= 20 + 1e-9; t += 0.25) {
        h.executor.advanceTo(t0 + t);
        session().noteNearBlackPixels(frame(64, 48, 10), now());
        // Asks for a rescue at every step on top of the session's own watch. The count still ends
        // at two, so frequent checks do not add attempts.
        session().checkNearBlackRescue(now());
        h.executor.runUntilIdle();
    }
    EXPECT_EQ(h.calls.count("virtual restart"), 2u);
    // Without a Space switch the ladder ends after the restarts and never reaches the guard,
    // though the screen stays dark for 20 s.
    EXPECT_EQ(h.calls.count("guard.forceRescue"), 0u);
    EXPECT_EQ(h.log().countStartingWith("🖥 显示器：WPS 前台、无 Space 通知连续"), 2u);
}

TEST_F(BlackScreenTest, NoRescueRestartsACaptureAfterTheTabletsStop) {
    DisplayCaptureMode::set(h.settings, DisplayCaptureMode::virtual_);
    h.virtualDisplay->id = 7;
    session().beginStreaming(2000, 1500, 60);
    h.executor.runUntilIdle();
    session().noteSpaceSwitch(now());
    darkFor(1.5);
    session().stopStreaming();
    // Cleared after the stop, so that the calls the stop itself makes do not count.
    h.calls.clear();
    session().noteNearBlackPixels(frame(64, 48, 10), now());
    session().checkNearBlackRescue(now());
    h.executor.runUntilIdle();
    // The short text covers a restart as well as a fresh start of the virtual capture.
    EXPECT_EQ(h.calls.count("virtual"), 0u);
}

}  // namespace
