#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "l10n/LMText.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Geometry.h"
#include "platform/Notifications.h"
#include "platform/Observable.h"
#include "platform/Subscription.h"
#include "transfer/TransferConsent.h"
#include "transfer/store/MacTransferItem.h"
#include "transfer/store/MacTransferWindowState.h"

class MacTransferStore;

class TransferThumbnailCache;

// The transfer window's root view model: the window-wide view state that its views share, the
// header (title, online line, menu, buttons), the consent card, and the drag and resize of the
// panel. The widgets draw it and call its actions; the logic lives here. Main queue only.
class MacTransferWindow {
public:
    struct Environment {
        // Set while the window is shown; the store reads it.
        SharedWindowState<MacTransferWindowState> windowState;
        platform::Executor* executor = nullptr;
        std::shared_ptr<MacTransferStore> store{};
        // The pictures the transcript and the tray show, decoded once; empty or null: none.
        std::function<std::shared_ptr<TransferThumbnailCache>()> thumbnails{};
        // The hub's primary tablet is linked.
        std::function<bool()> primaryConnected{};
        // The model of the last tablet that greeted this Mac.
        std::function<std::optional<std::string>()> lastPeerModel{};
        // The second slot's tablet is verified and trusted, and its model.
        std::function<bool()> secondaryReady{};
        std::function<std::optional<std::string>()> secondaryModel{};
        // Opens the inbox folder.
        std::function<void()> openInbox{};
        // The panel's geometry, through its controller (top-left origin).
        std::function<platform::Point()> panelOrigin{};
        std::function<void(platform::Point)> movePanel{};
        std::function<platform::Size()> panelSize{};
        std::function<void(platform::Size)> resizePanel{};
        // A drag of the header or the grip has ended: the frame is kept now, not per move.
        std::function<void()> frameSettled{};
        // For the transcript: its time labels, the window's "shown" notification, and the
        // controller's saving and sharing of items.
        const platform::Clock* clock = nullptr;
        platform::NotificationCenter* notifications = nullptr;
        std::function<void(const std::vector<MacTransferItem>&)> saveItems{};
        std::function<void(const MacTransferItem&)> saveOne{};
        std::function<void(const std::vector<MacTransferItem>&)> saveMany{};
        std::function<void(const std::vector<MacTransferItem>&)> share{};
    };

    static constexpr const char* title = LMShown("跨设备传输");
    static constexpr const char* nobodyOnline = LMShown("没有设备在线 · 消息会先存在这台 Mac 上");
    static constexpr const char* inboxHelp = LMShown("打开收件文件夹");
    static constexpr const char* closeHelp = LMShown("关闭窗口（Esc）");
    // What a screen reader calls the header's buttons (they show symbols) and the grip.
    static constexpr const char* menuName = LMShown("更多");
    static constexpr const char* inboxName = LMShown("打开收件文件夹");
    static constexpr const char* closeName = LMShown("关闭");
    static constexpr const char* gripName = LMShown("调整窗口大小");
    static constexpr const char* progressName = LMShown("正在传输 %@%");
    static constexpr double dragMinimum = 4;
    static constexpr double gripMinimum = 1;

    struct MenuEntry {
        std::string title;  // shown through LMText
        std::function<void()> action;
    };

    struct ConsentCard {
        std::string heading;                  // through LMText
        std::optional<std::string> question;  // through LMText
        std::vector<std::string> bullets;     // each through LMText
        std::string declineLabel;             // through LMText, as the app's own texts
        std::string acceptLabel;
    };

    MacTransferWindow(Environment environment, std::function<void()> onClose);
    ~MacTransferWindow();
    MacTransferWindow(const MacTransferWindow&) = delete;
    MacTransferWindow& operator=(const MacTransferWindow&) = delete;

    MacTransferStore& store() const { return *env_.store; }
    const Environment& environment() const { return env_; }
    std::shared_ptr<MacTransferStore> storePointer() const { return env_.store; }
    // The hub's primary tablet is linked: the only state in which the composer sends.
    bool primaryConnected() const { return env_.primaryConnected && env_.primaryConnected(); }
    platform::Executor* executor() const { return env_.executor; }

    // --- the shared view state ---
    std::string draft;
    bool fileDropTargeted = false;
    std::optional<std::string> playingAudioID;
    std::optional<MacTransferItem> reading;
    platform::Observable<bool>& inputFocused() { return inputFocused_; }
    platform::Observable<bool>& selectionMode() { return selectionMode_; }
    std::set<std::string> selectedIDs;
    bool copyFeedback = false;

    // Closes the full-text reader (Escape closes it before the window) and gives the composer
    // the focus: true when a reader was open.
    bool closeReader();
    // Bumped when the reader is closed.
    platform::Observable<uint64_t>& readerClosed() { return readerClosed_; }
    // Bumped on each change of the app's language, shown or hidden: every text is looked up
    // again (the online line here at once).
    platform::Observable<uint64_t>& language() { return language_; }

    // --- appearing ---
    // The window came on screen (marks the transcript seen, focuses the composer, starts the
    // online line's tick) or left it.
    void didAppear();
    void didDisappear();
    // The transcript's length changed while shown.
    void itemsChanged();

    // --- header ---
    // The online line and its dot, rebuilt each second while the window is on screen.
    platform::Observable<std::string>& onlineText() { return onlineText_; }
    platform::Observable<bool>& onlineGreen() { return onlineGreen_; }
    void refreshOnline();
    static std::string deviceLabel(const std::optional<std::string>& model);
    static std::string onlineLine(const std::vector<std::string>& labels);
    // The menu's entries now; empty while transfer is not enabled (no menu then).
    std::vector<MenuEntry> menuEntries();
    void openInbox();
    void close();

    // --- the status line and progress, shown only while enabled ---
    // The store's note through LMText; empty: no line.
    std::string statusLine() const;
    std::optional<double> progress() const;

    // --- consent card ---
    static ConsentCard consentCard(TransferConsent consent);
    // "不启用" / "不用了": turns transfer off (even when it is) and closes the window.
    void declineConsent();
    // "启用" / "现在开启": turns it on, clears the unread count, focuses the composer.
    void acceptConsent();

    // --- moving and resizing by the header and the grip; translations in view points ---
    void dragChanged(double dx, double dy);
    void dragEnded();
    void resizeChanged(double dx, double dy);
    void resizeEnded();

private:
    Environment env_;
    std::function<void()> onClose_;
    platform::Observable<bool> inputFocused_{false};
    platform::Observable<bool> selectionMode_{false};
    platform::Observable<std::string> onlineText_{LMText(nobodyOnline)};
    platform::Observable<bool> onlineGreen_{false};
    platform::Observable<uint64_t> readerClosed_{0};
    platform::Observable<uint64_t> language_{0};
    platform::Subscription languageWatch_;
    std::optional<platform::Point> dragOrigin_;
    std::optional<platform::Size> resizeOrigin_;
    std::optional<platform::CancelToken> onlineTimer_;
    // While shown: items arriving are seen at once.
    platform::Subscription itemsWatch_;
    size_t shownItemCount_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
