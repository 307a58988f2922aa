#pragma once

#include <string>
#include <vector>

#include "core/protocol/LumaroMessage.h"
#include "platform/ByteBuffer.h"

// The transfer store and the clipboard history as the hub drives them. Each interface is shaped as
// its owner offers it; the hub calls it on the thread its dispatcher runs on (a link's queue)
// unless a method says otherwise, and the owner does its own locking or queue hand-off. The idle
// stand-ins are in HubServices.cpp.

// Files, texts and their history, both ways.
class MacTransferStoreSeam {
public:
    enum class Side { primary, secondary };
    virtual ~MacTransferStoreSeam() = default;
    // This Mac takes part in transfers now: the hub passes a tablet's transfers on to the other
    // tablet only then. Any thread.
    virtual bool takesTransfers() const = 0;
    // Processes one transfer message on the store's own queue.
    virtual void receive(const TransferPacket& packet, const platform::Bytes& body, Side from) = 0;
    virtual void handleSync(const TransferSyncPacket& packet, Side from) = 0;
};

class MacClipboardHistorySeam {
public:
    virtual ~MacClipboardHistorySeam() = default;
    virtual void start() = 0;
    // The recent texts as the tablet's list shows them.
    virtual std::vector<std::string> previewItems() = 0;
    // Queues the paste; an index outside the history is logged and ignored.
    virtual void pasteItem(int index) = 0;
};
