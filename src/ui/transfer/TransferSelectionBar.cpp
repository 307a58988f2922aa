/*
 * Turns the window's set of ticked ids into the bar's counter, chips and actions. save() and
 * share() resolve the ids to messages and pass those to the environment's hooks, leaving the
 * selection as it is; remove() gives the ids themselves to the store and then ends selection mode
 * through done().
 */
#include "ui/transfer/TransferSelectionBar.h"

#include "transfer/store/MacTransferStore.h"
#include "ui/transfer/TransferTranscript.h"

TransferSelectionBar::TransferSelectionBar(TransferTranscript& transcript) : transcript_(transcript) {}

bool TransferSelectionBar::isShown() const { return transcript_.selectionMode(); }

std::string TransferSelectionBar::counter() const {
    const auto& ids = transcript_.window().selectedIDs;
    // Looked up by the Chinese text, as the app's own strings are.
    if (ids.empty()) return LMText("点消息来选中");
    // Counts ids, not the messages they resolve to: three ids of which one has no message in the
    // transcript still count as 3.
    return LMFormat("已选 %@ 条", {ids.size()});
}

std::vector<TransferSelectionBar::Chip> TransferSelectionBar::chips() const {
    const bool any = !transcript_.window().selectedIDs.empty();
    // Done stays enabled with nothing ticked, so selection mode can be left without acting.
    return {{LMShown("保存"), any, false},
            {LMShown("分享"), any, false},
            {LMShown("删除"), any, true},
            {LMShown("完成"), true, false}};
}

std::vector<MacTransferItem> TransferSelectionBar::selectedItems() const {
    const auto& ids = transcript_.window().selectedIDs;
    std::vector<MacTransferItem> out;
    if (ids.empty()) return out;
    // Walking the transcript instead of the id set gives the transcript's order and drops ids that
    // no longer have a message.
    for (const auto& item : transcript_.items()) {
        if (ids.count(item.id)) out.push_back(item);
    }
    return out;
}

void TransferSelectionBar::press(Action action) {
    switch (action) {
        case Action::save:
            return save();
        case Action::share:
            return share();
        case Action::remove:
            return remove();
        case Action::done:
            return done();
    }
}

void TransferSelectionBar::save() {
    if (transcript_.window().selectedIDs.empty()) return;
    const auto items = selectedItems();
    const auto& env = transcript_.window().environment();
    // Ids may be ticked and yet resolve to no message; then neither hook runs.
    if (items.size() == 1) {
        if (env.saveOne) env.saveOne(items.front());
    } else if (items.size() > 1) {
        if (env.saveMany) env.saveMany(items);
    }
}

void TransferSelectionBar::share() {
    if (transcript_.window().selectedIDs.empty()) return;
    // With every ticked message gone the controller says there is nothing to share.
    const auto& env = transcript_.window().environment();
    if (env.share) env.share(selectedItems());
}

void TransferSelectionBar::remove() {
    auto& window = transcript_.window();
    if (window.selectedIDs.empty()) return;
    const auto ids = window.selectedIDs;
    transcript_.store().remove(ids);
    done();
}

void TransferSelectionBar::done() {
    auto& window = transcript_.window();
    // The ids go before the mode changes, so an observer called from set() already finds the
    // selection empty.
    window.selectedIDs.clear();
    window.selectionMode().set(false);
    transcript_.bumpView();
}
