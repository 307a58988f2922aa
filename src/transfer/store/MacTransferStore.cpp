/*
 * Keeps the Mac's transfer transcript and the tray of waiting files, and carries transfers in both
 * directions. Files go from the tray to a serial send queue, which announces each one and then
 * reads and sends it in paced chunks. Incoming file messages go from a link's reader to a serial
 * I/O queue and the receiver, whose finished items return through `arrive`. Transcript, status and
 * progress are published on the main queue, and work posted to a queue holds the store only
 * weakly, so it does nothing for a store that has gone.
 */
#include "transfer/store/MacTransferStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/HostInfo.h"
#include "platform/LocalTime.h"
#include "platform/UnicodeText.h"
#include "transfer/wire/TransferLimits.h"
#include "trust/PairingValues.h"

namespace {

const char* const kConsentNote = LMShown("跨设备传输未启用，点「打开」就能开启");
const char* const kNoDeviceNote = LMShown("没有任何设备连上，无法发送（等 iPad / iPhone 连上来再发）");

using lumaro_log::log;

// Drops trailing slashes first, so "/a/b/" gives "b"; "/" alone gives an empty name.
std::string lastComponent(const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const auto slash = p.rfind('/');
    return std::string(slash == p.npos ? p : p.substr(slash + 1));
}

std::string localStamp(double wallTime) { return platform::localTimeText(wallTime, "%Y%m%d-%H%M%S"); }

// The MIME type named by a file's first 12 bytes; an unreadable file is a stream of octets.
std::string sniffHead(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "application/octet-stream";
    std::vector<uint8_t> head(12);
    const ssize_t n = ::read(fd, head.data(), head.size());
    ::close(fd);
    // A file shorter than 12 bytes leaves a shorter head and a failed read an empty one, so no
    // unread zero bytes are judged.
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return TransferLimits::sniffMime(head);
}

// A regular file's size; nothing when it cannot be read.
std::optional<int64_t> regularFileSize(const std::string& path) {
    struct stat st {};
    // `stat` follows symbolic links, so a link to a regular file passes while a folder does not.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

bool startsWithPNG(const platform::Bytes& bytes) {
    return bytes.size() > 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G';
}

}  // namespace

// --------------------------------------------------------------------------------------------
// Construction

MacTransferStore::MacTransferStore(Environment environment)
    : environment_(std::move(environment)),
      ioQueue_(environment_.executor.makeSerialQueue("com.lumaro.transfer.io", platform::Priority::utility)),
      sendQueue_(environment_.executor.makeSerialQueue("com.lumaro.transfer.send", platform::Priority::utility)),
      consent_(TransferConsents::current(environment_.settings)) {
    // The defaults must be settled here, because `make` builds the receiver's inbox from these
    // paths right after construction.
    if (environment_.inboxDirectory.empty()) environment_.inboxDirectory = inboxDirectory();
    if (environment_.historyDirectory.empty()) environment_.historyDirectory = historyDirectory();
    if (environment_.temporaryDirectory.empty()) {
        environment_.temporaryDirectory = platform::files::temporaryDirectory();
    }
    if (!environment_.deviceName) environment_.deviceName = [] { return deviceName(); };
}

std::shared_ptr<MacTransferStore> MacTransferStore::make(Environment environment) {
    auto store = std::shared_ptr<MacTransferStore>(new MacTransferStore(std::move(environment)));
    // The store owns the receiver and the receiver owns these callbacks; a strong reference in
    // them would be a cycle that keeps the store alive for good. That is also why the receiver is
    // made here and not in the constructor, where no shared owner exists yet.
    std::weak_ptr<MacTransferStore> weak = store;
    TransferReceiver::Events events;
    events.append = [weak](MacTransferItem item) {
        if (auto self = weak.lock()) self->arrive(std::move(item));
    };
    events.note = [weak](std::string text) {
        if (auto self = weak.lock()) self->note(std::move(text));
    };
    events.progress = [weak](std::optional<double> value) {
        if (auto self = weak.lock()) self->setProgressSoon(value);
    };
    store->receiver_ = std::make_unique<TransferReceiver>(
        TransferInbox(store->environment_.inboxDirectory, store->environment_.random), store->environment_.clock,
        store->environment_.random, std::move(events), store->environment_.writeChunk);
    store->restoreHistory();
    return store;
}

MacTransferStore::~MacTransferStore() {
    sweepTimer_.cancel();
    // Files whose sending never finished still have an open descriptor and, for pasted pictures, a
    // temporary file. `sendStaged` takes a path out of `ownedTemporaries_` when it passes the file
    // on, so no picture is handled by both loops.
    for (auto& file : outgoing_) {
        if (file.fd >= 0) ::close(file.fd);
        if (!file.removeAfter.empty()) platform::files::removeFile(file.removeAfter);
    }
    // The tray is not kept: its pasted pictures go with it.
    for (const auto& path : ownedTemporaries_) platform::files::removeFile(path);
}

std::string MacTransferStore::inboxDirectory() {
    return platform::files::joinPath(platform::files::downloadsDirectory(), "Corvix");
}

std::string MacTransferStore::historyDirectory() {
    return platform::files::inHome("Library/Application Support/Corvix/TransferHistory");
}

std::string MacTransferStore::historyManifestPath() {
    return platform::files::joinPath(historyDirectory(), "manifest.json");
}

std::string MacTransferStore::deviceName(const std::string& identityName) {
    if (!identityName.empty()) return identityName;
    if (auto host = platform::host::localizedName(); host && !host->empty()) return *host;
    return "Mac";
}

void MacTransferStore::setPasteboard(std::shared_ptr<platform::GeneralPasteboard> pasteboard) {
    // A null argument leaves the present pasteboard in place, since the paste methods dereference
    // it unchecked.
    if (pasteboard) environment_.pasteboard = std::move(pasteboard);
}

void MacTransferStore::setLowerBehind(std::function<void()> lowerBehind) {
    environment_.lowerBehind = std::move(lowerBehind);
}

void MacTransferStore::setLinks(std::shared_ptr<TransferLinks> links) {
    std::lock_guard lock(linksLock_);
    links_ = std::move(links);
}

std::shared_ptr<TransferLinks> MacTransferStore::links() const {
    // Returns a shared reference taken under the lock, so a caller on any queue can go on using
    // the links after `setLinks` has replaced them.
    std::lock_guard lock(linksLock_);
    return links_;
}

void MacTransferStore::start() {
    removeStrayKeptCopies();
    // The I/O queue is serial, so leftovers are gone before a message queued later can open a new
    // partial file that this sweep might take for an old one.
    ioQueue_->async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        if (const size_t removed = self->receiver_->inbox().removeLeftovers()) {
            log("[传输] 清掉上次没收完的 " + std::to_string(removed) + " 个临时文件");
        }
    });
}

