// The store's history: the file that keeps the transcript across restarts and the exchange that
// keeps it in step with the tablets.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <unordered_set>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "transfer/store/MacTransferStore.h"
#include "transfer/store/TransferInbox.h"

namespace {

const char* const kWriteFailed = "[传输] ⚠️ 写历史 manifest 失败：";

using lumaro_log::log;

std::string lastError() { return std::strerror(errno ? errno : EIO); }

// The file is ours, but it lies in the user's folder and could have been edited: a path is
// used only when it is absolute and plain, with no "." or ".." step and no NUL.
std::optional<std::string> storedPath(const std::optional<std::string>& path) {
    if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    size_t start = 1;
    while (start <= path->size()) {
        size_t end = path->find('/', start);
        if (end == std::string::npos) end = path->size();
        const std::string_view step = std::string_view(*path).substr(start, end - start);
        if (step == "." || step == "..") return std::nullopt;
        start = end + 1;
    }
    return path;
}

// Whole seconds for the log line; a time beyond the 64-bit range is held at its end.
std::string wholeSeconds(double seconds) {
    if (std::isnan(seconds)) return "0";
    constexpr double limit = 9'223'372'036'854'775'807.0;  // rounds to 2^63
    if (seconds >= limit) return std::to_string(std::numeric_limits<int64_t>::max());
    if (seconds <= -limit) return std::to_string(std::numeric_limits<int64_t>::min());
    return std::to_string(static_cast<int64_t>(seconds));
}

std::string_view peerLabel(MacTransferStoreSeam::Side side) {
    return side == MacTransferStoreSeam::Side::secondary ? "第二台" : "第一台";
}

// The file that keeps a long text whole beside the history: named by the item's id, so every
// save finds the one an earlier save wrote, and no tablet's id becomes a path.
std::string keptTextPath(const std::string& folder, const std::string& id) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string name;
    if (const auto digest = platform::crypto::sha256(reinterpret_cast<const uint8_t*>(id.data()), id.size())) {
        for (const uint8_t byte : *digest) {
            name.push_back(digits[byte >> 4]);
            name.push_back(digits[byte & 0xF]);
        }
    }
    return platform::files::joinPath(folder, name + ".txt");
}

// The whole text written beside the history once (a save finds it there the next time); its
// path, or nothing when it cannot be written (one line: the manifest then keeps only the start).
std::optional<std::string> keepLongText(const std::string& folder, const MacTransferItem& item, std::string_view text) {
    const std::string path = keptTextPath(folder, item.id);
    if (platform::files::fileSize(path) == text.size()) return path;
    errno = 0;
    if (!platform::files::createDirectories(folder, 0700) || ::chmod(folder.c_str(), 0700) != 0 ||
        !platform::files::atomicWrite(path, text, 0600)) {
        log(kWriteFailed + lastError());
        return std::nullopt;
    }
    return path;
}

TransferHistoryEntry entryFor(const MacTransferItem& item, const std::string& textsFolder) {
    TransferHistoryEntry entry{item.id, item.fromMe, item.at,      TransferHistoryEntry::Kind::text,   std::nullopt, "",
                               "",      0,           std::nullopt, std::string(wireValue(item.source))};
    entry.failed = item.failed;
    if (const auto* text = std::get_if<MacTransferItem::Text>(&item.body)) {
        // The manifest keeps a text up to a bound, so that whatever a tablet sends, the file
        // stays far below what the reader takes; a longer text is kept whole in a file of its
        // own, named in "payloadPath", which readers of texts ignore.
        entry.text = std::string(TransferInboxNames::cutUTF8(text->text, MacTransferStore::maxManifestTextBytes));
        entry.bytes = static_cast<int64_t>(text->text.size());
        if (item.textFile) {
            entry.payloadPath = item.textFile;
            if (const auto size = platform::files::fileSize(*item.textFile)) entry.bytes = static_cast<int64_t>(*size);
        } else if (text->text.size() > MacTransferStore::maxManifestTextBytes) {
            entry.payloadPath = keepLongText(textsFolder, item, text->text);
        }
    } else if (const auto* image = std::get_if<MacTransferItem::Image>(&item.body)) {
        entry.kind = TransferHistoryEntry::Kind::image;
        entry.name = "图片";
        entry.mime = "image/png";
        if (!image->preview.empty()) {
            entry.bytes = static_cast<int64_t>(image->preview.size());
        } else if (image->url) {
            entry.bytes = static_cast<int64_t>(platform::files::fileSize(*image->url).value_or(0));
        }
        entry.payloadPath = image->url;
    } else if (const auto* file = std::get_if<MacTransferItem::File>(&item.body)) {
        entry.kind = TransferHistoryEntry::Kind::file;
        entry.name = file->name;
        entry.bytes = file->bytes;
        entry.payloadPath = file->url;
    }
    return entry;
}

