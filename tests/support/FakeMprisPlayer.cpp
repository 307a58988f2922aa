// A media player on a session bus for the tests, in its own process: it owns
// "org.mpris.MediaPlayer2.<suffix>", answers the MPRIS player interface, prints each call it
// receives ("call PlayPause", "call Seek <µs>", "call SetPosition <track> <µs>") and takes
// changes on standard input, one per line:
//   status Playing|Paused|Stopped    track <title>\t<artist>\t<seconds>
//   canseek 0|1                      position <seconds>              quit
// Play/pause toggles between Playing and Paused, as a player does. It prints "ready" once its
// name is on the bus. Usage: lumaro_fake_mpris_player <bus address> <suffix> [desktop entry]
#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";

// What the property getters read at the moment of each request. Times are microseconds here, while
// standard input gives seconds. Bus calls and input lines are handled in turn on one thread, so
// there is no lock.
struct Player {
    std::string status = "Stopped";
    std::string title;
    std::string artist;
    int64_t lengthMicros = 0;
    int64_t positionMicros = 0;
    bool canSeek = true;
    std::string desktopEntry;
};

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Standard output into a pipe is buffered in blocks; without the flush a test waiting for a
    // line would not see it.
    std::fflush(stdout);
}

// Empty fields are kept, so positions hold: "Song\t\t200" gives "Song", "" and "200". Empty text
// gives one empty field.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 means missing arguments, 1 a bus error, and 0 a quit or the end of standard
    // input.
    if (argc < 3) return 2;
    Player player;
    if (argc > 3) player.desktopEntry = argv[3];
    try {
        auto bus = sdbus::createSessionBusConnectionWithAddress(argv[1]);
        const std::string name = std::string("org.mpris.MediaPlayer2.") + argv[2];
        auto object = sdbus::createObject(*bus, "/org/mpris/MediaPlayer2");
        // The signal names the properties and their values come from the getters, so `player` must
        // be changed before this is called.
        auto changed = [&](std::vector<std::string> properties) {
            object->emitPropertiesChangedSignal(kPlayer, properties);
        };
        object->registerMethod("PlayPause").onInterface(kPlayer).implementedAs([&] {
            say("call PlayPause");
            // Stopped also goes to Playing, since only Playing leads to Paused.
            player.status = player.status == "Playing" ? "Paused" : "Playing";
            changed({"PlaybackStatus"});
        });
        // Next and Previous are only reported; the metadata stays as it is until a `track` line
        // changes it.
        object->registerMethod("Next").onInterface(kPlayer).implementedAs([&] { say("call Next"); });
        object->registerMethod("Previous").onInterface(kPlayer).implementedAs([&] { say("call Previous"); });
        object->registerMethod("Seek").onInterface(kPlayer).withInputParamNames("Offset").implementedAs(
            [&](int64_t offset) {
                say("call Seek " + std::to_string(offset));
                // The offset is relative and may be negative: at 30,000,000 an offset of
                // -5,000,000 gives 25,000,000. Seeked then carries the new absolute position, not
                // the offset.
                player.positionMicros += offset;
                object->emitSignal("Seeked").onInterface(kPlayer).withArguments(player.positionMicros);
            });
        object->registerMethod("SetPosition")
            .onInterface(kPlayer)
            .withInputParamNames("TrackId", "Position")
            .implementedAs([&](sdbus::ObjectPath track, int64_t position) {
                // The track id is printed for the test to check, but not compared with the current
                // one. Unlike Seek, the position is absolute.
                say("call SetPosition " + std::string(track) + " " + std::to_string(position));
                player.positionMicros = position;
                object->emitSignal("Seeked").onInterface(kPlayer).withArguments(position);
            });
        object->registerSignal("Seeked").onInterface(kPlayer).withParameters<int64_t>("Position");
        object->registerProperty("PlaybackStatus").onInterface(kPlayer).withGetter([&] { return player.status; });
        // Built anew for each read. The artist goes out as a list of one, since MPRIS defines that
        // field as a list of strings. The track id is constant, so a new track shows in the other
        // fields only.
        object->registerProperty("Metadata").onInterface(kPlayer).withGetter([&] {
            std::map<std::string, sdbus::Variant> metadata;
            metadata["mpris:trackid"] = sdbus::Variant(sdbus::ObjectPath("/org/lumaro/track/1"));
            metadata["xesam:title"] = sdbus::Variant(player.title);
            metadata["xesam:artist"] = sdbus::Variant(std::vector<std::string>{player.artist});
            metadata["mpris:length"] = sdbus::Variant(player.lengthMicros);
            return metadata;
        });
        // The position stays where it was last put; it does not advance while the status is
        // Playing.
        object->registerProperty("Position").onInterface(kPlayer).withGetter([&] { return player.positionMicros; });
        object->registerProperty("CanSeek").onInterface(kPlayer).withGetter([&] { return player.canSeek; });
        object->registerProperty("Identity").onInterface(kRoot).withGetter([&] { return std::string(argv[2]); });
        object->registerProperty("DesktopEntry").onInterface(kRoot).withGetter([&] { return player.desktopEntry; });
        object->finishRegistration();
        // The name is requested after the object is registered, so whoever sees the name appear
        // finds an object that answers. "ready" comes last for the same reason.
        bus->requestName(name);
        say("ready");

        std::string pending;
        for (;;) {
            // Asked for in each round because the events the bus waits for can change, for example
            // when output is queued. The loop waits on the bus and standard input together, for at
            // most 100 ms.
            const auto data = bus->getEventLoopPollData();
            pollfd fds[2] = {{data.fd, data.events, 0}, {0, POLLIN, 0}};
            ::poll(fds, 2, 100);
            // One wake-up can stand for several queued messages, so they are processed until none
            // is left.
            while (bus->processPendingRequest()) {
            }
            // A closed pipe may report only POLLHUP; it must get through to the read, which then
            // returns 0 and ends the process.
            if (!(fds[1].revents & (POLLIN | POLLHUP))) continue;
            char chunk[4096];
            const ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n <= 0) return 0;  // the test went away
            pending.append(chunk, static_cast<size_t>(n));
            // A read can hold several lines or part of one. After "status Pla" nothing happens
            // until "ying\n" arrives; the rest waits in `pending`.
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                // Only the first space separates, so a title keeps its own spaces. A line without
                // one is all verb, with an empty rest.
                const size_t space = line.find(' ');
                const std::string verb = line.substr(0, space);
                const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
                if (verb == "quit") {
                    // The name is given up before "bye" is printed, so a test that reads "bye" can
                    // count on the release having been asked for.
                    bus->releaseName(name);
                    say("bye");
                    return 0;
                } else if (verb == "status") {
                    player.status = rest;
                    changed({"PlaybackStatus"});
                } else if (verb == "track") {
                    const auto parts = split(rest, '\t');
                    player.title = parts.size() > 0 ? parts[0] : "";
                    player.artist = parts.size() > 1 ? parts[1] : "";
                    // Missing fields reset their values instead of keeping the previous track's. A
                    // length of "1.5" becomes 1,500,000.
                    player.lengthMicros =
                        parts.size() > 2 ? static_cast<int64_t>(std::atof(parts[2].c_str()) * 1e6) : 0;
                    changed({"Metadata"});
                } else if (verb == "canseek") {
                    player.canSeek = rest == "1";
                    changed({"CanSeek"});
                } else if (verb == "position") {
                    // No change signal here: MPRIS does not announce Position through
                    // PropertiesChanged, so clients have to read it.
                    player.positionMicros = static_cast<int64_t>(std::atof(rest.c_str()) * 1e6);
                }
                // Printed after the change is made and its signal emitted, so a test can wait for
                // this line before checking. Unknown verbs are acknowledged too.
                say("done " + verb);
            }
        }
    } catch (const sdbus::Error& error) {
        std::fprintf(stderr, "fake player: %s\n", error.getMessage().c_str());
        return 1;
    }
}
