/*
 * Presents the transcript's rows as one flat list for the view and slips in at most one extra row
 * for the audio card. The transcript stays the owner of rows and items; this side keeps the row
 * count last announced and the transcript row the card follows, and translates between the two
 * numberings. After a change, sync must run before setCardAfter, since a reset drops the card row.
 */
#include "ui/transfer/qt/TranscriptListModel.h"

#include <algorithm>

#include "l10n/LMText.h"
#include "ui/transfer/qt/QtText.h"

namespace lumaro::qt {

namespace {

using Row = TransferTranscript::Row;

}  // namespace

TranscriptListModel::TranscriptListModel(TransferTranscript& transcript, QObject* parent)
    : QAbstractListModel(parent), transcript_(transcript), count_(transcriptRows()) {}

// Counts from count_, the number last announced, not the transcript's live one, so the total
// changes only between the begin and end calls.
int TranscriptListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count_ + (cardAfter_ >= 0 ? 1 : 0);
}

QVariant TranscriptListModel::data(const QModelIndex& index, int role) const {
    if (role == Qt::AccessibleDescriptionRole) {
        const auto* item = itemAt(index.row());
        return item ? q(transcript_.accessibleDescription(*item)) : QVariant();
    }
    if (role != Qt::AccessibleTextRole && role != Qt::DisplayRole) return {};
    const auto place = this->place(index.row());
    // The audio card's row is named by the file it plays.
    if (place.card) {
        const auto* playing = cardID_ ? transcript_.item(*cardID_) : nullptr;
        return playing ? q(transcript_.accessibleName(*playing)) : QVariant();
    }
    if (!place.row) return {};
    if (place.row->kind == Row::Kind::label) return q(transcript_.timeLabel(place.row->time));
    return q(transcript_.accessibleName(transcript_.items()[place.row->item]));
}

// With the card after transcript row 3, list row 4 is the card and list row 5 is transcript row 4.
// A row out of range also comes back as a card with a null row.
TranscriptListModel::Place TranscriptListModel::place(int row) const {
    if (cardAfter_ >= 0) {
        if (row == cardAfter_ + 1) return {true, nullptr};
        if (row > cardAfter_ + 1) --row;
    }
    if (row < 0 || row >= transcriptRows()) return {true, nullptr};
    return {false, &transcript_.rowList()[static_cast<size_t>(row)]};
}

std::optional<int> TranscriptListModel::cardRow() const {
    if (cardAfter_ < 0) return std::nullopt;
    return cardAfter_ + 1;
}

const MacTransferItem* TranscriptListModel::itemAt(int row) const {
    const auto p = place(row);
    if (p.card || !p.row || p.row->kind != Row::Kind::message) return nullptr;
    return &transcript_.items()[p.row->item];
}

// For rows label 0, message 0, label 1, message 1, item 1 skips the label that shares its index
// and lands on row 3, or on 4 with the card above it.
std::optional<int> TranscriptListModel::rowOf(const std::string& id) const {
    const auto index = transcript_.indexOf(id);
    if (!index) return std::nullopt;
    const auto& rows = transcript_.rowList();
    // Rows hold the items in order with labels between: search near the item's own index.
    const auto it = std::lower_bound(rows.begin(), rows.end(), *index, [](const Row& r, size_t i) {
        return r.item < i || (r.item == i && r.kind == Row::Kind::label);
    });
    if (it == rows.end() || it->item != *index) return std::nullopt;
    int row = static_cast<int>(it - rows.begin());
    if (cardAfter_ >= 0 && row > cardAfter_) ++row;
    return row;
}

bool TranscriptListModel::sync(const TransferTranscript::Change& change) {
    const int now = transcriptRows();
    if (change.appendOnly && now >= count_) {
        if (now > count_) {
            // rowCount() includes the card, so new rows start below it.
            const int first = rowCount();
            beginInsertRows({}, first, first + (now - count_) - 1);
            count_ = now;
            endInsertRows();
        }
        return true;
    }
    beginResetModel();
    count_ = now;
    cardAfter_ = -1;
    cardID_.reset();
    endResetModel();
    return false;
}

void TranscriptListModel::setCardAfter(std::optional<std::string> id) {
    // The old card row goes first, so that rowOf below counts without one.
    if (cardAfter_ >= 0) {
        beginRemoveRows({}, cardAfter_ + 1, cardAfter_ + 1);
        cardAfter_ = -1;
        cardID_.reset();
        endRemoveRows();
    }
    if (!id) return;
    const auto row = rowOf(*id);
    if (!row) return;
    beginInsertRows({}, *row + 1, *row + 1);
    cardAfter_ = *row;
    cardID_ = id;
    endInsertRows();
}

}  // namespace lumaro::qt
