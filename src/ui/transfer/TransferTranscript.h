#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "l10n/LMText.h"
#include "platform/Observable.h"
#include "platform/Subscription.h"
#include "transfer/TransferKind.h"
#include "transfer/store/MacTransferItem.h"
#include "ui/transfer/MacTransferWindow.h"
#include "ui/transfer/TransferThumbnailCache.h"

// The transfer window's transcript as plain data: the items in time groups, one flat list of
// label and message rows for the list view, what each bubble shows, its menu and its tap, the
// selection marks, and when the list scrolls to the newest item. Main queue only.
class TransferTranscript {
public:
    // Items less than this many seconds after a group's first item join the group.
    static constexpr double groupSeconds = 300;
    static constexpr double scrollAnimationSeconds = 0.18;
    static constexpr const char* emptyHint = LMShown("在下面输入文字，或把文件 / 图片拖进来");
    static constexpr const char* emptyFolderHint = LMShown("收到的东西会存到「下载 → Corvix」文件夹");
    static constexpr const char* fullTextLink = LMShown("全文");
    static constexpr const char* noPreview = LMShown("图片无法预览");
    static constexpr const char* notLocal = LMShown("本地没有这个文件");
    // A file's or picture's name for a screen reader: name, size, whether it came or went, and
    // when (the time as the labels show it).
    static constexpr const char* receivedName = LMShown("%@，%@，%@ 收到");
    static constexpr const char* sentName = LMShown("%@，%@，%@ 发出");
    static constexpr const char* receivedNoSize = LMShown("%@，%@ 收到");
    static constexpr const char* sentNoSize = LMShown("%@，%@ 发出");
    static constexpr const char* pictureName = LMShown("图片");
    static constexpr const char* listName = LMShown("消息记录");
    // A message's kind, as a screen reader hears it before its time and sender.
    static constexpr const char* textKind = LMShown("文字");
    static constexpr const char* fileKind = LMShown("文件");

    struct TimeGroup {
        std::string id;             // the first item's
        double time = 0;            // the first item's; later items never move it
        std::vector<size_t> items;  // indices into the items, in transcript order
    };

    struct Row {
        enum class Kind { label, message };
        Kind kind = Kind::message;
        size_t item = 0;  // the message's index into the items; a label's: its group's first item
        double time = 0;  // a label's group time
    };

    struct MenuEntry {
        enum class Role { plain, destructive, divider };
        std::string title;  // shown through LMText
        Role role = Role::plain;
        std::function<void()> action;
    };

    // What a file bubble shows.
    struct FileFace {
        TransferKind kind = TransferKind::other;
        bool previewable = false;
        std::string symbol;  // a system symbol name
        std::string name;    // through LMText
        std::string detail;  // the size, and the hint when previewable
    };

    // One pass over the items in their order; only the last group is ever compared.
    static std::vector<TimeGroup> groups(const std::vector<MacTransferItem>& items);
    static std::vector<Row> rows(const std::vector<MacTransferItem>& items);
    static FileFace fileFace(const MacTransferItem::File& file);
    static bool hasFullTextLink(const MacTransferItem& item);

    explicit TransferTranscript(MacTransferWindow& window);
    ~TransferTranscript();
    TransferTranscript(const TransferTranscript&) = delete;
    TransferTranscript& operator=(const TransferTranscript&) = delete;

    MacTransferWindow& window() { return window_; }
    MacTransferStore& store() { return window_.store(); }
    TransferThumbnailCache* thumbnails() { return thumbnails_.get(); }
    void setThumbnails(std::shared_ptr<TransferThumbnailCache> cache) { thumbnails_ = std::move(cache); }

    // --- the list ---
    // The store publishes here; a bench or test may hand the items over directly.
    void setItems(std::shared_ptr<const std::vector<MacTransferItem>> items);
    const std::vector<MacTransferItem>& items() const { return *items_; }
    const std::vector<Row>& rowList() const { return rows_; }
    const MacTransferItem* item(const std::string& id) const;
    std::optional<size_t> indexOf(const std::string& id) const;
    // Inside a rowsChanged() observer, for an item that has just gone: the first item after it
    // that stayed, else the last before it that stayed; a view's keys move there.
    std::optional<std::string> standInFor(const std::string& id) const;
    // The time label of a group, made now against the current date (shown as written).
    std::string timeLabel(double time) const;
    // What a screen reader hears for a message: a text is its text; a file or a picture is
    // named like "contract.pdf, 13 B, received 06:57".
    std::string accessibleName(const MacTransferItem& item) const;
    // What it is, when and from whom: "Text · 06:57 · From iPad", "File · 06:57 · Sent from
    // this Mac"; a screen reader says it after the name.
    std::string accessibleDescription(const MacTransferItem& item) const;
    // Bumped whenever the rows change: (old count, new count) lets a view insert at the end.
    struct Change {
        size_t oldRows = 0;
        size_t newRows = 0;
        bool appendOnly = false;  // the old rows are unchanged at the start
        uint64_t serial = 0;
        bool operator==(const Change&) const = default;
    };
    platform::Observable<Change>& rowsChanged() { return rowsChanged_; }
    // Bumped when what rows show changes without the rows changing: the selection, the
    // reader, the audio card.
    platform::Observable<uint64_t>& viewChanged() { return viewChanged_; }

    // --- bubbles ---
    std::vector<MenuEntry> menu(const std::string& id);
    // The shared tail of every bubble's menu.
    std::vector<MenuEntry> messageActions(const MacTransferItem& item);
    // A click on a message's bubble: toggles its tick while selecting, else the bubble's own
    // action (texts: none; images: open; files: by kind).
    void tapBubble(const std::string& id);
    // A click elsewhere on a message's row: toggles its tick while selecting.
    void tapRow(const std::string& id);
    void openFullText(const std::string& id);
    bool selectionMode() const { return window_.selectionMode().get(); }
    bool isSelected(const std::string& id) const { return window_.selectedIDs.count(id) != 0; }
    void toggleSelected(const std::string& id);
    void setPlayingAudio(std::optional<std::string> id);

    // --- scrolling to the newest item ---
    // The view scrolls its last row into view, bottom edge at the bottom, animated or not.
    std::function<void(bool animated)> scrollToLatest;
    // The transcript came on screen, or the window was shown again: on the next turn, at once.
    void cameOnScreen();

    void bumpView();
    // Expires with the transcript, for work it schedules.
    std::weak_ptr<bool> aliveToken() const { return alive_; }

private:
    void itemsPublished(const std::vector<MacTransferItem>& items);
    void requestScroll(bool animated);

    MacTransferWindow& window_;
    std::shared_ptr<TransferThumbnailCache> thumbnails_;
    std::shared_ptr<const std::vector<MacTransferItem>> items_;
    std::vector<Row> rows_;
    std::unordered_map<std::string, size_t> index_;
    const std::vector<MacTransferItem>* before_ = nullptr;  // the items just replaced, while told
    platform::Observable<Change> rowsChanged_;
    platform::Observable<uint64_t> viewChanged_{0};
    uint64_t changeSerial_ = 0;
    std::vector<platform::Subscription> watches_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
