/*
 * Keeps the state behind the transfer window and turns its actions into calls on the store and on
 * the environment's callbacks. While the window shows, didAppear and didDisappear bracket two
 * sources of updates: a watch on the store's items, which marks new ones seen, and a one-second
 * tick, which rebuilds the online line. Language changes are watched from construction on, so they
 * count while it is hidden too. Drags and resizes keep the geometry read at their first movement
 * until the matching end call drops it and reports the frame.
 */
#include "ui/transfer/MacTransferWindow.h"

#include <algorithm>
#include <cctype>

#include "l10n/LMLocalization.h"
#include "l10n/LMText.h"
#include "transfer/store/MacTransferStore.h"

namespace {

// The smallest panel a resize may ask for; resizeChanged holds each side to it separately.
constexpr double kMinWidth = 360;
constexpr double kMinHeight = 320;

}  // namespace

MacTransferWindow::MacTransferWindow(Environment environment, std::function<void()> onClose)
    : env_(std::move(environment)), onClose_(std::move(onClose)) {
    refreshOnline();
    if (env_.notifications) {
        languageWatch_ =
            env_.notifications->addObserver(LMLocalization::languageDidChange, [this](const platform::Notification&) {
                // The online line is rebuilt before the counter moves, so a view that reacts to
                // the counter already finds the new line.
                refreshOnline();
                language_.set(language_.get() + 1);
            });
    }
}

MacTransferWindow::~MacTransferWindow() {
    // The tick captures `this` without looking at alive_, so it must be cancelled here when the
    // window is destroyed while still shown.
    if (onlineTimer_) onlineTimer_->cancel();
}

bool MacTransferWindow::closeReader() {
    if (!reading) return false;
    reading.reset();
    // Bumped after the reset, so whoever watches the counter finds no reader open.
    readerClosed_.set(readerClosed_.get() + 1);
    // The controls behind the reader were out of reach while it showed: the keys go back to
    // the composer, where the user was writing.
    inputFocused_.set(false);
    // Going through false makes this a change of value even when the flag was already true.
    inputFocused_.set(true);
    return true;
}

void MacTransferWindow::didAppear() {
    env_.windowState->set(true);
    env_.store->markSeen();
    inputFocused_.set(true);
    refreshOnline();
    // Taken before subscribing: the items already there were marked seen above, and only a
    // different length counts as news.
    shownItemCount_ = env_.store->items().get().size();
    itemsWatch_ = env_.store->items().subscribe([this](const std::vector<MacTransferItem>& items) {
        // An update that keeps the length is ignored: 5 items to 5 does nothing, 5 to 6 or to 4
        // leads to itemsChanged.
        if (items.size() == shownItemCount_) return;
        shownItemCount_ = items.size();
        // After the store has counted the new item, on the next turn.
        if (!env_.executor) return itemsChanged();
        // By that turn the window may be destroyed, which the weak pointer shows, or merely
        // hidden, which the empty itemsWatch_ shows.
        env_.executor->mainQueue().async([alive = std::weak_ptr<bool>(alive_), this] {
            if (alive.lock() && itemsWatch_) itemsChanged();
        });
    });
    // A repeated didAppear keeps the tick that is running. Without an executor there is no tick at
    // all.
    if (onlineTimer_ || !env_.executor) return;
    // The second slot's readiness and the stored model reach us through nothing published.
    onlineTimer_ = env_.executor->mainQueue().repeating(
        1.0, [this] { refreshOnline(); }, 1.0);
}

void MacTransferWindow::didDisappear() {
    env_.windowState->set(false);
    // The composer takes the focus again on the next appearance, wherever the user left it.
    inputFocused_.set(false);
    // This also disarms an itemsChanged that is already queued, so nothing is marked seen after
    // the window has gone.
    itemsWatch_ = platform::Subscription();
    if (onlineTimer_) onlineTimer_->cancel();
    // The next didAppear starts a new tick only if this is empty.
    onlineTimer_.reset();
}

void MacTransferWindow::itemsChanged() { env_.store->markSeen(); }

// Searches for "iphone" anywhere in the model, whatever its case: "iPhone15,2" gives "iPhone". A
// missing model or any other text gives "iPad".
std::string MacTransferWindow::deviceLabel(const std::optional<std::string>& model) {
    if (model) {
        std::string lower = *model;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("iphone") != std::string::npos) return "iPhone";
    }
    return "iPad";
}

std::string MacTransferWindow::onlineLine(const std::vector<std::string>& labels) {
    if (labels.empty()) return LMText(nobodyOnline);
    std::string line = labels.front();
    for (size_t i = 1; i < labels.size(); ++i) line += " + " + labels[i];
    return LMFormat("%@ 在线 · 文字 / 图片 / 文件", {line});
}

