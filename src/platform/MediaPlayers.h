#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One media player on the session bus, as its MPRIS properties describe it. Texts are as the
// player wrote them; times in seconds.
struct MediaPlayerState {
    std::string busName;         // "org.mpris.MediaPlayer2.<suffix>"
    std::string desktopEntry;    // the player's desktop-file ID without ".desktop"; may be empty
    std::string playbackStatus;  // "Playing", "Paused" or "Stopped"
    std::string title;
    std::string artist;   // the first of xesam:artist
    std::string trackID;  // mpris:trackid, the object path SetPosition needs
    double lengthSec = 0;
    double positionSec = 0;
    bool canSeek = false;

    bool operator==(const MediaPlayerState&) const = default;
};

enum class MediaPlayerCommand { playPause, next, previous };

// One connection to the session bus's media players. Every call waits at most 2 s for its
// player; calls are safe from any thread.
class MediaPlayerConnection {
public:
    virtual ~MediaPlayerConnection() = default;
    // Every player on the bus with its properties read now; empty when the bus cannot be read.
    virtual std::vector<MediaPlayerState> players() = 0;
    virtual bool command(const std::string& busName, MediaPlayerCommand command) = 0;
    // Moves by `offsetSec` (negative: back).
    virtual bool seek(const std::string& busName, double offsetSec) = 0;
    virtual bool setPosition(const std::string& busName, const std::string& trackID, double positionSec) = 0;
};

// Opens connections. `changed` runs on the connection's own thread whenever a player's
// properties change, it seeks, or a player comes or goes; `lost` runs once when the bus goes
// away (the connection then answers nothing). Neither runs after the connection is released.
class MediaPlayers {
public:
    virtual ~MediaPlayers() = default;
    virtual std::shared_ptr<MediaPlayerConnection> connect(std::function<void()> changed, std::function<void()> lost,
                                                           std::string* reason) = 0;
};

// The session bus through sdbus-c++; `address` empty: the user's session bus.
std::shared_ptr<MediaPlayers> makeSessionBusMediaPlayers(std::string address = {});

}  // namespace platform