MacTransferItem itemFrom(const TransferHistoryEntry& entry, const std::string& textsFolder) {
    MacTransferItem item{entry.id, MacTransferItem::Text{entry.text.value_or("")}, entry.fromMe, entry.at,
                         entry.fromMe ? TransferSourceDevice::mac : TransferSourceDevice::ipad};
    item.failed = entry.failed;
    if (entry.source) {
        if (auto device = transferSourceDeviceFromWire(*entry.source)) item.source = *device;
    }
    switch (entry.kind) {
        case TransferHistoryEntry::Kind::text:
            // Only a file of ours stands for the whole text: the manifest could have been edited.
            if (const auto path = storedPath(entry.payloadPath);
                path && platform::files::parentPath(*path) == textsFolder) {
                item.textFile = path;
            }
            break;
        case TransferHistoryEntry::Kind::image:
            item.body = MacTransferItem::Image{{}, storedPath(entry.payloadPath)};
            break;
        case TransferHistoryEntry::Kind::file:
            item.body = MacTransferItem::File{entry.name, storedPath(entry.payloadPath), entry.bytes};
            break;
    }
    return item;
}

}  // namespace

std::string MacTransferStore::manifestPath() const {
    return platform::files::joinPath(environment_.historyDirectory, "manifest.json");
}

void MacTransferStore::restoreHistory() {
    const std::string path = manifestPath();
    const auto kept = platform::files::readKeptFile(path);
    if (kept.state == platform::files::KeptFile::State::missing) return;
    std::optional<TransferHistoryManifest> manifest;
    std::string reason = kept.reason;
    if (kept.state == platform::files::KeptFile::State::read) {
        manifest = TransferHistoryManifest::fromJSONText(kept.bytes);
        if (!manifest) {
            reason = "not a transfer history";
        } else if (manifest->version != TransferHistoryManifest::currentVersion) {
            // A newer build's history is kept for it, never rewritten in this build's form.
            reason = "version " + std::to_string(manifest->version) + ", this build reads version " +
                     std::to_string(TransferHistoryManifest::currentVersion);
            manifest.reset();
        }
    }
    if (!manifest) {
        // Moved aside whole before anything writes here; the transcript starts empty. Should the
        // move fail, nothing is written over it this run.
        const auto keptPath =
            platform::files::moveAsideUnreadable(path, static_cast<std::time_t>(environment_.clock.wallTime()));
        historySetAside_ = true;
        if (!keptPath) historyFrozen_ = true;
        LumaroGestureLog::write("[传输] " + platform::files::unreadableFileLine(path, reason, keptPath), true);
        return;
    }
    std::vector<MacTransferItem> restored;
    const std::string texts = keptTextsDirectory();
    for (const auto& entry : manifest->entriesForRestore(restoredItems, std::numeric_limits<int64_t>::max())) {
        restored.push_back(itemFrom(entry, texts));
    }
    if (restored.empty()) return;
    const size_t count = restored.size();
    items_.set(std::move(restored));
    log("[传输] 恢复 " + std::to_string(count) + " 条历史记录" + "（来自 " + path + "）");
}