void MacTransferWindow::refreshOnline() {
    std::vector<std::string> labels;
    const bool primary = env_.primaryConnected && env_.primaryConnected();
    const bool secondary = env_.secondaryReady && env_.secondaryReady();
    // The primary comes first in the line. A connected device whose model is unknown is still
    // listed, under deviceLabel's default.
    if (primary) labels.push_back(deviceLabel(env_.lastPeerModel ? env_.lastPeerModel() : std::nullopt));
    if (secondary) labels.push_back(deviceLabel(env_.secondaryModel ? env_.secondaryModel() : std::nullopt));
    onlineText_.set(onlineLine(labels));
    onlineGreen_.set(primary || secondary);
}

std::vector<MacTransferWindow::MenuEntry> MacTransferWindow::menuEntries() {
    std::vector<MenuEntry> entries;
    if (env_.store->consent().get() != TransferConsent::enabled) return entries;
    // Selecting and clearing need at least one item; an empty transcript offers only the
    // switch-off. The actions capture `this`, so the entries must not outlive the window.
    if (!env_.store->items().get().empty()) {
        entries.push_back({LMShown("多选消息"), [this] { selectionMode_.set(true); }});
        entries.push_back({LMShown("清空本次会话"), [this] { env_.store->clearAll(); }});
    }
    entries.push_back({LMShown("关闭跨设备传输"), [this] { env_.store->setConsent(TransferConsent::disabled); }});
    return entries;
}

void MacTransferWindow::openInbox() {
    if (env_.openInbox) env_.openInbox();
}

void MacTransferWindow::close() {
    if (onClose_) onClose_();
}

std::string MacTransferWindow::statusLine() const {
    const auto status = env_.store->status().get();
    return status.empty() ? std::string{} : LMText(status);
}

std::optional<double> MacTransferWindow::progress() const { return env_.store->progress().get(); }

// After a refusal the card is a short one with a question; any other state gets the full
// introduction, without a question.
MacTransferWindow::ConsentCard MacTransferWindow::consentCard(TransferConsent consent) {
    if (consent == TransferConsent::disabled) {
        return {LMShown("「跨设备传输」还没启用"),
                LMShown("是否现在开启？"),
                {LMShown("开启后可以收发文字、图片和文件；只在你主动发送时才传输，随时可以关闭。")},
                LMShown("不用了"),
                LMShown("现在开启")};
    }
    return {LMShown("是否启用「跨设备传输」？"),
            std::nullopt,
            {LMShown("只在你主动点「发送」时才传 —— 平时不会有任何内容离开这台设备。"),
             LMShown("只在你自己的 Mac 和 iPad 之间点对点直连：不经过服务器，也不上传到任何地方。"),
             LMShown("随时可以关闭；不启用也照样能用触控板、键盘和第二屏幕。")},
            LMShown("不启用"),
            LMShown("启用")};
}

void MacTransferWindow::declineConsent() {
    env_.store->setConsent(TransferConsent::disabled);
    close();
}

void MacTransferWindow::acceptConsent() {
    env_.store->setConsent(TransferConsent::enabled);
    env_.store->markSeen();
    inputFocused_.set(false);
    inputFocused_.set(true);
}

// dx and dy count from the start of the drag, not from the last move. From x = 100, calls with 5
// and then 12 give 105 and 112; adding them to the current place would give 117.
void MacTransferWindow::dragChanged(double dx, double dy) {
    if (!env_.panelOrigin || !env_.movePanel) return;
    if (!dragOrigin_) dragOrigin_ = env_.panelOrigin();
    // Both the view and the screen grow downwards here.
    env_.movePanel({dragOrigin_->x + dx, dragOrigin_->y + dy});
}

void MacTransferWindow::dragEnded() {
    // An origin exists only if dragChanged ran, so a press without movement does not report a
    // settled frame.
    const bool moved = dragOrigin_.has_value();
    dragOrigin_.reset();
    if (moved && env_.frameSettled) env_.frameSettled();
}

void MacTransferWindow::resizeChanged(double dx, double dy) {
    if (!env_.panelSize || !env_.resizePanel) return;
    if (!resizeOrigin_) resizeOrigin_ = env_.panelSize();
    // From 400 x 400, a drag of (-100, 20) asks for 360 x 420: the width stops at its minimum
    // while the height still follows.
    env_.resizePanel(
        {std::max(kMinWidth, resizeOrigin_->width + dx), std::max(kMinHeight, resizeOrigin_->height + dy)});
}

void MacTransferWindow::resizeEnded() {
    const bool resized = resizeOrigin_.has_value();
    resizeOrigin_.reset();
    if (resized && env_.frameSettled) env_.frameSettled();
}
