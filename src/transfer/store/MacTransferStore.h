#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Observable.h"
#include "platform/Pasteboard.h"
#include "platform/RandomSource.h"
#include "platform/Settings.h"
#include "platform/Workspace.h"
#include "seams/HubTransferSeams.h"
#include "seams/TransferLinks.h"
#include "transfer/TransferConsent.h"
#include "transfer/store/MacTransferItem.h"
#include "transfer/store/MacTransferWindowState.h"
#include "transfer/store/TransferReceiver.h"
#include "transfer/wire/TransferHistory.h"
#include "transfer/wire/TransferPacket.h"

// The Mac's side of cross-device transfer: the transcript of texts, images and files exchanged
// with the tablets, the staging tray, a short-lived status note, the progress of the file in
// flight and the user's consent. Published state changes on the main queue only; receiving
// runs on "com.lumaro.transfer.io", reading and sending files on "com.lumaro.transfer.send".
class MacTransferStore final : public MacTransferStoreSeam, public std::enable_shared_from_this<MacTransferStore> {
public:
    struct Environment {
        platform::Clock& clock;
        platform::Executor& executor;
        platform::Settings& settings;
        platform::RandomSource& random;
        // Whether the transfer window is shown, as the window sets it; the app hands the same
        // one to the window.
        SharedWindowState<const MacTransferWindowState> windowState;
        std::shared_ptr<platform::GeneralPasteboard> pasteboard = std::make_shared<platform::EmptyPasteboard>();
        std::shared_ptr<platform::ImageConverter> images = std::make_shared<platform::NoImageConverter>();
        // Revealing and opening an item's file.
        std::shared_ptr<platform::WorkspaceFiles> files = std::make_shared<platform::NoWorkspaceFiles>();
        // Puts the transfer window behind the others, before a file opens; empty: nothing.
        std::function<void()> lowerBehind{};
        std::string inboxDirectory{};      // empty: `inboxDirectory()`
        std::string historyDirectory{};    // empty: `historyDirectory()`
        std::string temporaryDirectory{};  // empty: the platform's
        // The name the Mac sends under; empty: `deviceName()` without an identity's name.
        std::function<std::string()> deviceName{};
        // Writes received chunks to their part files; empty: straight to the file.
        TransferReceiver::ChunkWriter writeChunk{};
    };

    static constexpr size_t maxStagedCount = 20;
    static constexpr size_t maxItems = 100;
    static constexpr double noteSeconds = 4.0;
    static constexpr double unreadWindowSeconds = 3.0;
    // How much received data may wait for the disk before the link's reader waits too.
    static constexpr size_t maxQueuedReceiveBytes = 8u << 20;
    // The history is written this long after the last change of the transcript.
    static constexpr double historySaveDelay = 1.0;
    // The most of a text the history file holds; a longer one is kept whole beside it.
    static constexpr size_t maxManifestTextBytes = 64u << 10;
    // The most items brought back from the history file.
    static constexpr int64_t restoredItems = 100;
    // A received item is never placed later than this many seconds after the Mac's clock.
    static constexpr double maxSecondsAhead = 60.0;
    // A tablet's `state` this much newer than ours is answered with a `want`.
    static constexpr double syncNewerMargin = 0.5;

    // The app makes one and hands it to the hub, the window and the panel; `start()` is the
    // app's to call.
    static std::shared_ptr<MacTransferStore> make(Environment environment);
    ~MacTransferStore() override;

    // "Corvix" in the user's downloads folder; creates nothing.
    static std::string inboxDirectory();
    // "Corvix/TransferHistory" in "~/Library/Application Support", and its manifest.
    static std::string historyDirectory();
    static std::string historyManifestPath();
    // `identityName` (the Mac's identity's display name) when not empty, else the host's name,
    // else "Mac".
    static std::string deviceName(const std::string& identityName = {});

    // The hub (held weakly by the links) and the second slot; set once at start-up.
    void setLinks(std::shared_ptr<TransferLinks> links);
    // The app's real pasteboard in place of the stand-in; on the main queue, or before it runs.
    void setPasteboard(std::shared_ptr<platform::GeneralPasteboard> pasteboard);
    // The transfer window's lowering, once the window exists; same rule.
    void setLowerBehind(std::function<void()> lowerBehind);
    // Removes part files an earlier run left in the inbox, and the copies of pasted pictures
    // and long texts that no item of the restored history names (none while a history set
    // aside lies beside it).
    void start();
    // Writes the history at once and returns when written; for the app's termination. Never
    // from the I/O queue.
    void flushHistory();
    // Writes `items` as the history file in `directory`; an empty list removes the file.
    static void writeHistory(const std::vector<MacTransferItem>& items, const std::string& directory);
    // A text item's whole text, read from its file when the transcript holds only its start
    // (its start when that file cannot be read, with one line); nothing for other items.
    static std::optional<std::string> wholeText(const MacTransferItem& item);