void MacTransferStore::writeHistory(const std::vector<MacTransferItem>& items, const std::string& directory) {
    // The folder holds the user's messages: only the user may look in.
    errno = 0;
    if (!platform::files::createDirectories(directory, 0700) || ::chmod(directory.c_str(), 0700) != 0) {
        log(kWriteFailed + lastError());
        return;
    }
    const std::string path = platform::files::joinPath(directory, "manifest.json");
    if (items.empty()) {
        errno = 0;
        if (!platform::files::removeKeptFile(path)) log(kWriteFailed + lastError());
        return;
    }
    // Long texts are written first, so the manifest never names a file that is not there.
    const std::string texts = platform::files::joinPath(directory, keptTextsFolder);
    TransferHistoryManifest manifest{TransferHistoryManifest::currentVersion, {}};
    manifest.entries.reserve(items.size());
    for (const auto& item : items) manifest.entries.push_back(entryFor(item, texts));
    const auto text = manifest.jsonText();
    if (!text) {
        log(std::string(kWriteFailed) + "无法编码");
        return;
    }
    errno = 0;
    // A link in the manifest's place stays a link: its target is written.
    if (!platform::files::writeKeptFile(path, *text, 0600)) log(kWriteFailed + lastError());
}

void MacTransferStore::scheduleHistorySave() {
    auto copy = items_.get();
    ioQueue_->async([weak = weakSelf(), copy = std::move(copy)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->historySnapshot_ = std::move(copy);
        const uint64_t token = ++self->historySaveToken_;
        self->ioQueue_->asyncAfter(historySaveDelay, [weak, token] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->historyWriteLock_);
            if (self->historySaveToken_ != token || self->historyFrozen_) return;
            writeHistory(self->historySnapshot_, self->environment_.historyDirectory);
        });
    });
}

void MacTransferStore::writeHistoryNow() {
    auto copy = items_.get();
    std::lock_guard lock(historyWriteLock_);
    ++historySaveToken_;
    if (historyFrozen_) return;
    writeHistory(copy, environment_.historyDirectory);
}

void MacTransferStore::flushHistory() {
    // The texts the links handed over before the quit are on their way to the list: they are
    // written first, while the I/O queue may still be busy with a file. Then the queue is let
    // finish what it holds (a file's end) and what it finished is written too.
    appendArrived();
    writeHistoryNow();
    ioQueue_->sync([] {});
    appendArrived();
    writeHistoryNow();
}

// --------------------------------------------------------------------------------------------
// The copies of sent pasted pictures

std::string MacTransferStore::keptPicturesDirectory() const {
    return platform::files::joinPath(environment_.historyDirectory, "PastedPictures");
}

std::optional<std::string> MacTransferStore::keepPastedPicture(int fd, const std::string& name, const std::string& id) {
    const std::string& history = environment_.historyDirectory;
    const std::string folder = keptPicturesDirectory();
    const auto failed = [](int error) {
        std::string line = "[传输] ⚠️ 留不下剪贴板图片的副本：";
        log(line.append(std::strerror(error ? error : EIO)));
        return std::nullopt;
    };
    // Beside the user's messages, where only the user may look in.
    errno = 0;
    if (!platform::files::createDirectories(history, 0700) || ::chmod(history.c_str(), 0700) != 0 ||
        !platform::files::createDirectories(folder, 0700) || ::chmod(folder.c_str(), 0700) != 0) {
        return failed(errno);
    }
    // The copy keeps the name the picture was sent under; should that be taken (the same
    // second and the same eight random digits), the item's id is added to it.
    std::string path = platform::files::joinPath(folder, name);
    int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 && errno == EEXIST) {
        path = platform::files::joinPath(folder, TransferInboxNames::suffixedName(name, id));
        out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (out < 0) return failed(errno);
    bool ok = ::fchmod(out, 0600) == 0;
    char buffer[65536];
    for (off_t at = 0; ok;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = platform::files::writeAll(out, std::string_view(buffer, static_cast<size_t>(n)));
        at += n;
    }
    if (ok && ::fsync(out) != 0) ok = false;
    const int error = ok ? 0 : errno;
    ::close(out);
    if (ok) return path;
    platform::files::removeFile(path);
    return failed(error);
}

