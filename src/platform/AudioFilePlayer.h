#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// One local audio file played on the computer's speakers. Made on the main queue and used only
// there; its one callback comes on the main queue too. A file that cannot be opened or decoded
// gives a player that never learns its length and never plays.
class AudioFilePlayer {
public:
    // What the player is doing now: playing, paused, or asked to play and waiting for data or
    // for an output.
    enum class State { paused, waiting, playing };

    virtual ~AudioFilePlayer() = default;

    virtual void play() = 0;
    virtual void pause() = 0;
    // To `seconds` from the start: exactly, or wherever the decoder finds a cheap landing.
    virtual void seek(double seconds, bool exact) = 0;
    virtual State state() const = 0;
    // The file's length in seconds once known and above 0.
    virtual std::optional<double> duration() const = 0;
    // The position in seconds.
    virtual double position() const = 0;
    // Runs once each time the file plays to its end; replaces any earlier one.
    virtual void setOnEnded(std::function<void()> ended) = 0;
};

// Opens a player for a local path; never null.
using AudioFilePlayerFactory = std::function<std::unique_ptr<AudioFilePlayer>(const std::string& path)>;

// Used where no sound can be played: the player of a file that does not open.
class SilentAudioFilePlayer final : public AudioFilePlayer {
public:
    void play() override {}
    void pause() override {}
    void seek(double, bool) override {}
    State state() const override { return State::waiting; }
    std::optional<double> duration() const override { return std::nullopt; }
    double position() const override { return 0; }
    void setOnEnded(std::function<void()>) override {}
};

}  // namespace platform