// --------------------------------------------------------------------------------------------
// Status, consent and the transcript

void MacTransferStore::note(std::string text) {
    // May be called from any queue: off the main queue it posts itself there, so the status and
    // its token are touched on the main queue alone.
    if (!main().isCurrent()) {
        main().async([weak = weakSelf(), text = std::move(text)]() mutable {
            if (auto self = weak.lock()) self->note(std::move(text));
        });
        return;
    }
    status_.set(text);
    // Each note takes a new number, and its timer clears the status only while that number is
    // still current. If note 2 replaces note 1, the first timer finds 2 instead of 1 and leaves
    // the newer text standing.
    const uint64_t token = ++statusToken_;
    main().asyncAfter(noteSeconds, [weak = weakSelf(), token] {
        if (auto self = weak.lock(); self && self->statusToken_ == token) self->status_.set("");
    });
}

void MacTransferStore::setProgressSoon(std::optional<double> value) {
    main().async([weak = weakSelf(), value] {
        if (auto self = weak.lock()) self->progress_.set(value);
    });
}

bool MacTransferStore::consentEnabled() const {
    // Reads the settings rather than the published `consent_`, so a change made elsewhere in the
    // settings counts at once.
    const auto current = TransferConsents::current(environment_.settings);
    return current == TransferConsent::enabled;
}

void MacTransferStore::setConsent(TransferConsent consent) {
    // Stored before it is published, so whoever reacts to the published value already finds the
    // new consent in the settings.
    TransferConsents::set(environment_.settings, consent);
    consent_.set(consent);
    if (consent == TransferConsent::enabled) note(LMShown("已启用跨设备传输"));
    if (consent == TransferConsent::disabled) note(LMShown("已关闭跨设备传输，其它功能不受影响"));
}

