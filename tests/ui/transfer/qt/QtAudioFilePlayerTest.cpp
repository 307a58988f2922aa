#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/linux/qt/QtMainQueue.h"
#include "platform/linux/qt_multimedia/QtAudioFilePlayer.h"
#include "support/PulseAudioServer.h"
#include "support/RequireServer.h"
#include "support/TempHome.h"
#include "ui/transfer/TransferAudioPlayer.h"
#include "ui/transfer/qt/QtTransferFixture.h"

namespace {

using transfer_qt_test::waitFor;

// The sink input of this process, as "sink index" text; empty when there is none.
std::string ourSinkInputSink(const PulseAudioServer& pulse) {
    std::istringstream lines(pulse.tool({"pactl", "list", "sink-inputs"}));
    std::string sink;
    const std::string pid = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        line = line.substr(start);
        if (line.rfind("Sink: ", 0) == 0) sink = line.substr(6);
        if (line == pid) return sink;
    }
    return {};
}

std::string sinkIndex(const PulseAudioServer& pulse, const std::string& name) {
    std::istringstream lines(pulse.tool({"pactl", "list", "short", "sinks"}));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, sink;
        if (fields >> index >> sink && sink == name) return index;
    }
    return "?";
}

// The loudest sample of what the monitor of "null" heard.
int peakOf(const std::string& raw) {
    int peak = 0;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const auto sample =
            static_cast<int16_t>(static_cast<uint8_t>(raw[i]) | (static_cast<uint8_t>(raw[i + 1]) << 8));
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    return peak;
}

// One private PulseAudio for the suite: Qt keeps its first connection to a sound server for the
// life of the process.
class QtAudioFilePlayerTest : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() { server_ = new PulseAudioServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(pulse.isRunning(), pulse.problem());
        if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
        main = std::make_unique<platform::qt::QtMainQueue>();
    }

    int argc = 1;
    char arg0[16] = "audio_tests";
    char* argv[2] = {arg0, nullptr};
    static inline PulseAudioServer* server_ = nullptr;
    TempHome home;
    PulseAudioServer& pulse = *server_;
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<platform::qt::QtMainQueue> main;
};

TEST_P(QtAudioFilePlayerTest, AToneOfThreeSecondsPlaysOnTheDefaultSinkSeeksAndEnds) {
    const std::string tone = home.path() + "/tone." + GetParam();
    pulse.tool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                "sine=frequency=440:duration=3:sample_rate=44100", "-ac", "2", tone});
    ASSERT_TRUE(platform::files::exists(tone)) << "ffmpeg made no " << GetParam();

    std::vector<std::string> logged;
    TransferAudioPlayer player(
        *main, platform::qt::qtAudioFilePlayerFactory([&](const std::string& line) { logged.push_back(line); }));
    player.load(tone);
    EXPECT_TRUE(waitFor([&] { return player.duration().get() > 0; }, 5)) << "no length";
    EXPECT_NEAR(player.duration().get(), 3.0, 0.1);
    EXPECT_TRUE(waitFor([&] { return player.isPlaying().get() && player.current().get() > 0.2; }, 5));
    EXPECT_TRUE(logged.empty());
    // What the null sink's monitor hears while the file plays.
    auto heard = std::async(std::launch::async, [&] {
        return pulse.tool(
            {"timeout", "1", "parec", "-d", "null.monitor", "--raw", "--format=s16le", "--channels=1", "--rate=8000"});
    });

    const std::string sink = ourSinkInputSink(pulse);
    EXPECT_EQ(sink, sinkIndex(pulse, "null")) << "a sink input of ours on \"null\"";

    // Every time the clock shows from the seek on: the ticks read the player's own position
    // from about the seek's place, never from where it played before.
    std::vector<double> shown;
    const auto watch = player.current().subscribe([&](double at) { shown.push_back(at); });
    player.seek(0.5);
    EXPECT_DOUBLE_EQ(player.current().get(), player.duration().get() / 2);
    EXPECT_TRUE(waitFor([&] { return player.current().get() > 1.6; }, 5)) << "the clock stood still";
    ASSERT_FALSE(shown.empty());
    EXPECT_GT(*std::min_element(shown.begin(), shown.end()), 1.4);

    while (heard.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const std::string raw = heard.get();
    EXPECT_GT(raw.size(), 2000u);
    EXPECT_GT(peakOf(raw), 1000) << "the monitor heard silence";

    EXPECT_TRUE(waitFor([&] { return !player.isPlaying().get(); }, 4)) << "no end";
    EXPECT_DOUBLE_EQ(player.current().get(), player.duration().get());
    player.stop();
}

TEST(QtAudioFilePlayerFactoryTest, WithoutAnOutputEveryFilePlaysAsOneThatDoesNotOpenAndOneLineSaysWhy) {
    std::vector<std::string> logged;
    auto open = platform::qt::qtAudioFilePlayerFactory([&](const std::string& line) { logged.push_back(line); },
                                                       [] { return false; });
    for (const char* path : {"/a.mp3", "/b.m4a"}) {
        auto player = open(path);
        ASSERT_TRUE(player);
        player->play();
        EXPECT_EQ(player->state(), platform::AudioFilePlayer::State::waiting);
        EXPECT_FALSE(player->duration());
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged.front().find("PulseAudio"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Formats, QtAudioFilePlayerTest, ::testing::Values("m4a", "mp3"));

}  // namespace