    // --- published state (main queue) ---
    platform::Observable<std::vector<MacTransferItem>>& items() { return items_; }
    platform::Observable<int64_t>& unread() { return unread_; }
    platform::Observable<std::string>& status() { return status_; }
    platform::Observable<std::optional<double>>& progress() { return progress_; }
    platform::Observable<TransferConsent>& consent() { return consent_; }
    platform::Observable<std::vector<MacStagedAttachment>>& staged() { return staged_; }

    // --- the window's calls (main queue unless noted) ---
    // Shows the text for 4 s; a newer note takes over. Any thread.
    void note(std::string text);
    void setConsent(TransferConsent consent);
    bool stageFile(const std::string& path);
    void unstage(const std::string& id);
    void clearStaged();
    bool stagePasteboardImage();
    bool pasteFromPasteboard();
    void markSeen();
    // An item's actions: show its file, open it (a PDF in the system's preview application when
    // there is one), copy it. Each reports through a note.
    static constexpr const char* previewBundleID = "com.apple.Preview";
    void revealInFinder(const MacTransferItem& item);
    void openWithDefaultApp(const MacTransferItem& item);
    void copyToPasteboard(const MacTransferItem& item);
    // The desktop's tool could not open or reveal a file: one log line naming the tool, and a
    // note. Any thread.
    void workspaceFailed(bool revealing, const std::string& tool, const std::string& path, const std::string& why);
    // Removes the items with these ids from the transcript; their files stay, except the
    // store's own copies of pasted pictures.
    void remove(const std::set<std::string>& ids);
    // Empties the transcript; the inbox stays, the copies of pasted pictures go.
    void clearAll();

    // --- what the window's composer borrows ---
    // The pasteboard's plain text; a fresh UUID text; the folder of temporary files.
    std::optional<std::string> pasteboardText() { return environment_.pasteboard->text(); }
    std::optional<std::string> makeUUID() { return newID(); }
    const std::string& temporaryDirectory() const { return environment_.temporaryDirectory; }

    // --- sending ---
    void sendStaged(std::string_view text);
    void sendText(std::string_view text);
    void sendFile(const std::string& path);
    // A tablet would get a message sent now. Any thread.
    bool hasAnyPeer() const;

    // --- the hub's calls (a link's queue) ---
    // False while the user has switched transfers off: nothing is taken, nor passed on. Any thread.
    bool takesTransfers() const override;
    void receive(const TransferPacket& packet, const platform::Bytes& body, Side from) override;
    void handleSync(const TransferSyncPacket& packet, Side from) override;
    // Bytes of received messages waiting for the disk. Any thread.
    size_t queuedReceiveBytes() const { return queuedReceiveBytes_.load(); }

    // The items newer than `after` as they travel in a batch: the oldest first, at most
    // `TransferSyncLimits::maxEntries`, files and images by their placeholder text.
    static std::vector<TransferSyncEntry> syncEntries(const std::vector<MacTransferItem>& items, double after);
    // A batch's newest `TransferSyncLimits::maxEntries` entries, in the order they came.
    static std::vector<TransferSyncEntry> newestOfBatch(std::vector<TransferSyncEntry> entries);

    // Puts one item into the transcript (main queue); a known id never adds one. Also for the
    // merge of a history sync.
    void append(MacTransferItem item);
    // Puts every item in, in order, as `append` would one by one, then publishes the list once
    // and schedules one save; gives how many were added.
    size_t appendAll(std::vector<MacTransferItem> items);

private:
    explicit MacTransferStore(Environment environment);

    // One file on its way out, read chunk by chunk on the send queue.
    struct OutgoingFile {
        int fd = -1;
        std::string id;
        std::string name;
        std::string mime;
        std::string senderName;
        int64_t size = 0;
        int64_t offset = 0;
        std::string removeAfter;  // a file of ours, removed once sent
    };