std::string MacTransferStore::keptTextsDirectory() const {
    return platform::files::joinPath(environment_.historyDirectory, keptTextsFolder);
}

std::optional<std::string> MacTransferStore::keptCopyOf(const MacTransferItem& item) const {
    if (const auto* text = std::get_if<MacTransferItem::Text>(&item.body)) {
        if (item.textFile) return item.textFile;
        if (text->text.size() > maxManifestTextBytes) return keptTextPath(keptTextsDirectory(), item.id);
        return std::nullopt;
    }
    auto url = item.fileURL();
    if (url && platform::files::parentPath(*url) == keptPicturesDirectory()) return url;
    return std::nullopt;
}

void MacTransferStore::releaseKeptCopies(const std::vector<MacTransferItem>& gone) {
    std::vector<std::string> texts;
    for (const auto& item : gone) {
        const auto copy = keptCopyOf(item);
        if (!copy) continue;
        if (std::holds_alternative<MacTransferItem::Text>(item.body)) {
            texts.push_back(*copy);
            continue;
        }
        errno = 0;
        if (!platform::files::removeFile(*copy) && errno != ENOENT) {
            const int error = errno;
            std::string line = "[传输] ⚠️ 删不掉剪贴板图片的副本：";
            log(line.append(std::strerror(error)));
        }
    }
    if (texts.empty()) return;
    // A long text's file is written by the saves, on the I/O queue: it goes there too, and a
    // save that still names the item and was due before this is void (the next save follows).
    ioQueue_->async([weak = weakSelf(), texts = std::move(texts)] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->historyWriteLock_);
        ++self->historySaveToken_;
        for (const auto& path : texts) {
            errno = 0;
            if (!platform::files::removeFile(path) && errno != ENOENT) {
                const int error = errno;
                std::string line = "[传输] ⚠️ 删不掉长文字的全文文件：";
                log(line.append(std::strerror(error)));
            }
        }
    });
}

void MacTransferStore::removeStrayKeptCopies() {
    // A history set aside, at this start or an earlier one, names copies of its own, and one
    // that cannot be read cannot say which: while it lies beside the manifest, every copy stays
    // with it (removing the set-aside file lets a later start sweep again).
    if (historySetAside_ || platform::files::hasKeptAsideCopy(manifestPath())) return;
    std::unordered_set<std::string> named;
    for (const auto& item : items_.get()) {
        if (auto copy = keptCopyOf(item)) named.insert(std::move(*copy));
    }
    const auto sweep = [&](const std::string& folder) {
        size_t removed = 0;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return removed;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (named.contains(platform::files::joinPath(folder, name))) continue;
            if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
        }
        ::closedir(dir);
        return removed;
    };
    if (const size_t removed = sweep(keptPicturesDirectory()); removed > 0) {
        std::string line = "[传输] 清掉历史里已没有的 ";
        log(line.append(std::to_string(removed)).append(" 张剪贴板图片副本"));
    }
    if (const size_t removed = sweep(keptTextsDirectory()); removed > 0) {
        std::string line = "[传输] 清掉历史里已没有的 ";
        log(line.append(std::to_string(removed)).append(" 个长文字全文文件"));
    }
}

std::optional<std::string> MacTransferStore::wholeText(const MacTransferItem& item) {
    const auto* text = std::get_if<MacTransferItem::Text>(&item.body);
    if (!text) return std::nullopt;
    if (!item.textFile) return text->text;
    auto kept = platform::files::readKeptFile(*item.textFile);
    if (kept.state == platform::files::KeptFile::State::read) return std::move(kept.bytes);
    log("[传输] ⚠️ 读不到长文字的全文（" + *item.textFile + "）：" +
        (kept.reason.empty() ? std::string("文件不在了") : kept.reason) + "，只有开头");
    return text->text;
}

// --------------------------------------------------------------------------------------------
// The transcript's own operations

