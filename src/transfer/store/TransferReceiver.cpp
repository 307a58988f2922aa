/*
 * Takes transfer packets one at a time and turns them into transcript items and files in the
 * inbox. `handle` first drops stalled files, then dispatches: a text becomes an item at once,
 * while a file goes through begin, chunks and end. Between those messages its state lives in
 * `pending_`, keyed by the packet id, with the bytes already on disk in a part file. A disk error
 * does not end the transfer: the entry stays, its bytes are still counted, and the end reports it
 * as failed. Entries leave the table by completion, refusal, time-out or a repeated begin.
 */
#include "transfer/store/TransferReceiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "transfer/wire/TransferLimits.h"

namespace {

using lumaro_log::log;

// Packet ids and file names go through this before they enter a log line.
std::string esc(std::string_view peerText) { return LumaroGestureLog::escaped(peerText); }

}  // namespace

// An empty `write` selects the platform's plain file writer. The clock and the random source are
// kept by reference, so both must outlive the receiver.
TransferReceiver::TransferReceiver(TransferInbox inbox, const platform::Clock& clock, platform::RandomSource& random,
                                   Events events, ChunkWriter write)
    : inbox_(std::move(inbox)),
      clock_(clock),
      random_(random),
      events_(std::move(events)),
      write_(write ? std::move(write) : ChunkWriter(platform::files::writeAll)) {}

TransferReceiver::~TransferReceiver() {
    for (auto& [id, entry] : pending_) discard(entry);
}

MacTransferItem TransferReceiver::textItem(const TransferPacket& packet, TransferSourceDevice sender, double now) {
    MacTransferItem item;
    item.id = packet.id;
    item.body = MacTransferItem::Text{packet.text};
    item.fromMe = false;
    item.at = firstMessageAt(packet, now);
    item.source = sender;
    return item;
}

double TransferReceiver::firstMessageAt(const TransferPacket& packet, double arrivedAt) {
    // Zero and negative times count as missing.
    return packet.sentAt > 0 ? packet.sentAt : arrivedAt;
}

void TransferReceiver::handle(const TransferPacket& packet, const platform::Bytes& body, TransferSourceDevice sender,
                              Side side, std::optional<double> arrivedAt) {
    // Runs before the message is looked at. A chunk that arrives too late therefore finds no entry
    // and is ignored, and the places of stalled files are free again before `begin` counts them.
    sweep();
    switch (packet.op) {
        case TransferOp::text:
            events_.append(textItem(packet, sender, arrivedAt.value_or(clock_.wallTime())));
            return;
        case TransferOp::fileBegin:
            begin(packet, sender, side, arrivedAt.value_or(clock_.wallTime()));
            return;
        case TransferOp::fileChunk:
            chunk(packet, body);
            return;
        case TransferOp::fileEnd:
            end(packet);
            return;
    }
}