    std::weak_ptr<MacTransferStore> weakSelf() { return weak_from_this(); }
    std::string manifestPath() const;
    // History: restoring during construction, the debounced save and the sync (main queue).
    void restoreHistory();
    void scheduleHistorySave();
    double newestEntryAt() const;
    void merge(const std::vector<TransferSyncEntry>& entries);
    void answerSync(const TransferSyncPacket& packet, Side from);
    bool openInSystemPreview(const std::string& path);
    // PNG bytes of an image: kept when they are PNG, else converted; nothing when unreadable.
    std::optional<platform::Bytes> pngOf(const platform::Bytes& image);
    void reply(const TransferSyncPacket& packet, Side from);
    platform::Queue& main() { return environment_.executor.mainQueue(); }
    bool consentEnabled() const;
    std::shared_ptr<TransferLinks> links() const;
    TransferSourceDevice sourceDevice(const TransferPacket& packet, Side side) const;
    TransferPacket makePacket(TransferOp op, const std::string& id, const std::string& senderName) const;
    void sendPacket(const TransferPacket& packet, platform::Bytes body);
    void setProgressSoon(std::optional<double> value);
    void noteDroppedWhileDisabled(const TransferPacket& packet);
    std::optional<std::string> newID();

    // Sends a file; `removeAfter`: one of ours, removed once sent or when it cannot be.
    void sendFile(const std::string& path, bool removeAfter);
    // Removes a pasted picture's file when it is ours (main queue).
    void releaseTemporary(const std::string& path);
    // A sent pasted picture's temporary file goes once sent, yet its item shows the picture for
    // as long as it stays in the history: the item names a copy in a folder beside the history
    // that only the user may open, made from the open file (send queue). Nothing when it
    // cannot be made (one log line).
    std::string keptPicturesDirectory() const;
    std::optional<std::string> keepPastedPicture(int fd, const std::string& name, const std::string& id);
    // A long text is kept whole in a file of its own in this folder beside the history; the
    // manifest holds its start.
    static constexpr const char* keptTextsFolder = "LongTexts";
    std::string keptTextsDirectory() const;
    // The store's own file an item names: a pasted picture's copy or a long text's whole text.
    std::optional<std::string> keptCopyOf(const MacTransferItem& item) const;
    // Removes the store's own files of these items, which have left the transcript (main queue).
    void releaseKeptCopies(const std::vector<MacTransferItem>& gone);
    // Removes the files of ours no item of the transcript names (at start, before anything is
    // sent); none while a history set aside (at this start or an earlier one) lies beside the
    // manifest, which may name them.
    void removeStrayKeptCopies();

    // Send queue. False when nothing was sent.
    bool readAndAnnounce(const std::string& path, bool removeAfter);
    void pumpChunks();
    // I/O queue.
    void armSweep();

    Environment environment_;
    std::shared_ptr<platform::Queue> ioQueue_;
    std::shared_ptr<platform::Queue> sendQueue_;

    platform::Observable<std::vector<MacTransferItem>> items_;
    platform::Observable<int64_t> unread_{0};
    platform::Observable<std::string> status_;
    platform::Observable<std::optional<double>> progress_;
    platform::Observable<TransferConsent> consent_;
    platform::Observable<std::vector<MacStagedAttachment>> staged_;

    mutable std::mutex linksLock_;
    std::shared_ptr<TransferLinks> links_;

    uint64_t statusToken_ = 0;  // main queue
    // Pasted pictures' files written by the store and still staged (main queue).
    std::set<std::string> ownedTemporaries_;

    // I/O queue only.
    std::unique_ptr<TransferReceiver> receiver_;
    platform::CancelToken sweepTimer_;
    std::optional<double> sweepDue_;
    // Bytes of received messages handed to the I/O queue and not yet written.
    std::atomic<size_t> queuedReceiveBytes_{0};

    // I/O queue only: the transcript the next save writes and the generation of saves.
    std::vector<MacTransferItem> historySnapshot_;
    // Any thread; a save writes only while its token is current, under the write lock.
    std::atomic<uint64_t> historySaveToken_{0};
    std::mutex historyWriteLock_;
    // The history file could not be read at start: it was set aside, or it could not even be
    // moved and then nothing is written over it (frozen) this run.
    bool historySetAside_ = false;
    std::atomic<bool> historyFrozen_{false};
    // Writes the transcript now (the caller's thread), superseding any pending save.
    void writeHistoryNow();

    // Send queue only.
    std::deque<OutgoingFile> outgoing_;
    bool pumping_ = false;

    // Items the receiver has finished, on their way to the main queue's list; a flush at quit
    // takes them at once, so a text that arrived just before the quit is in the history.
    std::mutex arrivingLock_;
    std::vector<MacTransferItem> arriving_;
    void appendArrived();
    // Any thread: a finished item on its way to the list.
    void arrive(MacTransferItem item);

    // Ids already logged as dropped while transfers are off.
    std::mutex droppedLock_;
    std::set<std::string> droppedIDs_;
};
