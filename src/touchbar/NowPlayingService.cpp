/*
 * Follows the media players on the session bus and boils them down to one playback state. Bus
 * signals and a ticker put polls on a serial queue; each poll ranks the players, stores the chosen
 * one for commands and passes the state to record, which logs it and tells the listener. The mutex
 * guards what other threads can reach, such as the connection, the current player and the latest
 * state. A generation number, raised by each launch, stop and loss, makes callbacks of an earlier
 * connection do nothing.
 */
#include "touchbar/NowPlayingService.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/log/LumaroGestureLog.h"
#include "input/gestures/MacMediaRouter.h"
#include "touchbar/wire/WebMediaBrowser.h"

namespace {

using lumaro_log::log;

constexpr std::string_view kBusPrefix = "org.mpris.MediaPlayer2.";

// The players' Linux names for the apps the strip knows by their other names.
struct Alias {
    std::string_view linuxName;
    std::string_view bundleID;
};
// Matching is exact and case-sensitive. Several Linux names fold into one ID, so the rest of the
// code can compare a single form.
constexpr Alias kAliases[] = {
    {"firefox", "org.mozilla.firefox"},
    {"firefox-esr", "org.mozilla.firefox"},
    {"org.mozilla.firefox", "org.mozilla.firefox"},
    {"chromium", "com.google.Chrome"},
    {"chromium-browser", "com.google.Chrome"},
    {"google-chrome", "com.google.Chrome"},
    {"chrome", "com.google.Chrome"},
    {"microsoft-edge", "com.microsoft.edgemac"},
    {"edge", "com.microsoft.edgemac"},
    {"brave", "com.brave.Browser"},
    {"brave-browser", "com.brave.Browser"},
    {"opera", "com.operasoftware.Opera"},
    {"spotify", "com.spotify.client"},
};

}  // namespace

// The object has to live in a shared_ptr: launch and handleLost take weak_from_this, which would
// be empty otherwise and turn their callbacks into no-ops.
std::shared_ptr<NowPlayingService> NowPlayingService::make(Environment environment) {
    return std::shared_ptr<NowPlayingService>(new NowPlayingService(std::move(environment)));
}

// The queue is made from env_, so env_ must be declared before queue_. Being serial, it keeps
// polls and loss handling from overlapping.
NowPlayingService::NowPlayingService(Environment environment)
    : env_(std::move(environment)), queue_(env_.executor.makeSerialQueue(kQueueLabel, platform::Priority::utility)) {}

// Each character is replaced singly, so the length stays the same and "\r\n" becomes two spaces.
std::string NowPlayingService::flattened(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    }
    return text;
}

std::optional<MusicSource> NowPlayingService::source(const std::string& bundleID) {
    if (bundleID.empty()) return std::nullopt;
    return matchingMusicSource(bundleID);
}

// Falls from a known music source to a known browser and then to the raw ID, so an unknown player
// still gets a readable name.
std::string NowPlayingService::describe(const std::string& bundleID) {
    if (auto music = source(bundleID)) return displayName(*music);
    if (auto browser = matchingWebMediaBrowser(bundleID)) {
        return "网页媒体（" + std::string(displayName(*browser)) + "）";
    }
    return bundleID;
}

// Tries the app scan on the desktop entry, then the entry itself, then the bus name. With no
// entry, "org.mpris.MediaPlayer2.chromium.instance42" loses its prefix and its instance part,
// which leaves "chromium" for canonicalID to map.
std::string NowPlayingService::playerBundleID(
    const platform::MediaPlayerState& player,
    const std::function<std::optional<std::string>(const std::string&)>& scan) {
    std::string id;
    if (!player.desktopEntry.empty() && scan) id = scan(player.desktopEntry).value_or("");
    if (id.empty()) id = player.desktopEntry;
    if (id.empty() && player.busName.rfind(kBusPrefix, 0) == 0) {
        id = player.busName.substr(kBusPrefix.size());
        // Browsers add ".instance<pid>" per process.
        if (const auto instance = id.find(".instance"); instance != std::string::npos) id.resize(instance);
    }
    return canonicalID(id);
}

// The router's mapping goes first and the alias table is applied to its result. A name neither
// knows comes back unchanged.
std::string NowPlayingService::canonicalID(const std::string& name) {
    const std::string id = MacMediaRouter::canonicalBundleID(name).value_or(name);
    for (const auto& alias : kAliases) {
        if (alias.linuxName == id) return std::string(alias.bundleID);
    }
    return id;
}

// Does nothing while a connection exists, but after a failed launch it can be called again to
// retry. It also resets the restart count, which a successful reopening does not.
void NowPlayingService::start() {
    std::lock_guard lock(mutex_);
    if (connection_) return;
    stopping_ = false;
    restarts_ = 0;
    launch();
}

