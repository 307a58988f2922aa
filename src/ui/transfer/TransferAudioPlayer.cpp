/*
 * Drives one platform player at a time and publishes its state. load replaces the player and
 * starts a repeating tick that copies position, length and playing flag into the observables;
 * toggle, skip and seek also write them directly, so the display need not wait for a tick. load
 * and stop raise generation_, and the callbacks compare it with the value they captured.
 */
#include "ui/transfer/TransferAudioPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

TransferAudioPlayer::TransferAudioPlayer(platform::Queue& main, platform::AudioFilePlayerFactory open)
    : main_(main), open_(std::move(open)) {}

// alive_ is declared after player_ and so destroyed before it: a callback fired while the player
// is torn down can no longer lock it.
TransferAudioPlayer::~TransferAudioPlayer() {
    // The player goes with us; its callbacks find us gone.
    if (ticks_) ticks_->cancel();
    *alive_ = false;
}

double TransferAudioPlayer::fraction() const {
    const double length = duration_.get();
    // Written as a negation so that NaN ends here too; `length <= 0` would let it through.
    if (!(length > 0)) return 0;
    const double share = current_.get() / length;
    if (!(share > 0)) return 0;
    return share > 1 ? 1 : share;
}

std::string TransferAudioPlayer::timeText() const { return clock(current_.get()) + " / " + clock(duration_.get()); }

std::string TransferAudioPlayer::clock(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "0:00";
    // Far beyond any file; keeps the rounding inside the integer.
    const auto s = static_cast<int64_t>(std::llround(std::min(seconds, 9.0e15)));
    char text[48];
    // Rounding came before the split, so 59.6 reads "1:00" and not "0:60". 184 reads "3:04", 3725
    // reads "1:02:05".
    if (s < 3600) {
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(s / 3600),
                      static_cast<int>((s % 3600) / 60), static_cast<int>(s % 60));
    }
    return text;
}

void TransferAudioPlayer::load(const std::string& path) {
    stop();
    player_ = open_ ? open_(path) : nullptr;
    // After a load player_ is never null, even when the file could not be opened.
    if (!player_) player_ = std::make_unique<platform::SilentAudioFilePlayer>();
    // Read after stop() has raised it, so it stands for this load.
    const uint64_t generation = generation_;
    std::weak_ptr<bool> alive = alive_;
    player_->setOnEnded([this, alive, generation] {
        // The weak pointer is checked first, because generation_ is read through `this`.
        if (alive.lock() && generation == generation_) ended();
    });
    ticks_ = main_.repeating(tickSeconds, [this, alive, generation] {
        if (alive.lock() && generation == generation_) tick();
    });
    player_->play();
    isPlaying_.set(true);
}

void TransferAudioPlayer::tick() {
    if (!player_) return;
    // The length may not be known at first: each tick asks again until a finite, positive one
    // comes, which then stays until stop().
    if (!(duration_.get() > 0)) {
        if (const auto length = player_->duration(); length && std::isfinite(*length) && *length > 0) {
            duration_.set(*length);
        }
    }
    const double position = player_->position();
    double at = std::isfinite(position) ? position : 0;
    // A compressed file may sound a little past the length it reports; the clock stops there.
    if (duration_.get() > 0 && at > duration_.get()) at = duration_.get();
    current_.set(at);
    isPlaying_.set(player_->state() == platform::AudioFilePlayer::State::playing);
}

void TransferAudioPlayer::ended() {
    isPlaying_.set(false);
    // With the position at the length, the next toggle starts the file over.
    current_.set(duration_.get());
}

void TransferAudioPlayer::toggle() {
    if (!player_) return;
    if (player_->state() == platform::AudioFilePlayer::State::playing) {
        player_->pause();
        isPlaying_.set(false);
        return;
    }
    const double length = duration_.get();
    // For a file of 10 seconds, play restarts from about 9.85 on; at 9.5 it simply goes on.
    if (length > 0 && current_.get() >= length - restartMargin) {
        player_->seek(0, false);
        current_.set(0);
    }
    player_->play();
    isPlaying_.set(true);
}

// The callers have made sure that player_ exists and that the target lies within the length.
void TransferAudioPlayer::seekExactly(double target) {
    player_->seek(target, true);
    current_.set(target);
}

void TransferAudioPlayer::skip(double seconds) {
    const double length = duration_.get();
    // Without a length there is no upper bound to hold the target to, so skipping waits until a
    // tick has learned it.
    if (!player_ || !(length > 0)) return;
    double target = current_.get() + seconds;
    if (!(target > 0)) target = 0;
    if (target > length) target = length;
    seekExactly(target);
}

void TransferAudioPlayer::seek(double fraction) {
    const double length = duration_.get();
    if (!player_ || !(length > 0)) return;
    if (!(fraction > 0)) fraction = 0;
    if (fraction > 1) fraction = 1;
    seekExactly(fraction * length);
}

void TransferAudioPlayer::stop() {
    // Raised before the pause, so an end reported while the old player stops is already out of
    // date.
    ++generation_;
    if (ticks_) ticks_->cancel();
    ticks_.reset();
    if (player_) player_->pause();
    player_.reset();
    isPlaying_.set(false);
    current_.set(0);
    duration_.set(0);
}
