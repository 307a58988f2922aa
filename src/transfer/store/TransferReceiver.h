#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Base64.h"
#include "platform/Clock.h"
#include "platform/RandomSource.h"
#include "seams/HubTransferSeams.h"
#include "transfer/store/MacTransferItem.h"
#include "transfer/store/TransferInbox.h"
#include "transfer/wire/TransferPacket.h"

// The inbound half of transfer: reassembles files from their chunks into hidden part files of
// the inbox and turns complete texts and files into transcript items. Runs on the store's I/O
// queue only, so its table needs no lock; what it has to say goes out through `Events`.
class TransferReceiver {
public:
    using Side = MacTransferStoreSeam::Side;

    struct Events {
        std::function<void(MacTransferItem)> append;
        std::function<void(std::string)> note;
        std::function<void(std::optional<double>)> progress;
    };

    // A pending file is dropped once this long passes without an accepted chunk.
    static constexpr double idleTimeout = 120.0;
    // Files one tablet slot may have open at once. A tray of up to 20 files may announce every
    // file before the first chunk, so this is well above it; a pending file costs a descriptor,
    // not memory (its chunks go to disk as they come).
    static constexpr size_t maxPendingPerSide = 64;
    // Largest image whose bytes an item keeps for display.
    static constexpr int64_t maxPreviewBytes = 32 << 20;

    // Writes one chunk's bytes to a part file; false with errno set when the disk refuses.
    using ChunkWriter = std::function<bool(int fd, std::string_view bytes)>;

    TransferReceiver(TransferInbox inbox, const platform::Clock& clock, platform::RandomSource& random, Events events,
                     ChunkWriter write = {});
    // Closes and removes every part file still open.
    ~TransferReceiver();
    // The transcript's item for a received text; `now` (wall time) stands in for a missing time.
    static MacTransferItem textItem(const TransferPacket& packet, TransferSourceDevice sender, double now);
    TransferReceiver(const TransferReceiver&) = delete;
    TransferReceiver& operator=(const TransferReceiver&) = delete;

    // Where an item of the tablet's takes its place in the transcript: the time its first
    // message was sent (a file's `fileBegin`), or `arrivedAt` (wall time) when it carries none.
    // Items thus keep the order the tablet sent them in, however long a file's chunks take.
    static double firstMessageAt(const TransferPacket& packet, double arrivedAt);
    // The time-out sweep, then the message itself; `arrivedAt`: the wall time the link handed it
    // over, now when not given.
    void handle(const TransferPacket& packet, const platform::Bytes& body, TransferSourceDevice sender, Side side,
                std::optional<double> arrivedAt = std::nullopt);
    // Drops every pending file idle for longer than `idleTimeout`.
    void sweep();
    // The uptime at which the next pending file times out, if any is pending.
    std::optional<double> nextDeadline() const;
    size_t pendingCount() const { return pending_.size(); }
    const TransferInbox& inbox() const { return inbox_; }

private:
    struct Pending {
        TransferPacket packet;  // the fileBegin
        Side side = Side::primary;
        TransferSourceDevice sender = TransferSourceDevice::ipad;
        int fd = -1;
        std::string partPath;
        std::optional<std::string> writeError;
        int64_t received = 0;
        double lastActivityAt = 0;
        double at = 0;  // the item's place: `firstMessageAt` of the fileBegin
    };

    void begin(const TransferPacket& packet, TransferSourceDevice sender, Side side, double arrivedAt);
    void chunk(const TransferPacket& packet, const platform::Bytes& body);
    void end(const TransferPacket& packet);
    void save(Pending& entry);
    // The name the file takes in the inbox: its own where that is safe, else one made up.
    std::string savedName(const Pending& entry) const;
    // The history entry of a file from the tablet, at `saved` in the inbox (none: it failed).
    MacTransferItem historyItem(const Pending& entry, const std::string& name,
                                const std::optional<std::string>& saved) const;
    // The file's failed item in the transcript, with the note of a file that came incomplete.
    void fail(const Pending& entry);
    void discard(Pending& entry);
    void noteRefusal(const TransferPacket& packet, TransferSourceDevice sender);

    TransferInbox inbox_;
    const platform::Clock& clock_;
    platform::RandomSource& random_;
    Events events_;
    ChunkWriter write_;
    std::map<std::string, Pending> pending_;
};
