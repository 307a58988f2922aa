#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/AudioFilePlayer.h"
#include "platform/Executor.h"
#include "platform/Subscription.h"
#include "ui/transfer/TransferAudioPlayer.h"

class QLabel;
class QSlider;
class QToolButton;

struct MacTransferItem;
class MacTransferWindow;

namespace lumaro::qt {

// The card under an audio file's bubble: artwork, name and time, a slider and the skip and
// play buttons, on a player of its own. It plays from the start when it comes on screen and
// stops when it leaves or goes. GUI thread only.
class QtAudioPlayerCard final : public QWidget {
public:
    static constexpr int cardWidth = 300;

    QtAudioPlayerCard(std::string path, std::string title, std::function<void()> onClose, platform::Queue& main,
                      platform::AudioFilePlayerFactory open, QWidget* parent);
    ~QtAudioPlayerCard() override;

    TransferAudioPlayer& player() { return player_; }

    // The players of the app's cards: Qt Multimedia's, chosen once. Tests put the scripted
    // ones in.
    static platform::AudioFilePlayerFactory defaultFactory();
    static void setDefaultFactory(platform::AudioFilePlayerFactory factory);
    // The card for a transcript item of the window: its file, its name; closing runs `closed`,
    // else clears the window's `playingAudioID`. Null for an item without a local file.
    static QtAudioPlayerCard* forItem(MacTransferWindow& window, const MacTransferItem& item, QWidget* parent,
                                      std::function<void()> closed = {});

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    std::string path_;
    std::string title_;
    std::function<void()> onClose_;
    TransferAudioPlayer player_;
    std::vector<platform::Subscription> watches_;
    QLabel* titleLabel_ = nullptr;
    QLabel* time_ = nullptr;
    QSlider* slider_ = nullptr;
    QToolButton* play_ = nullptr;
    QToolButton* close_ = nullptr;
    QToolButton* back_ = nullptr;
    QToolButton* forward_ = nullptr;
    bool sliding_ = false;
};

}  // namespace lumaro::qt
