#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/AudioFilePlayer.h"
#include "platform/Executor.h"
#include "platform/Observable.h"

// The player of one local audio file in the transfer window: the playing flag, the position
// and the length, refreshed five times a second while a file is loaded; play and pause, skips
// and seeks. Main queue only; the published values change there.
class TransferAudioPlayer {
public:
    static constexpr double tickSeconds = 0.2;
    // Play within this much of the end starts the file again.
    static constexpr double restartMargin = 0.15;

    TransferAudioPlayer(platform::Queue& main, platform::AudioFilePlayerFactory open);
    ~TransferAudioPlayer();
    TransferAudioPlayer(const TransferAudioPlayer&) = delete;
    TransferAudioPlayer& operator=(const TransferAudioPlayer&) = delete;

    platform::Observable<bool>& isPlaying() { return isPlaying_; }
    platform::Observable<double>& current() { return current_; }
    platform::Observable<double>& duration() { return duration_; }
    // The position as a share of the length, 0 to 1; 0 while the length is unknown.
    double fraction() const;
    // "0:12 / 3:04".
    std::string timeText() const;
    bool hasFile() const { return player_ != nullptr; }

    // Plays the file from its start; whatever played before is stopped first.
    void load(const std::string& path);
    void toggle();
    void skip(double seconds);
    void seek(double fraction);
    // Ends playback and forgets the file.
    void stop();

    // "0:00", "m:ss" below an hour, else "h:mm:ss"; nonsense and negatives read "0:00".
    static std::string clock(double seconds);

private:
    void tick();
    void ended();
    void seekExactly(double target);

    platform::Queue& main_;
    platform::AudioFilePlayerFactory open_;
    std::unique_ptr<platform::AudioFilePlayer> player_;
    std::optional<platform::CancelToken> ticks_;
    // Grows with every load and stop, so a late tick or end of an earlier file is ignored.
    uint64_t generation_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::Observable<bool> isPlaying_{false};
    platform::Observable<double> current_{0};
    platform::Observable<double> duration_{0};
};
