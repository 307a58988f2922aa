#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/AudioFilePlayer.h"

class QAudioOutput;
class QMediaPlayer;

namespace platform::qt {

// One local audio file on Qt Multimedia: a media player with an audio output on the default
// device, which on this desktop is PulseAudio's default sink. GUI thread only, inside the
// running Qt event loop.
class QtAudioFilePlayer final : public AudioFilePlayer {
public:
    explicit QtAudioFilePlayer(const std::string& path);
    ~QtAudioFilePlayer() override;

    void play() override;
    void pause() override;
    void seek(double seconds, bool exact) override;
    State state() const override;
    std::optional<double> duration() const override;
    double position() const override;
    void setOnEnded(std::function<void()> ended) override;

private:
    std::unique_ptr<QAudioOutput> output_;
    std::unique_ptr<QMediaPlayer> player_;
    std::function<void()> ended_;
};

// Picks Qt's FFmpeg media backend unless the environment names one: it decodes mp3 and m4a with
// the libavcodec that is installed anyway. Before the first media object.
void chooseMediaBackend();

// Players on Qt Multimedia. Without any audio output (no sound server) every file plays as one
// that does not open, and `log` gets one line about it, once. `hasOutput` asks Qt's device list
// unless given.
AudioFilePlayerFactory qtAudioFilePlayerFactory(std::function<void(const std::string&)> log,
                                                std::function<bool()> hasOutput = {});

}  // namespace platform::qt