// Can be called from any thread. Items gather in a list and each call posts one pick-up: if three
// arrive before the main queue runs, the first pick-up takes all three and the other two find the
// list empty.
void MacTransferStore::arrive(MacTransferItem item) {
    {
        std::lock_guard lock(arrivingLock_);
        arriving_.push_back(std::move(item));
    }
    main().async([weak = weakSelf()] {
        if (auto self = weak.lock()) self->appendArrived();
    });
}

void MacTransferStore::appendArrived() {
    std::vector<MacTransferItem> items;
    {
        std::lock_guard lock(arrivingLock_);
        // The swap empties the shared list in one step, so arriving items never wait for the merge
        // and publication.
        items.swap(arriving_);
    }
    appendAll(std::move(items));
}

void MacTransferStore::append(MacTransferItem item) {
    std::vector<MacTransferItem> one;
    one.push_back(std::move(item));
    appendAll(std::move(one));
}

// Adds a batch to the transcript and returns how many items were new. It runs on the main queue
// and expects the present list to be in time order, the oldest first.
size_t MacTransferStore::appendAll(std::vector<MacTransferItem> items) {
    if (items.empty()) return 0;
    // A burst is placed into one copy and published once: every publication re-lays the open
    // window's transcript and every save copies the list. The new items are sorted apart and
    // merged in one pass, as placing them one by one would: an equal time goes after the items
    // already there, new items of one time keep their arrival order, the oldest beyond the cap
    // go.
    auto list = items_.get();
    // The keys are views into the ids held by `list`, so the list must not be reordered or resized
    // while this map is in use; the merge below comes after the last lookup.
    std::unordered_map<std::string_view, size_t> known;
    known.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) known.emplace(list[i].id, i);
    std::vector<MacTransferItem> fresh;
    // These keys are copies, because `fresh` moves its items to new memory as it grows and a view
    // into a short id would then dangle.
    std::unordered_map<std::string, size_t> freshIndex;
    const double now = environment_.clock.wallTime();
    const bool windowOpen = environment_.windowState->isOpen();
    int64_t unread = 0;
    bool changed = false;
    for (auto& item : items) {
        MacTransferItem* same = nullptr;
        if (const auto it = known.find(item.id); it != known.end()) same = &list[it->second];
        // Catches an id that comes twice within one batch and is not in the list yet.
        if (const auto it = freshIndex.find(item.id); !same && it != freshIndex.end()) same = &fresh[it->second];
        if (same) {
            // A known id never adds an item; a device source replaces `mac`.
            if (same->source == TransferSourceDevice::mac && item.source != TransferSourceDevice::mac) {
                same->source = item.source;
                changed = true;
            }
            continue;
        }
        // The sender's clock says when: a time far ahead of ours would keep an item the newest
        // for good and push every later one out of the transcript. An earlier time stays.
        if (!(item.at <= now + maxSecondsAhead)) item.at = now + maxSecondsAhead;
        // Counts items from others that are recent while the window is closed. If the window were
        // 60 seconds and now 1000, an arrival at 950 gives -50 and counts, one at 930 gives -70
        // and does not. The file's end time is preferred, since a slow transfer began long before.
        if (!item.fromMe && item.arrivedAt.value_or(item.at) - now > -unreadWindowSeconds && !windowOpen) ++unread;
        freshIndex.emplace(item.id, fresh.size());
        fresh.push_back(std::move(item));
    }
    const size_t added = fresh.size();
    // Nothing is published when the batch held only known items with nothing to add.
    if (added == 0 && !changed) return 0;
    std::vector<MacTransferItem> dropped;  // the oldest, past the cap
    if (added > 0) {
        const auto byTime = [](const MacTransferItem& a, const MacTransferItem& b) { return a.at < b.at; };
        std::stable_sort(fresh.begin(), fresh.end(), byTime);
        std::vector<MacTransferItem> merged;
        merged.reserve(list.size() + fresh.size());
        // For equal times `std::merge` takes from the first range, so the present list has to be
        // the first one. Items are moved, and `list` is replaced below before it is used again.
        std::merge(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()),
                   std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()),
                   std::back_inserter(merged), byTime);
        // The oldest stand at the front, so the surplus is cut there: if the cap were 500, a
        // merged list of 503 would lose its first 3.
        if (merged.size() > maxItems) {
            const auto cut = merged.begin() + static_cast<std::ptrdiff_t>(merged.size() - maxItems);
            dropped.assign(std::make_move_iterator(merged.begin()), std::make_move_iterator(cut));
            merged.erase(merged.begin(), cut);
        }
        list = std::move(merged);
    }
    items_.set(std::move(list));
    // Done after publishing, when the current list no longer names the files of the dropped items.
    releaseKeptCopies(dropped);
    if (unread > 0) unread_.set(unread_.get() + unread);
    if (added > 0) scheduleHistorySave();
    return added;
}

