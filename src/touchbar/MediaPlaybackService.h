#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Geometry.h"
#include "platform/PointerEvents.h"
#include "platform/WindowList.h"
#include "platform/Workspace.h"
#include "touchbar/NowPlayingService.h"
#include "touchbar/wire/TouchBarCommand.h"

class SystemVolumeService;

// The strip's hand on what plays: the transport keys and seeking through the playing media
// player, the output volume and mute, loving the Music track, and which apps can be seeked.
// Keeps no state; every call blocks its caller.
class MediaPlaybackService {
public:
    enum class MediaKey : int32_t { playPause = 16, next = 17, previous = 18, fast = 19, rewind = 20 };
    static std::optional<MediaKey> mediaKey(int32_t rawValue);

    enum class LoveResult { ok, unsupported, failed };
    static std::string logText(LoveResult result);

    struct SeekResult {
        bool ok = false;
        std::string reason;  // when not ok
        static SeekResult success() { return {true, {}}; }
        static SeekResult failed(std::string reason) { return {false, std::move(reason)}; }
        std::string logText() const { return ok ? "已跳转" : "跳转失败（" + reason + "）"; }
        bool operator==(const SeekResult&) const = default;
    };

    struct Environment {
        std::shared_ptr<NowPlayingService> nowPlaying;
        // The system tool runner (the probes' `shellText`).
        std::function<std::optional<std::string>(const std::string& tool, const std::vector<std::string>& arguments)>
            shellText;
        std::shared_ptr<SystemVolumeService> volume;     // null: no output to change
        std::shared_ptr<platform::Workspace> workspace;  // null: no apps, no windows
        std::shared_ptr<platform::WindowList> windows;
        std::shared_ptr<platform::PointerEventSink> pointer;  // null: no clicks
        std::function<void(double seconds)> sleep;
        // Whether an app with this ID is installed (the app scan).
        std::function<bool(const std::string& bundleID)> isInstalled;
    };

    static constexpr const char* kOsascript = "/usr/bin/osascript";
    static constexpr const char* kMusicID = "com.apple.Music";
    static constexpr double kKeySeekSeconds = 5;

    explicit MediaPlaybackService(Environment environment) : env_(std::move(environment)) {}

    bool send(MediaKey key);
    bool setVolume(int64_t percent);
    std::optional<bool> toggleMute();
    std::optional<bool> systemMuted();
    LoveResult loveCurrentTrack(MusicSource source);
    SeekResult seek(int64_t permille, const std::string& playingBundleID, double durationSec);
    bool canSeek(const std::string& playingBundleID);
    std::optional<platform::Rect> windowRect(const std::string& bundleID);
    std::optional<std::string> installedBundleID(MusicSource source);
    void logSourceAvailability();

private:
    std::optional<platform::RunningApplication> runningApp(const std::string& bundleID);
    std::optional<NowPlayingService::Player> player(const std::string& bundleID);
    std::optional<std::string> script(const std::string& text);
    SeekResult seekAppleMusic(double seconds);
    SeekResult seekByClickingProgressBar(const std::string& bundleID, int64_t permille);

    Environment env_;
};