void MacTransferStore::remove(const std::set<std::string>& ids) {
    if (ids.empty()) return;
    auto list = items_.get();
    std::vector<MacTransferItem> gone;
    for (const auto& item : list) {
        if (ids.contains(item.id)) gone.push_back(item);
    }
    if (gone.empty()) return;
    const size_t removed = std::erase_if(list, [&](const MacTransferItem& item) { return ids.contains(item.id); });
    items_.set(std::move(list));
    // Only a file or a picture the tablet sent and the inbox keeps stays behind: texts, what
    // this Mac sent, a failed file and the store's own copy of a pasted picture do not.
    const bool files = std::any_of(gone.begin(), gone.end(), [&](const MacTransferItem& item) {
        return !std::holds_alternative<MacTransferItem::Text>(item.body) && !item.fromMe && !item.failed &&
               item.fileURL() && !keptCopyOf(item);
    });
    releaseKeptCopies(gone);
    if (files) {
        note(LMCount(static_cast<int64_t>(removed), LMShown("已删除 1 条记录（文件仍在「下载 → Corvix」）"),
                     LMShown("已删除 %@ 条记录（文件仍在「下载 → Corvix」）")));
    } else {
        note(LMCount(static_cast<int64_t>(removed), LMShown("已删除 1 条记录"), LMShown("已删除 %@ 条记录")));
    }
    scheduleHistorySave();
}

void MacTransferStore::clearAll() {
    const auto gone = items_.get();
    items_.set({});
    releaseKeptCopies(gone);
    unread_.set(0);
    note(LMShown("已清空本次会话"));
    scheduleHistorySave();
}

// --------------------------------------------------------------------------------------------
// Sync

double MacTransferStore::newestEntryAt() const {
    const auto& list = items_.get();
    return list.empty() ? 0 : list.back().at;
}

std::vector<TransferSyncEntry> MacTransferStore::syncEntries(const std::vector<MacTransferItem>& items, double after) {
    std::vector<MacTransferItem> newer;
    for (const auto& item : items) {
        if (item.at > after) newer.push_back(item);
    }
    std::stable_sort(newer.begin(), newer.end(),
                     [](const MacTransferItem& a, const MacTransferItem& b) { return a.at < b.at; });
    if (newer.size() > static_cast<size_t>(TransferSyncLimits::maxEntries)) {
        newer.resize(static_cast<size_t>(TransferSyncLimits::maxEntries));
    }
    std::vector<TransferSyncEntry> out;
    out.reserve(newer.size());
    for (const auto& item : newer) {
        out.push_back(TransferSyncEntry{item.id, item.at, std::string(wireValue(item.source)),
                                        wholeText(item).value_or(item.syncPlaceholder().value_or(""))});
    }
    return out;
}

void MacTransferStore::merge(const std::vector<TransferSyncEntry>& entries) {
    // An item the 100-item cap dropped at once is no longer in the transcript; the batch's own
    // ids keep a repeat from being counted again.
    std::unordered_set<std::string> seen;
    for (const auto& item : items_.get()) seen.insert(item.id);
    std::vector<MacTransferItem> fresh;
    for (const auto& entry : entries) {
        if (!std::isfinite(entry.at)) {
            log("[传输][同步] ⚠️ 对端补推的一条记录时间无效，已丢弃 id=" +
                LumaroGestureLog::escaped(entry.id));
            continue;
        }
        if (!seen.insert(entry.id).second) continue;
        fresh.push_back(
            MacTransferItem{entry.id, MacTransferItem::Text{entry.text}, false, entry.at,
                            transferSourceDeviceFromWire(entry.source).value_or(TransferSourceDevice::ipad)});
    }
    const size_t added = appendAll(std::move(fresh));
    if (added == 0) return;
    log("[传输][同步] 并进 " + std::to_string(added) + " 条（来自对端补推）");
    note(LMCount(static_cast<int64_t>(added), LMShown("已同步 1 条离线消息"), LMShown("已同步 %@ 条离线消息")));
}