void NowPlayingService::stop() {
    std::shared_ptr<platform::MediaPlayerConnection> old;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Work already queued for this connection sees a different generation and returns. The
        // latest playback is kept, so latest() still answers after a stop.
        ++generation_;
        if (ticker_) ticker_->cancel();
        ticker_.reset();
        old = std::move(connection_);
        current_.reset();
    }
    // Released outside the lock: closing waits for the bus thread.
}

// Must be called with mutex_ held, as start and the delayed restart do, and so must not lock it
// itself. A failed connect leaves connection_ empty and schedules no retry.
void NowPlayingService::launch() {
    const uint64_t generation = ++generation_;
    std::weak_ptr<NowPlayingService> weak = weak_from_this();
    std::string reason;
    // A bus callback runs its step on the service's queue, and only while this connection is
    // still the current one. The bus thread never holds the service: were it to drop the last
    // hold, the service would be destroyed there, and with it the connection that thread runs.
    const auto onQueue = [weak, generation, queue = queue_](void (NowPlayingService::*step)()) {
        return [weak, generation, step, queue] {
            queue->async([weak, generation, step] {
                auto self = weak.lock();
                if (!self) return;
                {
                    // The lock ends with this block, before the step runs, because poll and
                    // handleLost take the same mutex themselves.
                    std::lock_guard lock(self->mutex_);
                    if (self->generation_ != generation) return;
                }
                ((*self).*step)();
            });
        };
    };
    // The mutex is held during connect. A callback that fires meanwhile only queues its step, so
    // the bus thread does not wait for that lock.
    auto connection = env_.players ? env_.players->connect(onQueue(&NowPlayingService::poll),
                                                           onQueue(&NowPlayingService::handleLost), &reason)
                                   : nullptr;
    if (!connection) {
        if (!env_.players) reason = "没有会话总线";
        log("音乐：启动正在播放读取失败 — " + reason);
        return;
    }
    connection_ = std::move(connection);
    log("音乐：正在播放读取已启动（osascript 长驻，每秒一次）");
    // Signals tell of every change but the position, which moves on its own while playing.
    ticker_ = queue_->repeating(kPollInterval, [weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            // A paused player's position stands still, so the tick is skipped; resuming arrives as
            // a signal.
            if (self->generation_ != generation || !self->current_ || !self->current_->playing) return;
        }
        self->poll();
    });
    // The first poll has to be queued by hand: the ticker does nothing until a poll has set
    // current_.
    queue_->async([weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            if (self->generation_ != generation) return;
        }
        self->poll();
    });
}

// Takes the lost connection out under the lock but lets it go when the function returns, after the
// lock is released, since closing may wait for the bus thread.
void NowPlayingService::handleLost() {
    std::shared_ptr<platform::MediaPlayerConnection> old;
    int restarts = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        ++generation_;
        if (ticker_) ticker_->cancel();
        ticker_.reset();
        old = std::move(connection_);
        current_.reset();
        restarts = ++restarts_;
    }
    // Past the limit nothing more is scheduled; a new start() is needed, and it counts from zero
    // again.
    if (restarts > kMaxRestarts) {
        log("音乐：正在播放读取已连续退出 " + std::to_string(restarts) + " 次，不再重启（播放信息将一直为空）");
        return;
    }
    // The wait grows with each loss: the first waits 1 second, the second 2.
    const double wait = std::min(restarts, kMaxRestarts);
    char waitText[32];
    std::snprintf(waitText, sizeof waitText, "%.0f", wait);
    log("音乐：正在播放读取意外退出（第 " + std::to_string(restarts) + " 次），" + waitText + "s 后重启");
    std::weak_ptr<NowPlayingService> weak = weak_from_this();
    // The weak pointer keeps a waiting restart from holding the service alive.
    env_.executor.globalQueue(platform::Priority::utility).asyncAfter(wait, [weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        // During the wait stop() may have been called, or start() may have opened a new
        // connection; launching then would revive a stopped service or replace a live connection.
        if (self->stopping_ || self->connection_) return;
        self->launch();
    });
}