void MacTransferStore::markSeen() { unread_.set(0); }

// --------------------------------------------------------------------------------------------
// Staging

bool MacTransferStore::stageFile(const std::string& path) {
    if (!consentEnabled()) {
        note(kConsentNote);
        return false;
    }
    const std::string name = lastComponent(path);
    const auto size = regularFileSize(path);
    if (!size || *size < 1) {
        note(LMFormat("「%@」是空文件或读不到，没有加入", {name}));
        return false;
    }
    if (*size > TransferLimits::maxFileBytes) {
        note(LMFormat("「%@」%@ 超过上限 %@，没有加入",
                      {name, TransferLimits::sizeText(*size), TransferLimits::sizeText(TransferLimits::maxFileBytes)}));
        return false;
    }
    // The tray is edited as a copy and published once, after the last check that can refuse the
    // file.
    auto tray = staged_.get();
    if (tray.size() >= maxStagedCount) {
        note(LMFormat("一次最多排 %@ 个，先发掉一批", {maxStagedCount}));
        return false;
    }
    const auto id = newID();
    if (!id) return false;
    // Staging a path again replaces its entry: the file moves to the end with a new id and its
    // present size and type.
    std::erase_if(tray, [&](const MacStagedAttachment& a) { return a.url == path; });
    tray.push_back(MacStagedAttachment{*id, path, name, sniffHead(path), *size});
    staged_.set(std::move(tray));
    return true;
}

void MacTransferStore::unstage(const std::string& id) {
    auto tray = staged_.get();
    for (const auto& a : tray) {
        // The temporary file has to go before the entry does, because the entry holds the only
        // path this method can look up by id.
        if (a.id == id) releaseTemporary(a.url);
    }
    std::erase_if(tray, [&](const MacStagedAttachment& a) { return a.id == id; });
    staged_.set(std::move(tray));
}

void MacTransferStore::clearStaged() {
    for (const auto& a : staged_.get()) releaseTemporary(a.url);
    staged_.set({});
}

void MacTransferStore::releaseTemporary(const std::string& path) {
    // Only paths written by the store itself are in this set, so a file the user chose is left on
    // disk. Erasing first also makes a second call for the same path do nothing.
    if (ownedTemporaries_.erase(path) == 0) return;
    // Cleared so that an old error is not taken for this call's; a file that is already gone is no
    // failure.
    errno = 0;
    if (!platform::files::removeFile(path) && errno != ENOENT) {
        log("[传输] ⚠️ 删不掉剪贴板图片的临时文件：" + std::string(std::strerror(errno)));
    }
}

bool MacTransferStore::stagePasteboardImage() {
    auto& board = *environment_.pasteboard;
    // PNG is preferred because it can be written as it is; TIFF is read only when there is no PNG
    // data.
    auto data = board.data(platform::PasteboardReader::pngType);
    if (!data || data->empty()) data = board.data(platform::PasteboardReader::tiffType);
    if (!data || data->empty()) return false;
    platform::Bytes png = *data;
    if (!startsWithPNG(png)) {
        // When the conversion yields nothing the original bytes are kept, and the type is later
        // sniffed from the content, not taken from the file's name.
        if (auto converted = environment_.images->pngData(*data); converted && !converted->empty()) {
            png = std::move(*converted);
        }
    }
    // The user's picture in a shared temporary folder: readable by the user alone, under a name
    // nobody can guess ahead (a planted file at a known name would stop the paste).
    const auto uuid = newID();
    if (!uuid) return false;
    const std::string path = platform::files::joinPath(
        environment_.temporaryDirectory,
        "待发图片-" + localStamp(environment_.clock.wallTime()) + "-" + uuid->substr(0, 8) + ".png");
    errno = 0;
    if (!platform::files::atomicWrite(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                                      0600)) {
        // If the write left no error number, EIO stands in, so the note does not report a failure
        // as a success.
        note(LMFormat("剪贴板图片写临时文件失败：%@", {std::strerror(errno ? errno : EIO)}));
        return false;
    }
    // Registered before staging, so that the release after a refusal finds the path and removes
    // the file.
    ownedTemporaries_.insert(path);
    if (stageFile(path)) return true;
    releaseTemporary(path);
    return false;
}

