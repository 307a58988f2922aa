/*
 * Plays a generated tone through a PulseAudio server and checks that the player's pid is listed
 * while it sounds and disappears after it is killed. Both checks poll, because the server learns
 * of clients coming and going asynchronously.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "input/gestures/pulse/PulseAudibleProcesses.h"
#include "support/Eventually.h"
#include "support/PulseAudioServer.h"
#include "support/RequireServer.h"
#include "support/TempHome.h"

extern char** environ;

namespace {

// Five seconds of a quiet 440 Hz tone, 8 kHz mono 16-bit.
void writeTone(const std::string& path) {
    const uint32_t rate = 8000;
    const uint32_t samples = rate * 5;
    const uint32_t dataBytes = samples * 2;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header minus 8 is 36, plus 80,000
    // bytes of samples.
    u32(36 + dataBytes);
    out << "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out << "data";
    u32(dataBytes);
    // A square wave that flips every 9 samples: 8000 / 18 is about 444 Hz.
    for (uint32_t i = 0; i < samples; ++i) u16(static_cast<uint16_t>((i / 9) % 2 == 0 ? 2000 : -2000));
}

using lumaro::test::eventually;

TEST(PulseAudibleProcesses, ListsAPlayingClientByItsPidAndNotAfter) {
    PulseAudioServer server;
    LUMARO_REQUIRE_SERVER(server.isRunning(), server.problem());
    TempHome home;
    const std::string wav = home.path() + "/tone.wav";
    writeTone(wav);
    PulseAudibleProcesses audible(static_cast<int>(::getpid()));
    EXPECT_TRUE(audible.audiblePIDs().empty());

    pid_t player = 0;
    std::string program = "paplay";
    std::string file = wav;
    // The spawn call takes mutable, null-terminated strings, hence the two local std::string
    // copies.
    char* argv[] = {program.data(), file.data(), nullptr};
    ASSERT_EQ(posix_spawnp(&player, "paplay", nullptr, nullptr, argv, environ), 0);
    // The player is spawned directly, without a shell, so this pid is the one the audio client
    // runs under.
    EXPECT_TRUE(eventually([&] { return audible.audiblePIDs().count(player) == 1; }, 10)) << "paplay never showed up";
    ::kill(player, SIGTERM);
    ::waitpid(player, nullptr, 0);
    EXPECT_TRUE(eventually([&] { return audible.audiblePIDs().count(player) == 0; }, 10));
}

}  // namespace