// The mutex is not held while the bus is read, so latest() and currentPlayer() do not wait for
// slow players. The local shared pointer keeps the connection alive meanwhile.
void NowPlayingService::poll() {
    auto connection = this->connection();
    if (!connection) return;
    const auto players = connection->players();
    // The latest to start playing, else the latest paused.
    for (auto it = seen_.begin(); it != seen_.end();) {
        const bool present = std::any_of(players.begin(), players.end(),
                                         [&](const platform::MediaPlayerState& p) { return p.busName == it->first; });
        // Forgetting a player that left makes it count as new when it returns, and keeps the map
        // from growing with old bus names.
        it = present ? std::next(it) : seen_.erase(it);
    }
    const platform::MediaPlayerState* chosen = nullptr;
    const platform::MediaPlayerState* paused = nullptr;
    uint64_t bestPlaying = 0;
    uint64_t bestPaused = 0;
    for (const auto& player : players) {
        auto& seen = seen_[player.busName];
        // The counter moves only on a change of status, so repeated polls keep the ranking. If A
        // starts (1) and then B (2), B is chosen; when B pauses (3), A is still playing and takes
        // over; when A pauses too (4), A stays as the latest paused.
        if (seen.status != player.playbackStatus) {
            seen.status = player.playbackStatus;
            if (player.playbackStatus == "Playing") seen.playingSince = ++order_;
            if (player.playbackStatus == "Paused") seen.pausedSince = ++order_;
        }
        if (player.playbackStatus == "Playing" && (!chosen || seen.playingSince > bestPlaying)) {
            // Points into players, which must stay unchanged until the fields are copied out
            // below.
            chosen = &player;
            bestPlaying = seen.playingSince;
        } else if (player.playbackStatus == "Paused" && (!paused || seen.pausedSince > bestPaused)) {
            paused = &player;
            bestPaused = seen.pausedSince;
        }
    }
    if (!chosen) chosen = paused;

    MusicPlayback playback;
    std::optional<Player> current;
    if (chosen) {
        playback.valid = true;
        playback.sourceBundleID = flattened(playerBundleID(*chosen, env_.appForDesktopEntry));
        playback.title = flattened(chosen->title);
        playback.artist = flattened(chosen->artist);
        // NaN and infinite lengths become 0 and negative ones are raised to 0, so later arithmetic
        // gets a finite value.
        playback.durationSec = std::isfinite(chosen->lengthSec) ? std::max(0.0, chosen->lengthSec) : 0;
        playback.elapsedSec = std::isfinite(chosen->positionSec) ? std::max(0.0, chosen->positionSec) : 0;
        playback.isPlaying = chosen->playbackStatus == "Playing";
        current = Player{chosen->busName,      playback.sourceBundleID, chosen->trackID,   chosen->canSeek,
                         playback.durationSec, playback.elapsedSec,     playback.isPlaying};
    }
    {
        std::lock_guard lock(mutex_);
        // If the connection was replaced or dropped during the read, the player is not stored;
        // commands would otherwise pair a bus name from the old connection with a new one.
        if (connection_ == connection) current_ = current;
    }
    record(playback);
}

// Uses two measures of change: the log follows the identity of the track, the listener follows the
// whole state.
void NowPlayingService::record(const MusicPlayback& playback) {
    // Position and play state are left out, so a pause or a moving position adds no log line. The
    // placeholder gives silence an identity of its own, logged once each time playback ends.
    const std::string identity = playback.valid ? playback.sourceBundleID + "|" + playback.title + "|" + playback.artist
                                                : std::string("<没有任何正在播放的内容>");
    if (identity != lastLoggedIdentity_) {
        lastLoggedIdentity_ = identity;
        if (!playback.valid) {
            log("音乐：现在没有正在播放的内容（媒体入口将从触控栏消失）");
        } else {
            // Capped before the cast because converting a double beyond the range of long long is
            // undefined. The fraction is cut, so 215.9 shows as 215.
            const auto seconds = static_cast<long long>(std::min(playback.durationSec, 9.0e15));
            log("音乐：正在播放 → " + LumaroGestureLog::escaped(describe(playback.sourceBundleID)) + " 《" +
                LumaroGestureLog::escaped(playback.title) + "》" + " / " + LumaroGestureLog::escaped(playback.artist) +
                "（" + std::to_string(seconds) + "s，" + (playback.isPlaying ? "播放中" : "已暂停") + "）");
        }
    }
    // Called on each poll, before the check for an unchanged state, so this observer also sees
    // repeats that the listener does not.
    if (env_.observePlayback) env_.observePlayback(playback);
    std::function<void(const MusicPlayback&)> onUpdate;
    {
        std::lock_guard lock(mutex_);
        if (latest_ == playback) return;
        latest_ = playback;
        // Copied so that it can be called after unlocking; a listener that calls latest() or
        // setOnUpdate() would otherwise deadlock on this mutex.
        onUpdate = onUpdate_;
    }
    if (onUpdate) onUpdate(playback);
}

MusicPlayback NowPlayingService::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

// The current state is not replayed to the new listener, which hears of the next change only;
// latest() gives the state until then.
void NowPlayingService::setOnUpdate(std::function<void(const MusicPlayback&)> onUpdate) {
    std::lock_guard lock(mutex_);
    onUpdate_ = std::move(onUpdate);
}

std::optional<NowPlayingService::Player> NowPlayingService::currentPlayer() const {
    std::lock_guard lock(mutex_);
    return current_;
}

// The returned pointer shares ownership, so a caller can finish a command on a connection that
// stop() or a loss has already taken out of the service.
std::shared_ptr<platform::MediaPlayerConnection> NowPlayingService::connection() const {
    std::lock_guard lock(mutex_);
    return connection_;
}
