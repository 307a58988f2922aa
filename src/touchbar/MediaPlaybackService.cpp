/*
 * Carries out media commands by the route that fits the target: the player's bus connection, an
 * AppleScript for Music, the volume service, or a click into the player's window. Seeking picks
 * its route by bundle ID in a fixed order, and canSeek answers by the same order, so the two have
 * to be changed together. The current player and its connection are fetched from the now-playing
 * service for each call. Collaborators may be missing, and the methods check for that before using
 * them.
 */
#include "touchbar/MediaPlaybackService.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/log/LumaroGestureLog.h"
#include "input/system/SystemVolume.h"
#include "platform/UnicodeText.h"
#include "touchbar/wire/WebMediaBrowser.h"

namespace {

using lumaro_log::log;

// The newline goes between lines, so the script has none at its end.
std::string joined(std::initializer_list<const char*> lines) {
    std::string out;
    for (const char* line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// Wraps one action so that it runs only while Music is running and not stopped; asking whether it
// runs first keeps the script from launching it. The output is "ok" after the action and "none"
// otherwise, which is how callers tell a skipped action from a done one.
std::string musicScript(const std::string& action) {
    return joined({"tell application \"Music\"", "    if it is running then",
                   "        if player state is not stopped then", action.c_str(), "            return \"ok\"",
                   "        end if", "    end if", "end tell", "return \"none\""});
}

}  // namespace

// The bounds mirror the enum, whose values run from 16 to 20 without gaps: 17 gives next, 21 gives
// nothing. A key added to the enum needs the range widened too.
std::optional<MediaPlaybackService::MediaKey> MediaPlaybackService::mediaKey(int32_t rawValue) {
    if (rawValue < 16 || rawValue > 20) return std::nullopt;
    return static_cast<MediaKey>(rawValue);
}

std::string MediaPlaybackService::logText(LoveResult result) {
    switch (result) {
        case LoveResult::ok:
            return "已收藏";
        case LoveResult::unsupported:
            return "该音源不支持收藏（只有 Apple Music 可以）";
        case LoveResult::failed:
            return "失败";
    }
    return "失败";
}

// Empty means that no result came from the tool at all; a script that ran and found nothing to do
// still returns its "none". The whole text is one argument after -e, newlines included.
std::optional<std::string> MediaPlaybackService::script(const std::string& text) {
    if (!env_.shellText) return std::nullopt;
    return env_.shellText(kOsascript, {"-e", text});
}

bool MediaPlaybackService::send(MediaKey key) {
    // The keys go to the player the strip shows, over the bus it was read from.
    const auto current = env_.nowPlaying ? env_.nowPlaying->currentPlayer() : std::nullopt;
    // The shared pointer keeps the connection alive through the command, even if the service stops
    // meanwhile.
    const auto connection = env_.nowPlaying ? env_.nowPlaying->connection() : nullptr;
    bool sent = false;
    if (current && connection) {
        switch (key) {
            case MediaKey::playPause:
                sent = connection->command(current->busName, platform::MediaPlayerCommand::playPause);
                break;
            case MediaKey::next:
                sent = connection->command(current->busName, platform::MediaPlayerCommand::next);
                break;
            case MediaKey::previous:
                sent = connection->command(current->busName, platform::MediaPlayerCommand::previous);
                break;
            case MediaKey::fast:
                // These two keys move relative to the current position, by plus or minus
                // kKeySeekSeconds, unlike seek(), which goes to a set point.
                sent = connection->seek(current->busName, kKeySeekSeconds);
                break;
            case MediaKey::rewind:
                sent = connection->seek(current->busName, -kKeySeekSeconds);
                break;
        }
    }
    if (!sent) {
        // One bus command stands for the whole key press, so the down and up fields of the log
        // line share one value.
        const char* flag = "false";
        log("音乐：发媒体键失败（key=" + std::to_string(static_cast<int32_t>(key)) + " down=" + flag + " up=" + flag +
            "）");
    }
    return sent;
}

// Out-of-range values are pulled in and not refused: 150 becomes 100 and is set as 1.0, -5 becomes
// 0, and 37 is set as 0.37.
bool MediaPlaybackService::setVolume(int64_t percent) {
    const int64_t clamped = std::clamp<int64_t>(percent, 0, 100);
    if (env_.volume && env_.volume->set(static_cast<float>(clamped) / 100.0f)) return true;
    log("音乐：设置音量失败（osascript 起不来或被沙箱拦）");
    return false;
}

// The optional keeps a failure apart from a false result, so callers must test for a value before
// reading it.
std::optional<bool> MediaPlaybackService::toggleMute() {
    const auto muted = env_.volume ? env_.volume->toggleMute() : std::nullopt;
    if (!muted) log("音乐：切换静音失败（osascript 起不来或被沙箱拦）");
    return muted;
}

std::optional<bool> MediaPlaybackService::systemMuted() {
    std::optional<bool> muted;
    if (env_.volume) {
        auto& out = env_.volume->output();
        // The default device is looked up on each call, so a change of output is followed. With no
        // device the answer stays empty.
        if (const auto device = CoreAudioVolume::defaultOutputDevice(out))
            muted = CoreAudioVolume::isMuted(out, *device);
    }
    if (!muted) log("音乐：读系统静音状态失败（osascript 起不来或被沙箱拦）");
    return muted;
}

MediaPlaybackService::LoveResult MediaPlaybackService::loveCurrentTrack(MusicSource source) {
    if (source != MusicSource::appleMusic) return LoveResult::unsupported;
    const auto out = script(musicScript("            set loved of current track to true"));
    if (!out) {
        log("音乐：收藏失败（osascript 起不来；Apple Music 需要「自动化」授权）");
        return LoveResult::failed;
    }
    // The tool's output ends with a newline, so it is trimmed before the comparison. A "none" from
    // the script counts as failed but writes no log line.
    return platform::trimmingWhiteSpace(*out) == "ok" ? LoveResult::ok : LoveResult::failed;
}

// Checks run from the cheapest refusal to the last resort, and the order matters: a browser or
// Spotify is turned away before the bus is asked, even if its player says it can seek. The
// position is a share of the track in thousandths, so 250 of a 200 second track is 50 seconds.
MediaPlaybackService::SeekResult MediaPlaybackService::seek(int64_t permille, const std::string& playingBundleID,
                                                            double durationSec) {
    if (playingBundleID.empty()) return SeekResult::failed("读不到正在播放的是哪个 App");
    // Written as a negated comparison so that NaN is refused along with short, zero and negative
    // durations.
    if (!(durationSec > 0.5)) return SeekResult::failed("读不到曲目时长");
    const int64_t clamped = std::clamp<int64_t>(permille, 0, 1000);
    if (playingBundleID == kMusicID) return seekAppleMusic(durationSec * static_cast<double>(clamped) / 1000.0);
    if (matchingWebMediaBrowser(playingBundleID)) {
        return SeekResult::failed("网页媒体不支持拖进度（那个位置是网页内容，点下去会误触）");
    }
    if (playingBundleID == primaryBundleID(MusicSource::spotify)) {
        return SeekResult::failed("Spotify 的进度条位置还没标定，暂不支持拖进度");
    }
    // A player that can seek itself is told the position; the click is the last resort.
    if (const auto current = player(playingBundleID); current && current->canSeek) {
        const auto connection = env_.nowPlaying ? env_.nowPlaying->connection() : nullptr;
        const double position = durationSec * static_cast<double>(clamped) / 1000.0;
        // The track ID goes along because an MPRIS position applies to a given track. A refusal
        // ends here as a failure and does not fall through to the click.
        if (connection && connection->setPosition(current->busName, current->trackID, position))
            return SeekResult::success();
        return SeekResult::failed(NowPlayingService::describe(playingBundleID) + " 没有接受跳转");
    }
    // The click needs a share of the window's width, so it is passed the clamped thousandths and
    // not seconds.
    return seekByClickingProgressBar(playingBundleID, clamped);
}

MediaPlaybackService::SeekResult MediaPlaybackService::seekAppleMusic(double seconds) {
    char position[64];
    std::snprintf(position, sizeof position, "%.2f", seconds);
    const auto out = script(musicScript(std::string("            set player position to ") + position));
    if (!out) {
        log("音乐：跳转失败（osascript 起不来；Apple Music 需要「自动化」授权）");
        return SeekResult::failed("脚本无法执行");
    }
    // Anything but "ok" means the guards in the script skipped the action, with Music not running
    // or stopped.
    return platform::trimmingWhiteSpace(*out) == "ok" ? SeekResult::success() : SeekResult::failed("Music 没在播放");
}

// The bar is assumed to span the window's full width, 80 above its bottom edge. The rectangle is
// measured before the app is activated, so a window that moves on activation would be clicked at
// its old place.
MediaPlaybackService::SeekResult MediaPlaybackService::seekByClickingProgressBar(const std::string& bundleID,
                                                                                 int64_t permille) {
    const auto rect = windowRect(bundleID);
    if (!rect) return SeekResult::failed(NowPlayingService::describe(bundleID) + " 没有打开的窗口，点不到进度条");
    if (const auto app = runningApp(bundleID); app && env_.workspace) env_.workspace->activateApplication(app->pid);
    // Gives the window time to come to the front; without the wait the click could land on
    // whatever still covers it. The caller is blocked meanwhile.
    if (env_.sleep) env_.sleep(0.9);
    // For a window at 100, 50 sized 800 by 600, 250 thousandths gives x = 100 + 200 = 300 and y =
    // 50 + 600 - 80 = 570.
    const platform::Point at{rect->x + static_cast<double>(permille) / 1000.0 * rect->width,
                             rect->y + rect->height - 80};
    if (env_.pointer) {
        // One event is posted three times with only its type changed, so move, press and release
        // share the same point.
        platform::MouseEvent event;
        event.location = at;
        event.type = platform::MouseEventType::mouseMoved;
        env_.pointer->post(event);
        if (env_.sleep) env_.sleep(0.03);
        event.type = platform::MouseEventType::leftMouseDown;
        env_.pointer->post(event);
        if (env_.sleep) env_.sleep(0.03);
        event.type = platform::MouseEventType::leftMouseUp;
        env_.pointer->post(event);
    }
    // The position is not read back, so success does not prove that playback moved.
    return SeekResult::success();
}

// Takes no duration, so a true answer can still be followed by a refusal in seek() when the track
// length is unknown.
bool MediaPlaybackService::canSeek(const std::string& playingBundleID) {
    if (playingBundleID.empty()) return false;
    if (playingBundleID == kMusicID) return true;
    if (matchingWebMediaBrowser(playingBundleID)) return false;
    if (playingBundleID == primaryBundleID(MusicSource::spotify)) return false;
    if (const auto current = player(playingBundleID); current && current->canSeek) return true;
    return windowRect(playingBundleID).has_value();
}

std::optional<platform::RunningApplication> MediaPlaybackService::runningApp(const std::string& bundleID) {
    if (!env_.workspace) return std::nullopt;
    for (auto& app : env_.workspace->runningApplications()) {
        if (!app.bundleID) continue;
        // Callers pass canonical IDs while a process may be listed under its Linux name, so both
        // forms are compared. The first match wins.
        if (*app.bundleID == bundleID || NowPlayingService::canonicalID(*app.bundleID) == bundleID) return app;
    }
    return std::nullopt;
}

// Answers only for the player the strip currently shows; another player on the bus counts as
// absent even if it could seek.
std::optional<NowPlayingService::Player> MediaPlaybackService::player(const std::string& bundleID) {
    auto current = env_.nowPlaying ? env_.nowPlaying->currentPlayer() : std::nullopt;
    if (current && current->bundleID == bundleID) return current;
    return std::nullopt;
}

// Picks the app's largest on-screen window by area, as the one most likely to hold the progress
// bar.
std::optional<platform::Rect> MediaPlaybackService::windowRect(const std::string& bundleID) {
    const auto app = runningApp(bundleID);
    if (!app || !env_.windows) return std::nullopt;
    const auto windows = env_.windows->onScreenWindows();
    if (!windows) return std::nullopt;
    std::optional<platform::Rect> best;
    for (const auto& window : *windows) {
        if (window.ownerPID != app->pid || !window.bounds) continue;
        const auto& b = *window.bounds;
        // Both limits are exclusive and both must be passed, so a 200 by 500 strip is left out
        // like a small popup.
        if (!(b.width > 200 && b.height > 120)) continue;
        // The strict comparison keeps the earlier window when two have the same area.
        if (!best || b.width * b.height > best->width * best->height) best = b;
    }
    return best;
}

// Candidates are tried in list order, so an earlier ID is preferred when several are installed.
std::optional<std::string> MediaPlaybackService::installedBundleID(MusicSource source) {
    if (!env_.isInstalled) return std::nullopt;
    for (const auto& id : candidateBundleIDs(source)) {
        if (env_.isInstalled(id)) return id;
    }
    return std::nullopt;
}

void MediaPlaybackService::logSourceAvailability() {
    for (const MusicSource source : platform::allCases<MusicSource>()) {
        std::string line = "音乐：音源 " + displayName(source) + " → ";
        if (auto id = installedBundleID(source)) {
            line += *id;
        } else {
            std::string candidates;
            for (const auto& id : candidateBundleIDs(source)) {
                if (!candidates.empty()) candidates += ", ";
                candidates += id;
            }
            line += "（未找到，候选：" + candidates + "）";
        }
        log(line);
    }
}
