#pragma once

#include <vector>

#include "net/HubSeams.h"
#include "transfer/TransferSyncPacket.h"
#include "transfer/store/MacTransferItem.h"

// Where the transcript's history will be kept and synced with the tablets. Until that lands the
// store runs with the idle hooks: nothing is restored, saved or answered.
class TransferHistoryHooks {
public:
    virtual ~TransferHistoryHooks() = default;
    // The transcript to start with.
    virtual std::vector<MacTransferItem> restore() = 0;
    // Main queue, after each change of the transcript.
    virtual void transcriptChanged(const std::vector<MacTransferItem>& items) = 0;
    // Writes at once and returns when written.
    virtual void flush() = 0;
    // A tablet's history exchange, on the link's queue.
    virtual void handleSync(const TransferSyncPacket& packet, MacTransferStoreSeam::Side from) = 0;
};

class IdleTransferHistory final : public TransferHistoryHooks {
public:
    std::vector<MacTransferItem> restore() override { return {}; }
    void transcriptChanged(const std::vector<MacTransferItem>&) override {}
    void flush() override {}
    void handleSync(const TransferSyncPacket&, MacTransferStoreSeam::Side) override {}
};