bool MacTransferStore::pasteFromPasteboard() {
    // The result says whether the paste was dealt with: true once files or an image were found,
    // even if none could be staged, and false without consent or with neither on the pasteboard.
    if (!consentEnabled()) {
        note(kConsentNote);
        return false;
    }
    auto& board = *environment_.pasteboard;
    if (const auto files = board.filePaths(); !files.empty()) {
        size_t staged = 0;
        // Each refused file sets its own note. If two of three are accepted, the summary below
        // replaces it; if none is, the last refusal stays visible.
        for (const auto& path : files) staged += stageFile(path) ? 1 : 0;
        if (staged > 0) {
            note(LMCount(static_cast<int64_t>(staged), LMShown("已加入 1 个待发送文件，点发送才算真的发"),
                         LMShown("已加入 %@ 个待发送文件，点发送才算真的发")));
        }
        return true;
    }
    const auto types = board.types();
    const bool hasImage = std::any_of(types.begin(), types.end(), [](const std::string& t) {
        return t == platform::PasteboardReader::pngType || t == platform::PasteboardReader::tiffType;
    });
    if (!hasImage) return false;
    note(stagePasteboardImage() ? LMShown("图片已加入待发送，点发送才算真的发") : LMShown("剪贴板里没有可用图片"));
    return true;
}

// --------------------------------------------------------------------------------------------
// Sending

bool MacTransferStore::hasAnyPeer() const {
    // One reference serves both questions, so a change of links in between cannot mix two sets of
    // answers.
    const auto l = links();
    return l && (l->primaryMayReceive() || l->secondaryReady());
}

// Gives nothing when secure random bytes are unavailable, and callers then give up before they
// change the tray or send a packet.
std::optional<std::string> MacTransferStore::newID() {
    auto id = platform::crypto::makeUUIDString(environment_.random);
    if (!id) log("[传输] ⚠️ 取不到安全随机数，这次不发");
    return id;
}

TransferPacket MacTransferStore::makePacket(TransferOp op, const std::string& id, const std::string& senderName) const {
    TransferPacket packet;
    packet.op = op;
    packet.id = id;
    packet.senderName = senderName;
    packet.source = std::string(wireValue(TransferSourceDevice::mac));
    packet.sentAt = environment_.clock.wallTime();
    return packet;
}

// Sends to each link that is up at this moment, without keeping anything for one that is down. A
// file's later chunks therefore reach whichever links are up when each chunk goes out.
void MacTransferStore::sendPacket(const TransferPacket& packet, platform::Bytes body) {
    const auto l = links();
    if (!l) return;
    const auto message = LumaroMessage::transfer(packet, std::move(body));
    if (l->hubAlive()) l->sendToPeer(message);
    if (l->secondaryReady()) l->sendToSecondary(message);
}

void MacTransferStore::sendStaged(std::string_view text) {
    const auto trimmed = platform::trimmingWhiteSpace(text);
    auto tray = staged_.get();
    if (trimmed.empty() && tray.empty()) return;
    // The tray is emptied before anything is sent, so a second press of send finds nothing to send
    // twice; the loop works on the copy taken above.
    staged_.set({});
    if (!trimmed.empty()) sendText(trimmed);
    for (const auto& attachment : tray) {
        // A pasted picture's file is ours: it goes once it has been sent, or could not be.
        const bool owned = ownedTemporaries_.erase(attachment.url) > 0;
        sendFile(attachment.url, owned);
    }
}

void MacTransferStore::sendText(std::string_view text) {
    const auto trimmed = platform::trimmingWhiteSpace(text);
    if (trimmed.empty()) return;
    // The limit counts characters, not bytes, so a cut never splits one. The prefix being shorter
    // in bytes is enough to tell that something was cut.
    const auto kept = platform::prefixOfCharacters(trimmed, static_cast<size_t>(TransferLimits::maxTextCharacters));
    const bool cut = kept.size() < trimmed.size();
    if (!hasAnyPeer()) {
        note(kNoDeviceNote);
        return;
    }
    if (!consentEnabled()) {
        note(kConsentNote);
        return;
    }
    const auto id = newID();
    if (!id) return;
    auto packet = makePacket(TransferOp::text, *id, environment_.deviceName());
    packet.text = std::string(kept);
    sendPacket(packet, {});
    // The transcript entry has the packet's own id, so the same transfer coming back would be
    // recognised as known and not be added again.
    append(MacTransferItem{*id, MacTransferItem::Text{packet.text}, true, environment_.clock.wallTime(),
                           TransferSourceDevice::mac});
    if (cut) note(LMFormat("文字超过 %@ 字，已截断", {TransferLimits::maxTextCharacters}));
}

