#pragma once

#include <QAbstractListModel>

#include <optional>
#include <string>

#include "ui/transfer/TransferTranscript.h"

namespace lumaro::qt {

// The transcript's rows for the list view: the model's label and message rows, and one row for
// the audio card under the playing item's bubble.
class TranscriptListModel final : public QAbstractListModel {
public:
    explicit TranscriptListModel(TransferTranscript& transcript, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    struct Place {
        bool card = false;
        const TransferTranscript::Row* row = nullptr;  // null for the card
    };
    Place place(int row) const;
    // The list row of a message, if it is listed.
    std::optional<int> rowOf(const std::string& id) const;
    const MacTransferItem* itemAt(int row) const;

    // Follows the transcript's rows; true when rows were only added at the end.
    bool sync(const TransferTranscript::Change& change);
    // Puts the card row under this message (or removes it).
    void setCardAfter(std::optional<std::string> id);
    const std::optional<std::string>& cardID() const { return cardID_; }
    std::optional<int> cardRow() const;

private:
    int transcriptRows() const { return static_cast<int>(transcript_.rowList().size()); }
    TransferTranscript& transcript_;
    int count_ = 0;
    std::optional<std::string> cardID_;
    int cardAfter_ = -1;  // the card follows this transcript row
};

}  // namespace lumaro::qt