void TransferReceiver::sweep() {
    // Uptime rather than wall time, so setting the system clock neither expires a file nor keeps
    // it alive. With the last chunk accepted at 1000, the file is still there at 1120 and dropped
    // at 1120.5.
    const double now = clock_.uptime();
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (now - it->second.lastActivityAt > idleTimeout) {
            events_.note(LMFormat("「%@」传输超时，已丢弃", {it->second.packet.fileName}));
            discard(it->second);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

// The file that has been quiet longest decides: last activity at 1000 and 1030 gives 1120. Nothing
// pending gives no deadline.
std::optional<double> TransferReceiver::nextDeadline() const {
    std::optional<double> first;
    for (const auto& [id, entry] : pending_) {
        const double due = entry.lastActivityAt + idleTimeout;
        if (!first || due < *first) first = due;
    }
    return first;
}

void TransferReceiver::noteRefusal(const TransferPacket& packet, TransferSourceDevice sender) {
    events_.note(
        LMFormat("%@ 要发 %@，超过上限，已拒收", {displayName(sender), TransferLimits::sizeText(packet.totalBytes)}));
}

void TransferReceiver::begin(const TransferPacket& packet, TransferSourceDevice sender, Side side, double arrivedAt) {
    // The lower bound also matters to `chunk`, which divides by this total for the progress.
    if (packet.totalBytes < 1 || packet.totalBytes > TransferLimits::maxFileBytes) {
        noteRefusal(packet, sender);
        return;
    }
    // A fileBegin again with a known id starts that file over.
    if (const auto it = pending_.find(packet.id); it != pending_.end()) {
        discard(it->second);
        pending_.erase(it);
    }
    // Counted after a repeated id has been removed, so starting a file over does not use up a
    // second place. With 64 open on one side, the next new file is refused; the other side has its
    // own count.
    size_t open = 0;
    for (const auto& [id, entry] : pending_) open += entry.side == side ? 1 : 0;
    if (open >= maxPendingPerSide) {
        // Not a size matter: the user is told the real reason.
        log("[传输] ⛔️ 同一台设备同时传的文件已有 " + std::to_string(open) +
            " 个 ⇒ 拒收 id=" + esc(packet.id));
        events_.note(LMFormat("%@ 同时发来的文件超过 %@ 个，「%@」已拒收",
                              {displayName(sender), maxPendingPerSide, packet.fileName}));
        return;
    }
    Pending entry;
    entry.packet = packet;
    entry.side = side;
    entry.sender = sender;
    entry.lastActivityAt = clock_.uptime();
    entry.at = firstMessageAt(packet, arrivedAt);
    std::string error;
    // The part is named by a UUID made here rather than by the packet id, so text from the peer
    // never becomes part of a path.
    const auto uuid = platform::crypto::makeUUIDString(random_);
    // Without a UUID or a part file the entry is still added, with `fd` at -1 and the reason in
    // `writeError`. Its chunks are counted but not written, and the end puts a failed item in the
    // history.
    if (!uuid) {
        entry.writeError = "没有安全随机数";
    } else if (auto part = inbox_.createPart(*uuid, error)) {
        entry.fd = part->fd;
        entry.partPath = std::move(part->path);
    } else {
        entry.writeError = error;
    }
    pending_.emplace(packet.id, std::move(entry));
}

// Accepts a chunk only at the exact offset reached so far. Chunks with an unknown id, such as
// those after a refusal or a time-out, are ignored.
void TransferReceiver::chunk(const TransferPacket& packet, const platform::Bytes& body) {
    const auto it = pending_.find(packet.id);
    if (it == pending_.end()) return;
    Pending& entry = it->second;
    const int64_t length = static_cast<int64_t>(body.size());
    // A chunk must continue the file exactly and fit one chunk.
    const bool fits =
        packet.offset == entry.received && packet.chunkBytes == length && length <= TransferLimits::chunkBytes;
    // `received` never passes the announced total, so this subtraction cannot go negative, whereas
    // adding the length first could overflow. With 1000 announced and 900 received, a chunk of 200
    // exceeds the 100 left.
    if (fits && length > entry.packet.totalBytes - entry.received) {
        // The sender lied about the size: what it sends can never make the announced file, so
        // the file is refused now, once, and shows in the history as failed.
        log("[传输] ⚠️ 文件超出宣称的大小：id=" + esc(packet.id) + " 宣称 " +
            std::to_string(entry.packet.totalBytes) + " 字节，已收 " + std::to_string(entry.received) +
            "，这一片又有 " + std::to_string(length) + " ⇒ 拒收整个文件");
        // `entry` refers into the table, so it is moved out before the erase that would leave the
        // reference dangling.
        Pending refused = std::move(entry);
        pending_.erase(it);
        discard(refused);
        events_.progress(std::nullopt);
        fail(refused);
        return;
    }
    // The chunk is dropped but the file stays open: with 4096 bytes received, one at offset 8192
    // changes nothing, and the chunk at 4096 can still come. The idle time is not renewed.
    if (!fits) {
        log("[传输] ⚠️ 分片顺序异常：id=" + esc(packet.id) + " " +
            "期望 offset=" + std::to_string(entry.received) + " 实到 " + std::to_string(packet.offset));
        return;
    }
    if (entry.fd >= 0 && !write_(entry.fd, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()))) {
        // The disk gave up: keep counting, so the end still tells a whole file from a part.
        entry.writeError = std::strerror(errno);
        ::close(entry.fd);
        entry.fd = -1;
        ::unlink(entry.partPath.c_str());
    }
    // Start the disk on what has come so far, a few MiB at a time, so that the flush at the end
    // has little left to do and written pages do not pile up.
    constexpr int64_t kWriteBehind = 8 << 20;
    // True only when this chunk crosses a multiple of 8 MiB. Going from 16,777,000 to 16,778,000
    // bytes passes 16,777,216, so `upTo` is that value and the 8 MiB before it are started. This
    // only starts the writing; the flush in `save` is still what waits for the data.
    if (entry.fd >= 0 && (entry.received + length) / kWriteBehind != entry.received / kWriteBehind) {
        const int64_t upTo = (entry.received + length) / kWriteBehind * kWriteBehind;
        ::sync_file_range(entry.fd, upTo - kWriteBehind, kWriteBehind, SYNC_FILE_RANGE_WRITE);
    }
    entry.received += length;
    entry.lastActivityAt = clock_.uptime();
    events_.progress(static_cast<double>(entry.received) / static_cast<double>(entry.packet.totalBytes));
}

void TransferReceiver::end(const TransferPacket& packet) {
    const auto it = pending_.find(packet.id);
    if (it == pending_.end()) return;
    // Taken out of the table first, so from here on the entry belongs to this call, and a repeated
    // end message finds nothing.
    Pending entry = std::move(it->second);
    pending_.erase(it);
    events_.progress(std::nullopt);
    // Chunks are accepted only in sequence, so an equal count means that no piece is missing. A
    // short file gets a note but no history item.
    if (entry.received != entry.packet.totalBytes) {
        discard(entry);
        events_.note(LMFormat("「%@」传输不完整，已丢弃", {entry.packet.fileName}));
        return;
    }
    save(entry);
}

void TransferReceiver::save(Pending& entry) {
    const std::string name = savedName(entry);
    std::optional<std::string> saved;
    if (entry.fd >= 0 && !entry.writeError) {
        // Flushed before the move, so the final name is never given to data the disk has not
        // accepted.
        const bool flushed = ::fsync(entry.fd) == 0;
        // Closed even when the flush failed, and `fd` is reset so that `discard` does not close
        // the same number again.
        const bool closed = ::close(entry.fd) == 0;
        entry.fd = -1;
        std::string error;
        if (!flushed || !closed) {
            entry.writeError = std::strerror(errno);
        } else if (auto path = inbox_.publish(entry.partPath, name, error)) {
            saved = std::move(path);
        } else {
            entry.writeError = error;
        }
    }
    if (saved) {
        log("[传输] 收到 " + esc(name) + "（" + TransferLimits::sizeText(entry.received) + "）" + " → " + esc(*saved));
    } else {
        // `publish` leaves the part in place when it fails, so it is removed here. After a
        // successful move there is nothing left to discard.
        discard(entry);
        // The user's note sends them here, so the reason is written whatever the debug setting.
        LumaroGestureLog::write("[传输] ⚠️ 落盘失败：" + entry.writeError.value_or("未知错误"), true);
    }

    events_.append(historyItem(entry, name, saved));
    const auto slash = inbox_.directory().find_last_of('/');
    const std::string folderName =
        slash == std::string::npos ? inbox_.directory() : inbox_.directory().substr(slash + 1);
    events_.note(saved ? LMFormat("收到 %@，已存到「%@」文件夹", {name, folderName})
                       : LMFormat("收到 %@，但写盘失败（详情见日志）", {name}));
}

std::string TransferReceiver::savedName(const Pending& entry) const {
    const TransferPacket& packet = entry.packet;
    // The packet's own name wins when `safeName` accepts it; the made-up one uses the current wall
    // time, not the time the file was sent.
    return TransferInboxNames::safeName(packet.fileName)
        .value_or(TransferInboxNames::generatedName(entry.sender, clock_.wallTime(), packet.mimeType));
}

MacTransferItem TransferReceiver::historyItem(const Pending& entry, const std::string& name,
                                              const std::optional<std::string>& saved) const {
    MacTransferItem item;
    item.id = entry.packet.id;
    item.fromMe = false;
    // In its place by its first message, ahead of what the tablet sent while its chunks came;
    // new to the user from now.
    item.at = entry.at;
    item.arrivedAt = clock_.wallTime();
    item.source = entry.sender;
    // A missing path is the one sign of failure, and it also leaves the item without a location to
    // show or open.
    item.failed = !saved;
    if (entry.packet.isImage()) {
        MacTransferItem::Image image;
        image.url = saved;
        // The preview is read back from the saved file, one image at a time, and only when small
        // enough to hold.
        if (saved && entry.received <= maxPreviewBytes) {
            if (auto bytes = platform::files::readFileBytes(*saved, maxPreviewBytes)) {
                image.preview = TransferPreview(std::move(*bytes));
            }
        }
        item.body = std::move(image);
    } else {
        item.body = MacTransferItem::File{name, saved, entry.received};
    }
    return item;
}

// Expects an entry already discarded and out of the table; it only reports.
void TransferReceiver::fail(const Pending& entry) {
    events_.append(historyItem(entry, savedName(entry), std::nullopt));
    events_.note(LMFormat("「%@」传输不完整，已丢弃", {entry.packet.fileName}));
}

// Can be called twice on one entry: the descriptor and the path are reset once used. Without that,
// a second close could hit an unrelated file that has since been given the same number.
void TransferReceiver::discard(Pending& entry) {
    if (entry.fd >= 0) {
        ::close(entry.fd);
        entry.fd = -1;
    }
    if (!entry.partPath.empty()) {
        ::unlink(entry.partPath.c_str());
        entry.partPath.clear();
    }
}
