#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/MediaPlayers.h"
#include "touchbar/wire/TouchBarCommand.h"
#include "touchbar/wire/TouchBarState.h"

// What this computer plays: the media players of the session bus, one subscription that hears
// their changes at once, a read each second while one plays for the moving position, and the
// latest record for the strip. A bus that goes away is connected to again 1 to 5 s later, up
// to five times until the next start.
class NowPlayingService : public std::enable_shared_from_this<NowPlayingService> {
public:
    struct Environment {
        const platform::Clock& clock;
        platform::Executor& executor;
        std::shared_ptr<platform::MediaPlayers> players;
        // The app ID of an installed app by its desktop-file ID (the app scan); nothing when
        // no scanned app has it.
        std::function<std::optional<std::string>(const std::string& desktopEntry)> appForDesktopEntry;
        // Hears every record (the video full-screen mode); may be empty.
        std::function<void(const MusicPlayback&)> observePlayback;
    };

    // The player the record came from, for the media commands.
    struct Player {
        std::string busName;
        std::string bundleID;
        std::string trackID;
        bool canSeek = false;
        double lengthSec = 0;
        double positionSec = 0;
        bool playing = false;
    };

    static constexpr double kPollInterval = 1.0;
    static constexpr int kMaxRestarts = 5;
    static constexpr const char* kQueueLabel = "com.lumaro.touchbar.nowplaying";

    static std::shared_ptr<NowPlayingService> make(Environment environment);

    void start();
    void stop();
    MusicPlayback latest() const;
    void setOnUpdate(std::function<void(const MusicPlayback&)> onUpdate);
    std::optional<Player> currentPlayer() const;
    // The live connection, for commands; null while there is none.
    std::shared_ptr<platform::MediaPlayerConnection> connection() const;

    static std::string describe(const std::string& bundleID);
    static std::optional<MusicSource> source(const std::string& bundleID);
    // The app ID a player stands for, from its desktop entry or its bus name, by the names the
    // app lists and the strip use.
    static std::string playerBundleID(const platform::MediaPlayerState& player,
                                      const std::function<std::optional<std::string>(const std::string&)>& scan);
    // A Linux player or window-class name as the strip knows the app ("firefox-esr" →
    // "org.mozilla.firefox"); other names unchanged.
    static std::string canonicalID(const std::string& id);
    // Line breaks and tabs as spaces, so no text spans lines in a log or on the strip.
    static std::string flattened(std::string text);

private:
    explicit NowPlayingService(Environment environment);
    void launch();                               // under mutex_
    void poll();                                 // on queue_
    void handleLost();                           // on queue_
    void record(const MusicPlayback& playback);  // on queue_

    Environment env_;
    platform::QueuePtr queue_;

    mutable std::mutex mutex_;
    MusicPlayback latest_;
    std::function<void(const MusicPlayback&)> onUpdate_;
    std::shared_ptr<platform::MediaPlayerConnection> connection_;
    std::optional<platform::CancelToken> ticker_;
    bool stopping_ = false;
    int restarts_ = 0;
    uint64_t generation_ = 0;  // which connection a callback belongs to
    std::optional<Player> current_;

    // On queue_ only.
    struct Seen {
        std::string status;
        uint64_t playingSince = 0;
        uint64_t pausedSince = 0;
    };
    std::map<std::string, Seen> seen_;
    uint64_t order_ = 0;
    std::optional<std::string> lastLoggedIdentity_;
};
