#pragma once

#include <string>
#include <vector>

#include "l10n/LMText.h"
#include "transfer/store/MacTransferItem.h"

class TransferTranscript;

// The bar shown while selecting messages: how many are ticked, and save, share, delete, done.
class TransferSelectionBar {
public:
    struct Chip {
        std::string title;  // through LMText
        bool enabled = false;
        bool destructive = false;
        bool operator==(const Chip&) const = default;
    };
    enum class Action { save, share, remove, done };

    explicit TransferSelectionBar(TransferTranscript& transcript);

    bool isShown() const;
    // The bundle table's text, shown as written.
    std::string counter() const;
    std::vector<Chip> chips() const;
    // The ticked messages still in the transcript, in transcript order.
    std::vector<MacTransferItem> selectedItems() const;

    void press(Action action);
    void save();
    void share();
    void remove();
    void done();

private:
    TransferTranscript& transcript_;
};
