/*
 * Simulates a media-player bus in memory around one State block that the test-side object and its
 * connections own jointly. `connect` stores the callbacks and a weak link to the newest
 * connection; `setPlayers` and `dropBus` change the State and then call back, while a connection's
 * commands end in `record`. One mutex guards the State and is released before a callback runs, so
 * a callback may itself read the players or send commands without deadlocking.
 */
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/MediaPlayers.h"

namespace platform {

// Players a test scripts: it sets what the bus shows, announces changes and drops the bus;
// every command is recorded. Callbacks run on the test's thread, inside the call that causes
// them.
class ScriptedMediaPlayers final : public MediaPlayers {
public:
    struct Call {
        std::string busName;
        std::string what;  // "PlayPause", "Next", "Previous", "Seek", "SetPosition"
        // The offset for "Seek" and the target position for "SetPosition"; the other commands
        // leave it at 0.
        double seconds = 0;
        std::string trackID;
        bool operator==(const Call&) const = default;
    };

    std::shared_ptr<MediaPlayerConnection> connect(std::function<void()> changed, std::function<void()> lost,
                                                   std::string* reason) override {
        std::lock_guard lock(state_->mutex);
        // Counted before the refusal check, so `connects()` reports attempts, not successes.
        ++state_->connects;
        if (state_->refuse) {
            if (reason) *reason = "no session bus";
            return nullptr;
        }
        auto connection = std::make_shared<Connection>(state_);
        state_->changed = std::move(changed);
        state_->lost = std::move(lost);
        state_->live = connection;
        return connection;
    }

    void refuseConnections(bool refuse) {
        std::lock_guard lock(state_->mutex);
        state_->refuse = refuse;
    }
    // Replaces the bus's players and tells the live connection.
    void setPlayers(std::vector<MediaPlayerState> players) {
        std::function<void()> changed;
        {
            std::lock_guard lock(state_->mutex);
            state_->players = std::move(players);
            // An expired link means the client has let go of its connection, so the stored
            // callback is not called.
            if (!state_->live.expired()) changed = state_->changed;
        }
        if (changed) changed();
    }
    // The bus goes away: the live connection hears it once and answers nothing from then on.
    void dropBus() {
        std::function<void()> lost;
        {
            std::lock_guard lock(state_->mutex);
            // Set under the mutex that `players` and `record` also take, so a call that starts
            // after this block sees the connection as dead.
            if (auto live = state_->live.lock()) live->dead = true;
            state_->live.reset();
            lost = std::move(state_->lost);
            state_->changed = nullptr;
        }
        if (lost) lost();
    }
    int connects() const {
        std::lock_guard lock(state_->mutex);
        return state_->connects;
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls;
    }
    // Commands succeed unless told otherwise.
    void failCommands(bool fail) {
        std::lock_guard lock(state_->mutex);
        state_->failCommands = fail;
    }

private:
    struct Connection;
    struct State {
        mutable std::mutex mutex;
        std::vector<MediaPlayerState> players;
        std::vector<Call> calls;
        std::function<void()> changed;
        std::function<void()> lost;
        // Weak because each Connection owns the State; a strong pointer here would form a cycle
        // and keep both alive.
        std::weak_ptr<Connection> live;
        int connects = 0;
        bool refuse = false;
        bool failCommands = false;
    };
    struct Connection final : MediaPlayerConnection {
        explicit Connection(std::shared_ptr<State> state) : state(std::move(state)) {}
        std::vector<MediaPlayerState> players() override {
            std::lock_guard lock(state->mutex);
            if (dead) return {};
            return state->players;
        }
        bool command(const std::string& busName, MediaPlayerCommand command) override {
            // Indexed by the command's enum value, so the order must match MediaPlayerCommand.
            static const char* names[] = {"PlayPause", "Next", "Previous"};
            return record({busName, names[static_cast<int>(command)], 0, {}});
        }
        bool seek(const std::string& busName, double offsetSec) override {
            return record({busName, "Seek", offsetSec, {}});
        }
        bool setPosition(const std::string& busName, const std::string& trackID, double positionSec) override {
            return record({busName, "SetPosition", positionSec, trackID});
        }
        // A dead connection refuses the call and leaves no trace, but a scripted failure is still
        // recorded: after `failCommands(true)`, a seek of 5 returns false and `calls()` gains a
        // "Seek" entry with 5 seconds.
        bool record(Call call) {
            std::lock_guard lock(state->mutex);
            if (dead) return false;
            state->calls.push_back(std::move(call));
            return !state->failCommands;
        }
        std::shared_ptr<State> state;
        bool dead = false;  // under state->mutex
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace platform