std::vector<TransferSyncEntry> MacTransferStore::newestOfBatch(std::vector<TransferSyncEntry> entries) {
    const auto limit = static_cast<size_t>(TransferSyncLimits::maxEntries);
    if (entries.size() <= limit) return entries;
    // The newest by time, in the order they came; an entry without a valid time counts as the
    // oldest (the merge drops it anyway).
    const auto key = [](const TransferSyncEntry& e) {
        return std::isfinite(e.at) ? e.at : -std::numeric_limits<double>::infinity();
    };
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(entries[a]) > key(entries[b]); });
    order.resize(limit);
    std::sort(order.begin(), order.end());
    std::vector<TransferSyncEntry> kept;
    kept.reserve(limit);
    for (const size_t i : order) kept.push_back(std::move(entries[i]));
    return kept;
}

void MacTransferStore::reply(const TransferSyncPacket& packet, Side from) {
    const auto l = links();
    if (!l) return;
    const auto message = LumaroMessage::transferSync(packet);
    if (from == Side::secondary) {
        l->sendToSecondary(message);
    } else if (l->hubAlive()) {
        l->sendToPeer(message);
    }
}

void MacTransferStore::answerSync(const TransferSyncPacket& packet, Side from) {
    switch (packet.op) {
        case TransferSyncOp::batch:
            merge(packet.entries);
            return;
        case TransferSyncOp::want: {
            auto entries = syncEntries(items_.get(), packet.newestAt);
            const double newest = entries.empty() ? newestEntryAt() : entries.back().at;
            const auto count = static_cast<int64_t>(entries.size());
            reply(TransferSyncPacket{TransferSyncOp::batch, newest, count, std::move(entries)}, from);
            return;
        }
        case TransferSyncOp::state: {
            const double ours = newestEntryAt();
            const double theirs = packet.newestAt;
            if (theirs > ours + syncNewerMargin) {
                log("[传输][同步] 设备比本机新（" + wholeSeconds(theirs) + " > " + wholeSeconds(ours) + "）⇒ 请它补推");
                reply(TransferSyncPacket{TransferSyncOp::want, ours, 0, {}}, from);
                return;
            }
            auto entries = syncEntries(items_.get(), theirs);
            const double newest = entries.empty() ? ours : entries.back().at;
            const auto count = static_cast<int64_t>(entries.size());
            reply(TransferSyncPacket{TransferSyncOp::batch, newest, count, std::move(entries)}, from);
            if (count > 0) {
                log("[传输][同步] 给" + std::string(peerLabel(from)) + "补推 " + std::to_string(count) + " 条离线消息");
            }
            return;
        }
    }
}

void MacTransferStore::handleSync(const TransferSyncPacket& packet, Side from) {
    // Like transfers, the history is not exchanged while the user has turned transfers off.
    if (TransferConsents::current(environment_.settings) == TransferConsent::disabled) return;
    // A batch holds at most what ours hold: a longer one is cut here, on the link's thread,
    // before the main queue sees it.
    if (packet.op == TransferSyncOp::batch &&
        packet.entries.size() > static_cast<size_t>(TransferSyncLimits::maxEntries)) {
        TransferSyncPacket cut = packet;
        const size_t given = cut.entries.size();
        cut.entries = newestOfBatch(std::move(cut.entries));
        log("[传输][同步] ⚠️ " + std::string(peerLabel(from)) + "补推 " + std::to_string(given) +
            " 条，超过上限 " + std::to_string(TransferSyncLimits::maxEntries) + " 条 ⇒ 只并进最新的 " +
            std::to_string(cut.entries.size()) + " 条，丢弃 " + std::to_string(given - cut.entries.size()) + " 条");
        main().async([weak = weakSelf(), cut = std::move(cut), from] {
            if (auto self = weak.lock()) self->answerSync(cut, from);
        });
        return;
    }
    main().async([weak = weakSelf(), packet, from] {
        if (auto self = weak.lock()) self->answerSync(packet, from);
    });
}
