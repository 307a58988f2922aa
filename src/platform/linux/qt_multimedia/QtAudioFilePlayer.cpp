/*
 * Plays one local audio file by passing calls on to a QMediaPlayer and translating its status, and
 * supplies the factory that makes such players. Callers count in seconds, Qt in whole
 * milliseconds. The factory settles the media backend up front, then looks for a sound output at
 * each request and hands out a SilentAudioFilePlayer when there is none.
 */
#include "platform/linux/qt_multimedia/QtAudioFilePlayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

#include <cmath>
#include <cstdlib>

namespace platform::qt {

void chooseMediaBackend() {
    // The static's initialiser runs once per process, so repeated calls leave the environment
    // alone.
    static const bool chosen = [] {
        ::setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
        return true;
    }();
    (void)chosen;
}

QtAudioFilePlayer::QtAudioFilePlayer(const std::string& path)
    : output_(std::make_unique<QAudioOutput>()), player_(std::make_unique<QMediaPlayer>()) {
    player_->setAudioOutput(output_.get());
    QObject::connect(player_.get(), &QMediaPlayer::mediaStatusChanged, player_.get(),
                     [this](QMediaPlayer::MediaStatus status) {
                         if (status != QMediaPlayer::EndOfMedia) return;
                         // Calls a copy, so a handler that replaces itself through setOnEnded does
                         // not destroy the function being run.
                         if (auto ended = ended_) ended();
                     });
    player_->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
}

QtAudioFilePlayer::~QtAudioFilePlayer() {
    // The callbacks end before the player does.
    QObject::disconnect(player_.get(), nullptr, nullptr, nullptr);
    player_->stop();
}

void QtAudioFilePlayer::play() { player_->play(); }

void QtAudioFilePlayer::pause() { player_->pause(); }

void QtAudioFilePlayer::seek(double seconds, bool) {
    // Qt lands on the millisecond asked for; there is no cheaper landing to choose.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // 0.25 s becomes 250 ms. llround has no defined result for NaN or infinity, which is why those
    // became 0 above.
    player_->setPosition(static_cast<qint64>(std::llround(seconds * 1000)));
}

AudioFilePlayer::State QtAudioFilePlayer::state() const {
    // Stopped counts as paused too, including after the end of the file.
    if (player_->playbackState() != QMediaPlayer::PlayingState) return State::paused;
    // Playback was asked for but the media is not ready; missing or invalid media also reads as
    // waiting.
    switch (player_->mediaStatus()) {
        case QMediaPlayer::LoadingMedia:
        case QMediaPlayer::StalledMedia:
        case QMediaPlayer::NoMedia:
        case QMediaPlayer::InvalidMedia:
            return State::waiting;
        default:
            return State::playing;
    }
}

std::optional<double> QtAudioFilePlayer::duration() const {
    const qint64 ms = player_->duration();
    // Qt reports 0 while the length is unknown.
    if (ms <= 0) return std::nullopt;
    return static_cast<double>(ms) / 1000.0;
}

double QtAudioFilePlayer::position() const { return static_cast<double>(player_->position()) / 1000.0; }

void QtAudioFilePlayer::setOnEnded(std::function<void()> ended) { ended_ = std::move(ended); }

AudioFilePlayerFactory qtAudioFilePlayerFactory(std::function<void(const std::string&)> log,
                                                std::function<bool()> hasOutput) {
    chooseMediaBackend();
    if (!hasOutput) hasOutput = [] { return !QMediaDevices::audioOutputs().isEmpty(); };
    // Shared, so that copies of the returned factory log one line between them and not one each.
    auto logged = std::make_shared<bool>(false);
    return [log = std::move(log), hasOutput = std::move(hasOutput),
            logged](const std::string& path) -> std::unique_ptr<AudioFilePlayer> {
        // Asked for each player, so an output that appears later serves the next file.
        if (!hasOutput()) {
            if (!*logged && log) log("🔈 传输窗：没有可用的声音输出（PulseAudio 没在运行？），音频放不出来");
            *logged = true;
            return std::make_unique<SilentAudioFilePlayer>();
        }
        return std::make_unique<QtAudioFilePlayer>(path);
    };
}

}  // namespace platform::qt
