#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/pointer/MacPanelScrollEdge.h"
#include "input/pointer/policies/WindowGrabPolicies.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "seams/InputSeams.h"
#include "transfer/store/MacTransferItem.h"
#include "ui/transfer/MacTransferWindow.h"
#include "ui/transfer/TransferPanelHost.h"

class MacTransferStore;

// Posted each time the panel is shown; the transcript scrolls to its newest item.
inline constexpr const char* lmTransferWindowDidShow = "lmTransferWindowDidShow";

// The owner of the one transfer panel: builds it on first use, opens it centred on the pointer,
// hides and toggles it, floats it while the user works in it and drops it to the normal level
// when they work elsewhere, answers Escape and Ctrl+V while it is active, lets a finger on the
// streamed screen scroll its transcript with momentum, and saves and shares transcript items.
// Everything runs on the main queue except the touch interpreter's entries, which may come
// from its input thread.
class TransferWindowController final : public TransferWindowControllerSeam,
                                       public std::enable_shared_from_this<TransferWindowController> {
public:
    using ShareTarget = TransferPanelHost::ShareTarget;

    struct Environment {
        // Set while the panel is shown, for the store the app handed the same one.
        SharedWindowState<MacTransferWindowState> windowState;
        const platform::Clock* clock = nullptr;
        platform::Executor* executor = nullptr;
        platform::Settings* settings = nullptr;
        platform::NotificationCenter* notifications = nullptr;  // null: nothing posted
        std::shared_ptr<MacTransferStore> store{};
        std::shared_ptr<TransferPanelHost> host{};
        // The cache of the pictures the window's views show; empty or null: none.
        std::function<std::shared_ptr<TransferThumbnailCache>()> thumbnails{};
        // The menu-bar panel closes before the transfer window opens.
        std::function<void()> dismissMenuBarPanel{};
        // The menu-bar status window's frame while one is shown; unset or none: nothing to keep clear.
        std::function<std::optional<platform::Rect>()> menuBarStrip{};
        // The window list's answer at a global point; unset: never our window.
        std::function<OwnWindowZOrderPolicy::Result(platform::Point)> zOrderHit{};
        // The applications that take every one of these files; empty: nothing to share with.
        std::function<std::vector<ShareTarget>(const std::vector<std::string>& paths)> shareTargets{};
        // Starts the application's desktop entry with the files.
        std::function<void(const std::string& entryPath, const std::vector<std::string>& paths)> launch{};
        // What the header asks of the hub, the pairing and the second slot, and the inbox.
        std::function<bool()> primaryConnected{};
        std::function<std::optional<std::string>()> lastPeerModel{};
        std::function<bool()> secondaryReady{};
        std::function<std::optional<std::string>()> secondaryModel{};
        std::function<void()> openInbox{};
    };

    static constexpr platform::Size defaultSize{430, 560};
    static constexpr platform::Size minSize{360, 320};
    static constexpr const char* frameKey = "NSWindow Frame CorvixTransferWindow";

    static std::shared_ptr<TransferWindowController> make(Environment environment);
    ~TransferWindowController() override;

    // --- main queue ---
    void show();
    void hide();
    void toggle();
    void raiseForInteraction();
    void lowerBehind();
    bool isShown() const;
    // The root view model, once the panel is built.
    MacTransferWindow* window() { return window_.get(); }
    platform::Point panelOrigin() const;
    void movePanel(platform::Point origin);
    platform::Size panelSize() const;
    void resizePanel(platform::Size size);

    void saveItems(const std::vector<MacTransferItem>& items);
    void saveOne(const MacTransferItem& item);
    void saveMany(const std::vector<MacTransferItem>& items);
    void share(const std::vector<MacTransferItem>& items);

    // The file name a save suggests for the item, and the first free name in a folder.
    static std::string suggestedFileName(const MacTransferItem& item);
    static std::string uniqueURL(const std::string& folder, const std::string& name);
    // "yyyy-MM-dd HH.mm.ss" in the local time zone.
    static std::string fileStamp(double secondsSince1970);

    // Where the panel goes when shown with the pointer at `pointer`, and its size there:
    // centred on it, kept wholly inside the visible frame of the screen under it (else the
    // first screen) and below `menuBarStrip` (the status window, which reserves no room of its
    // own) when that lies at the top of that screen; a panel larger than the room is shrunk to
    // it, never below `minSize`. None without a screen.
    static std::optional<platform::Rect> placement(platform::Point pointer, platform::Size size,
                                                   const std::vector<TransferPanelHost::Screen>& screens,
                                                   std::optional<platform::Rect> menuBarStrip = std::nullopt);

    // --- the touch interpreter (any thread) ---
    bool isOverTransferWindow(platform::Point global) override;
    void beginTranscriptScroll() override;
    void scrollTranscript(double dy) override;
    void endTranscriptScroll() override;
    // For tests: the transcript coasts (main queue).
    bool momentumRunning() const { return scroll_ && scroll_->momentumRunning(); }

private:
    explicit TransferWindowController(Environment environment);
    bool build();
    void hideNow();
    bool handleKey(const TransferPanelHost::KeyPress& key);
    void saveFrame();
    std::optional<platform::Rect> savedFrame() const;
    void note(const std::string& text);
    void publishVisibility();

    Environment env_;
    std::unique_ptr<MacTransferWindow> window_;
    bool built_ = false;
    bool buildFailed_ = false;
    // The finger's scrolling runs on the same coalescing and momentum core as the menu-bar
    // panel's.
    std::shared_ptr<MacPanelScrollEdge> scroll_;
    // What the touch thread may read: the panel is shown, under this window number.
    std::atomic<bool> visibleCopy_{false};
    std::atomic<int64_t> windowNumberCopy_{0};
};
