#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioFilePlayer.h"
#include "platform/Executor.h"

namespace platform {

// Audio files as a test describes them, played on the main queue's clock: the position runs
// while playing, the length becomes known a moment after opening, and the end comes when the
// position reaches the length. Each player records what it was asked.
class ScriptedAudioFiles {
public:
    struct Script {
        bool opens = true;
        double length = 3;
        // The length is reported this long after the file was opened.
        double lengthKnownAfter = 0.1;
        // How far past the reported length the sound runs before it ends, as a compressed
        // file's padding may.
        double overrun = 0;
    };

    class Player final : public AudioFilePlayer {
    public:
        Player(ScriptedAudioFiles& files, std::string path, Script script)
            : files_(files), path_(std::move(path)), script_(script), openedAt_(files.main_.now()) {
            files_.open_.push_back(this);
        }
        ~Player() override {
            end_.cancel();
            std::erase(files_.open_, this);
        }

        void play() override {
            ++plays;
            if (!script_.opens) {
                state_ = State::waiting;
                return;
            }
            if (state_ == State::playing) return;
            if (base_ >= end()) base_ = end();
            state_ = State::playing;
            startedAt_ = files_.main_.now();
            armEnd();
        }
        void pause() override {
            ++pauses;
            if (state_ == State::playing) base_ = position();
            state_ = State::paused;
            end_.cancel();
        }
        void seek(double seconds, bool exact) override {
            seeks.push_back({seconds, exact});
            if (!script_.opens) return;
            base_ = std::clamp(seconds, 0.0, script_.length);
            startedAt_ = files_.main_.now();
            if (state_ == State::playing) armEnd();
        }
        State state() const override { return state_; }
        std::optional<double> duration() const override {
            if (!script_.opens || files_.main_.now() - openedAt_ < script_.lengthKnownAfter) return std::nullopt;
            return script_.length;
        }
        double position() const override {
            if (state_ != State::playing) return base_;
            return std::min(end(), base_ + files_.main_.now() - startedAt_);
        }
        void setOnEnded(std::function<void()> ended) override { ended_ = std::move(ended); }

        const std::string& path() const { return path_; }
        struct Seek {
            double seconds;
            bool exact;
        };
        std::vector<Seek> seeks;
        int plays = 0;
        int pauses = 0;

    private:
        double end() const { return script_.length + script_.overrun; }
        void armEnd() {
            end_.cancel();
            end_ = files_.main_.asyncAfter(std::max(0.0, end() - base_), [this] {
                base_ = end();
                state_ = State::paused;
                if (ended_) ended_();
            });
        }

        ScriptedAudioFiles& files_;
        std::string path_;
        Script script_;
        double openedAt_;
        State state_ = State::paused;
        double base_ = 0;
        double startedAt_ = 0;
        CancelToken end_;
        std::function<void()> ended_;
    };

    explicit ScriptedAudioFiles(Queue& main) : main_(main) {}

    // A path without a script does not open.
    void script(const std::string& path, Script script) { scripts_[path] = script; }

    AudioFilePlayerFactory factory() {
        return [this](const std::string& path) -> std::unique_ptr<AudioFilePlayer> {
            const auto found = scripts_.find(path);
            Script script = found != scripts_.end() ? found->second : Script{false, 0, 0};
            ++opened;
            return std::make_unique<Player>(*this, path, script);
        };
    }

    // The players alive now, oldest first.
    const std::vector<Player*>& players() const { return open_; }
    Player* last() const { return open_.empty() ? nullptr : open_.back(); }
    int opened = 0;

private:
    Queue& main_;
    std::map<std::string, Script> scripts_;
    std::vector<Player*> open_;
};

}  // namespace platform