void MacTransferStore::sendFile(const std::string& path) { sendFile(path, false); }

// With `removeAfter` the caller hands the file over: from here on each way out must delete it, or
// pass that duty on together with the file.
void MacTransferStore::sendFile(const std::string& path, bool removeAfter) {
    const auto drop = [&] {
        if (removeAfter) platform::files::removeFile(path);
    };
    if (!hasAnyPeer()) {
        note(kNoDeviceNote);
        drop();
        return;
    }
    if (!consentEnabled()) {
        note(kConsentNote);
        drop();
        return;
    }
    sendQueue_->async([weak = weakSelf(), path, removeAfter] {
        auto self = weak.lock();
        // Nobody else knows about the pasted picture any more, so it is deleted even when the
        // store has gone.
        if (!self) {
            if (removeAfter) platform::files::removeFile(path);
            return;
        }
        // False means the file never entered `outgoing_` and is removed here; true means its entry
        // there now sees to the removal.
        if (!self->readAndAnnounce(path, removeAfter) && removeAfter) platform::files::removeFile(path);
    });
}

// Runs on the send queue. It checks the file, the links and the consent again, since each may have
// changed while the job waited, and every refusal after the open has to close the descriptor.
bool MacTransferStore::readAndAnnounce(const std::string& path, bool removeAfter) {
    const std::string name = lastComponent(path);
    const auto size = regularFileSize(path);
    if (!size || *size < 1) {
        note(LMFormat("「%@」是空文件或读不到，没有发送", {name}));
        return false;
    }
    if (*size > TransferLimits::maxFileBytes) {
        note(LMFormat("「%@」%@ 超过上限 %@，没有发送",
                      {name, TransferLimits::sizeText(*size), TransferLimits::sizeText(TransferLimits::maxFileBytes)}));
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> head(12);
    // The descriptor stays open for the chunks, so renaming or deleting the path during sending
    // does not interrupt it. Reading at an explicit offset leaves no file position to reset.
    const ssize_t got = fd >= 0 ? ::pread(fd, head.data(), head.size(), 0) : -1;
    if (got <= 0) {
        if (fd >= 0) ::close(fd);
        note(LMFormat("读不到「%@」", {name}));
        return false;
    }
    head.resize(static_cast<size_t>(got));
    const std::string mime = TransferLimits::sniffMime(head);
    if (!hasAnyPeer()) {
        ::close(fd);
        note(kNoDeviceNote);
        return false;
    }
    if (!consentEnabled()) {
        ::close(fd);
        note(kConsentNote);
        return false;
    }
    const auto id = newID();
    if (!id) {
        ::close(fd);
        return false;
    }
    // A pasted picture's file is removed once sent: the item names the store's own copy.
    const std::optional<std::string> url = removeAfter ? keepPastedPicture(fd, name, *id) : path;
    MacTransferItem item{*id, MacTransferItem::File{name, url, *size}, true, environment_.clock.wallTime(),
                         TransferSourceDevice::mac};
    // An image becomes an image entry even when it is too large for a preview; it then has its
    // path but no bytes.
    if (mime.starts_with("image/")) {
        MacTransferItem::Image image{{}, url};
        // Only an image small enough to hold keeps its bytes for display.
        if (*size <= TransferReceiver::maxPreviewBytes) {
            if (auto bytes = platform::files::readFileBytes(path, TransferReceiver::maxPreviewBytes)) {
                image.preview = TransferPreview(std::move(*bytes));
            }
        }
        item.body = std::move(image);
    }
    // Posted before the first chunk can post its progress, so the entry and the 0 reach the main
    // queue ahead of later values.
    main().async([weak = weakSelf(), item = std::move(item)]() mutable {
        if (auto self = weak.lock()) {
            self->append(std::move(item));
            self->progress_.set(0.0);
        }
    });
    // The entry now owns the descriptor and, when `removeAfter` holds a path, the file too. An
    // empty path means the file is the user's and stays.
    OutgoingFile file{fd, *id, name, mime, environment_.deviceName(), *size, 0, removeAfter ? path : std::string()};
    auto begin = makePacket(TransferOp::fileBegin, file.id, file.senderName);
    begin.fileName = file.name;
    begin.mimeType = file.mime;
    begin.totalBytes = file.size;
    // Sent at once, even while an earlier file's chunks are still going out; the id keeps the two
    // apart for the receiving side.
    sendPacket(begin, {});
    outgoing_.push_back(std::move(file));
    // One chain of chunks serves all files: if it is running, it reaches this file by itself, and
    // a second chain would double the pace. The flag needs no lock because only the send queue
    // touches it.
    if (!pumping_) {
        pumping_ = true;
        sendQueue_->async([weak = weakSelf()] {
            if (auto self = weak.lock()) self->pumpChunks();
        });
    }
    return true;
}

// Handles one step per call, either a chunk or the end of the first file, and then schedules
// itself again. With chunks of 100 bytes, a file of 250 goes out from offsets 0, 100 and 200, the
// last with 50 bytes.
void MacTransferStore::pumpChunks() {
    if (outgoing_.empty()) {
        pumping_ = false;
        return;
    }
    OutgoingFile& file = outgoing_.front();
    if (file.offset < file.size) {
        const int64_t end = std::min(file.size, file.offset + TransferLimits::chunkBytes);
        platform::Bytes body(static_cast<size_t>(end - file.offset));
        size_t filled = 0;
        // One read may return less than asked, so the loop goes on until the chunk is full; an
        // interrupted read is repeated, and end of file or an error leaves it short.
        while (filled < body.size()) {
            const ssize_t n = ::pread(file.fd, body.data() + filled, body.size() - filled,
                                      static_cast<off_t>(file.offset) + static_cast<off_t>(filled));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            filled += static_cast<size_t>(n);
        }
        // Only a full chunk is sent and moves the offset, so the offset is always the number of
        // bytes handed to the links.
        if (filled == body.size()) {
            auto chunk = makePacket(TransferOp::fileChunk, file.id, file.senderName);
            chunk.offset = file.offset;
            chunk.chunkBytes = static_cast<int64_t>(body.size());
            sendPacket(chunk, std::move(body));
            file.offset = end;
            setProgressSoon(static_cast<double>(end) / static_cast<double>(file.size));
            // Waiting between chunks limits the rate and leaves the send queue free, so newly
            // added files can be announced meanwhile.
            sendQueue_->asyncAfter(TransferLimits::chunkInterval, [weak = weakSelf()] {
                if (auto self = weak.lock()) self->pumpChunks();
            });
            return;
        }
        // The file shrank or broke while it was sent: end it now; the tablet sees it short and
        // drops it.
        log("[传输] ⚠️ 发送途中读不到文件：" + LumaroGestureLog::escaped(file.name));
        note(LMFormat("读不到「%@」", {file.name}));
    }
    // Reached after the last chunk and also after a failed read. The total is still the announced
    // size, which lets the other side compare it with what came.
    auto end = makePacket(TransferOp::fileEnd, file.id, file.senderName);
    end.fileName = file.name;
    end.mimeType = file.mime;
    end.totalBytes = file.size;
    sendPacket(end, {});
    ::close(file.fd);
    if (!file.removeAfter.empty()) platform::files::removeFile(file.removeAfter);
    // Worked out before `pop_front`, which destroys the entry that `file` refers to.
    const bool complete = file.offset == file.size;
    const std::string done = LMFormat("已发送 %@（%@）", {file.name, TransferLimits::sizeText(file.size)});
    outgoing_.pop_front();
    main().async([weak = weakSelf(), complete, done] {
        if (auto self = weak.lock()) {
            self->progress_.set(std::nullopt);
            // After a failed read no success note is posted, so the note about the unreadable file
            // is not replaced by one.
            if (complete) self->note(done);
        }
    });
    // Starts the next file, or finds the list empty and clears `pumping_` so that a later file can
    // start the chain again.
    sendQueue_->async([weak = weakSelf()] {
        if (auto self = weak.lock()) self->pumpChunks();
    });
}

// --------------------------------------------------------------------------------------------
// Receiving

TransferSourceDevice MacTransferStore::sourceDevice(const TransferPacket& packet, Side side) const {
    // A device named in the packet wins; the model is consulted only when the packet names none
    // that is known.
    if (auto device = transferSourceDeviceFromWire(packet.source)) return *device;
    std::optional<std::string> model;
    if (side == Side::secondary) {
        if (const auto l = links()) model = l->secondaryModel();
    } else {
        model = environment_.settings.string(kLastPeerModelKey);
    }
    std::string lowered = model.value_or("");
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    // "iPhone15,2" becomes "iphone15,2" and counts as the phone. An unknown or missing model
    // counts as the iPad.
    return lowered.find("iphone") != std::string::npos ? TransferSourceDevice::phone : TransferSourceDevice::ipad;
}

void MacTransferStore::noteDroppedWhileDisabled(const TransferPacket& packet) {
    {
        std::lock_guard lock(droppedLock_);
        // One line per transfer id; the memory of ids stays small.
        if (droppedIDs_.size() >= 256) droppedIDs_.clear();
        // A file comes as many packets with one id, and only the first of them is logged. After
        // the set has been cleared, an id still arriving is logged once more.
        if (!droppedIDs_.insert(packet.id).second) return;
    }
    log("[传输] ⛔️ 跨设备传输已关闭 ⇒ 丢弃 id=" + LumaroGestureLog::escaped(packet.id));
}

bool MacTransferStore::takesTransfers() const {
    // Only an explicit refusal stops receiving: an undecided user still gets items, while sending
    // requires `enabled`.
    return TransferConsents::current(environment_.settings) != TransferConsent::disabled;
}

void MacTransferStore::receive(const TransferPacket& packet, const platform::Bytes& body, Side from) {
    // Checked for every packet, so turning transfers off also stops a file that is already on its
    // way.
    if (!takesTransfers()) {
        noteDroppedWhileDisabled(packet);
        return;
    }
    const auto sender = sourceDevice(packet, from);
    // A text is whole as it comes and needs no disk: it goes to the list at once rather than
    // behind a file's chunks on the I/O queue, so a quit's flush has it however busy that is.
    if (packet.op == TransferOp::text) {
        arrive(TransferReceiver::textItem(packet, sender, environment_.clock.wallTime()));
        return;
    }
    const size_t size = body.size();
    // A link can deliver faster than the disk takes it: before more than a few MiB would wait,
    // the link's reader (the caller, never the main queue) waits for the queue to empty, so the
    // socket, not memory, holds the rest. Checked before adding, so what waits stays within the
    // bound (each concurrent reader may add its one message).
    if (queuedReceiveBytes_.load() + size > maxQueuedReceiveBytes) ioQueue_->sync([] {});
    // Counted before the job is posted and taken off after it has run, so the total covers the
    // message being written as well as those waiting.
    queuedReceiveBytes_.fetch_add(size);
    // A file takes its place by when its first message came, as a text does, not by when the
    // I/O queue gets to it.
    const double arrivedAt = environment_.clock.wallTime();
    // Packet and body are captured by value, because the caller's references need not outlive this
    // call.
    ioQueue_->async([weak = weakSelf(), packet, body, sender, from, size, arrivedAt] {
        auto self = weak.lock();
        if (!self) return;
        self->receiver_->handle(packet, body, sender, from, arrivedAt);
        // Each message can start a file, move its deadline or finish it, so the timer is looked at
        // after every one.
        self->armSweep();
        self->queuedReceiveBytes_.fetch_sub(size);
    });
}

void MacTransferStore::armSweep() {
    // Runs on the I/O queue, as the receiver's handling does, so the receiver and the sweep fields
    // need no lock.
    const auto due = receiver_->nextDeadline();
    // Every chunk moves its file's deadline later, and a finished file leaves none; the armed
    // timer stays either way, and when it fires early the sweep finds nothing expired and arms
    // again if it must. A cancelled timer waits out its two minutes all the same: cancelling one
    // for each file (or chunk) would keep one waiting for every file of the last two minutes.
    if (!due || (sweepDue_ && *sweepDue_ <= *due)) return;
    // Reached when no timer is armed or the new deadline comes first: with one armed for 100, a
    // deadline of 90 replaces it, while 130 leaves it alone and is armed once the timer has fired.
    sweepTimer_.cancel();
    sweepDue_ = due;
    // Just past the time-out, so that the sweep finds the entry expired.
    const double delay = std::max(0.0, *due - environment_.clock.uptime()) + 0.001;
    sweepTimer_ = ioQueue_->asyncAfter(delay, [weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        // Must come before `armSweep`, which would otherwise take the timer that has just fired
        // for one still waiting and arm no other.
        self->sweepDue_.reset();
        self->receiver_->sweep();
        self->armSweep();
    });
}
