#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

// How many bytes of what the monitor of "null" heard are samples louder than silence's noise.
size_t loudBytesOf(const std::string& raw) {
    size_t loud = 0;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const auto sample =
            static_cast<int16_t>(static_cast<uint8_t>(raw[i]) | (static_cast<uint8_t>(raw[i + 1]) << 8));
        if (std::abs(static_cast<int>(sample)) > 1000) loud += 2;
    }
    return loud;
}

// The player as the model sees it: the positions it gave and the seeks it was asked for.
class WatchedPlayer final : public platform::AudioFilePlayer {
public:
    WatchedPlayer(std::unique_ptr<platform::AudioFilePlayer> inner, std::vector<double>& positions,
                  std::vector<double>& seeks)
        : inner_(std::move(inner)), positions_(positions), seeks_(seeks) {}

    void play() override { inner_->play(); }
    void pause() override { inner_->pause(); }
    void seek(double seconds, bool exact) override {
        seeks_.push_back(seconds);
        inner_->seek(seconds, exact);
    }
    State state() const override { return inner_->state(); }
    std::optional<double> duration() const override { return inner_->duration(); }
    double position() const override {
        const double at = inner_->position();
        positions_.push_back(at);
        return at;
    }
    void setOnEnded(std::function<void()> ended) override { inner_->setOnEnded(std::move(ended)); }

private:
    std::unique_ptr<platform::AudioFilePlayer> inner_;
    std::vector<double>& positions_;
    std::vector<double>& seeks_;
};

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

    // What the null sink's monitor hears, from before the file plays to its end: recording
    // once the monitor's first (silent) bytes arrive.
    const auto heard =
        pulse.startTool({"parec", "-d", "null.monitor", "--raw", "--format=s16le", "--channels=1", "--rate=8000"});
    ASSERT_TRUE(heard);
    ASSERT_TRUE(waitFor([&] { return !heard->output().empty(); }, 10)) << "parec recorded nothing";

    std::vector<std::string> logged;
    std::vector<double> positions;
    std::vector<double> seeks;
    auto open = platform::qt::qtAudioFilePlayerFactory([&](const std::string& line) { logged.push_back(line); });
    TransferAudioPlayer player(*main, [&](const std::string& path) -> std::unique_ptr<platform::AudioFilePlayer> {
        return std::make_unique<WatchedPlayer>(open(path), positions, seeks);
    });
    player.load(tone);
    // FFmpeg's decoder under a sanitizer on a busy machine may take seconds to start: the limits
    // only bound a run that fails.
    EXPECT_TRUE(waitFor([&] { return player.duration().get() > 0; }, 20)) << "no length";
    EXPECT_NEAR(player.duration().get(), 3.0, 0.1);
    EXPECT_TRUE(waitFor([&] { return player.isPlaying().get() && player.current().get() > 0.2; }, 20));
    EXPECT_TRUE(logged.empty());

    const std::string sink = ourSinkInputSink(pulse);
    EXPECT_EQ(sink, sinkIndex(pulse, "null")) << "a sink input of ours on \"null\"";

    // Every time the clock shows from the seek on is the seek's place or a position the player
    // itself gave since: the ticks never carry on from where it played before. (While its seek
    // lands, a loaded Qt may still give the old place once; that is the player's own word.)
    std::vector<double> shown;
    const auto watch = player.current().subscribe([&](double at) { shown.push_back(at); });
    positions.clear();
    player.seek(0.5);
    const double target = player.duration().get() / 2;
    EXPECT_EQ(seeks, std::vector<double>{target});
    EXPECT_DOUBLE_EQ(player.current().get(), target);
    EXPECT_TRUE(waitFor([&] { return player.current().get() > 1.6; }, 5)) << "the clock stood still";
    ASSERT_FALSE(shown.empty());
    EXPECT_DOUBLE_EQ(shown.front(), target);
    for (const double at : shown) {
        const bool given = std::any_of(positions.begin(), positions.end(),
                                       [&](double p) { return std::min(p, player.duration().get()) == at; });
        EXPECT_TRUE(at == target || given) << at << " is neither the seek's place nor the player's";
    }

    // The end shows the whole length, once the player has reported it.
    EXPECT_TRUE(
        waitFor([&] { return !player.isPlaying().get() && player.current().get() == player.duration().get(); }, 4))
        << "no end: " << player.current().get() << " of " << player.duration().get();
    // The tone reaches the recorder within its latency.
    EXPECT_TRUE(waitFor([&] { return loudBytesOf(heard->output()) > 2000; }, 10))
        << "the monitor heard " << loudBytesOf(heard->output()) << " bytes of tone";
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
