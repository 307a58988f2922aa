/*
 * Turns the store's items into the plain data the list view draws, and carries out what a click or
 * a menu entry asks for. A published list goes through setItems, which swaps the items, rebuilds
 * the rows and the id index, tells the rowsChanged observers and may ask for a scroll. Selection,
 * the open reader and the playing audio live in the window, not here; a change to them bumps a
 * counter so that the rows are drawn again. Ids, not row numbers, come in from the view, and one
 * that has left the list is mostly ignored.
 */
#include "ui/transfer/TransferTranscript.h"

#include <algorithm>

#include "transfer/TransferPresentation.h"
#include "transfer/store/MacTransferStore.h"
#include "transfer/wire/TransferLimits.h"
#include "ui/transfer/TransferReader.h"
#include "ui/transfer/TransferWindowController.h"

// The gap is measured from the first item and not from the one before. Items at 0, 250 and 310
// seconds give two groups, since 310 - 0 is not under 300, although only 60 seconds part the last
// two.
std::vector<TransferTranscript::TimeGroup> TransferTranscript::groups(const std::vector<MacTransferItem>& items) {
    std::vector<TimeGroup> out;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        // Strictly less, measured from the group's first item; an older item joins too.
        if (!out.empty() && item.at - out.back().time < groupSeconds) {
            out.back().items.push_back(i);
            continue;
        }
        out.push_back({item.id, item.at, {i}});
    }
    return out;
}

// Flattens the same grouping into one list, with a label row ahead of each group's messages. The
// split rule must stay equal to the one in groups(), or labels and groups would disagree.
std::vector<TransferTranscript::Row> TransferTranscript::rows(const std::vector<MacTransferItem>& items) {
    std::vector<Row> out;
    // Room for about one label to four messages; more labels than that only cost a reallocation.
    out.reserve(items.size() + items.size() / 4 + 1);
    bool started = false;
    double groupTime = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const double at = items[i].at;
        // Written as "not less than" so that a time that is not a number starts a new group, as it
        // does in groups(), where the same comparison is false.
        if (!started || !(at - groupTime < groupSeconds)) {
            started = true;
            groupTime = at;
            out.push_back({Row::Kind::label, i, at});
        }
        out.push_back({Row::Kind::message, i, 0});
    }
    return out;
}

// A kind of "other" gets the plain document symbol and its size alone; the other kinds get their
// own symbol and a hint after the size. tapBubble reads the same face, so what the bubble promises
// and what a click does come from one decision.
TransferTranscript::FileFace TransferTranscript::fileFace(const MacTransferItem::File& file) {
    FileFace face;
    // The extension decides: no MIME type travels with a transcript file.
    face.kind = TransferKinds::of("", file.name);
    face.previewable = face.kind != TransferKind::other;
    face.symbol = face.previewable ? std::string(symbol(face.kind)) : "doc.fill";
    face.name = LMText(file.name);
    face.detail = TransferLimits::sizeText(file.bytes);
    if (face.previewable) face.detail += " · " + actionHint(face.kind);
    return face;
}

// Only a text can have the link. The cheap count below can only answer no; a yes comes from
// isLongText.
bool TransferTranscript::hasFullTextLink(const MacTransferItem& item) {
    const auto* text = std::get_if<MacTransferItem::Text>(&item.body);
    if (!text) return false;
    // No more than 40 code points is no more than 40 characters either: the character count,
    // which costs a break iterator, is needed only past that.
    const auto& t = text->text;
    // A text with a line break skips the shortcut, because the count of points alone does not
    // settle it.
    if (t.find('\n') == std::string::npos) {
        size_t points = 0;
        // Counts the bytes that start a UTF-8 code point, leaving out continuation bytes
        // (10xxxxxx). "é" is the two bytes C3 A9 and counts once.
        for (const char c : t) points += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        if (points <= 40) return false;
    }
    return MacTransferItem::isLongText(t);
}

// Takes the store's present items first, so that rows exist before a view asks for them, and then
// listens for later ones. The subscriptions capture this and are held in watches_, which goes with
// the transcript.
TransferTranscript::TransferTranscript(MacTransferWindow& window)
    : window_(window),
      thumbnails_(window.environment().thumbnails ? window.environment().thumbnails() : nullptr),
      items_(std::make_shared<const std::vector<MacTransferItem>>()) {
    auto& store = window_.store();
    setItems(std::make_shared<const std::vector<MacTransferItem>>(store.items().get()));
    watches_.push_back(
        store.items().subscribe([this](const std::vector<MacTransferItem>& items) { itemsPublished(items); }));
    watches_.push_back(window_.selectionMode().subscribe([this](const bool&) { bumpView(); }));
    watches_.push_back(window_.readerClosed().subscribe([this](const uint64_t&) { bumpView(); }));
    if (auto* notifications = window_.environment().notifications) {
        watches_.push_back(notifications->addObserver(lmTransferWindowDidShow,
                                                      [this](const platform::Notification&) { cameOnScreen(); }));
    }
}

TransferTranscript::~TransferTranscript() = default;

void TransferTranscript::itemsPublished(const std::vector<MacTransferItem>& items) {
    setItems(std::make_shared<const std::vector<MacTransferItem>>(items));
}

// Replaces the whole list, and a null list counts as an empty one. The order matters: items, rows
// and index must agree before the observers are told, as they may call item(), indexOf() or
// standInFor() at once.
void TransferTranscript::setItems(std::shared_ptr<const std::vector<MacTransferItem>> items) {
    if (!items) items = std::make_shared<const std::vector<MacTransferItem>>();
    const auto previous = items_;  // kept alive while compared
    const auto& old = *previous;
    const auto& now = *items;
    // The serial is still 0 only before the first list, which the constructor hands over. That
    // fill is reported as no append and asks for no scroll.
    const bool first = changeSerial_ == 0;
    // Holds when each old item is still at its place with the same id and source. A list equal to
    // the old one counts as an append of nothing; a shorter one never does.
    bool appendOnly = now.size() >= old.size();
    // An item's body never changes after it is made; only its source may.
    for (size_t i = 0; appendOnly && i < old.size(); ++i) {
        appendOnly = old[i].id == now[i].id && old[i].source == now[i].source;
    }
    const bool countChanged = old.size() != now.size();
    const size_t oldRows = rows_.size();
    items_ = std::move(items);
    // One linear pass; with an append the rows before the new ones come out unchanged, since a
    // label depends only on the items before it.
    rows_ = rows(*items_);
    // On an append the old positions are still right, so only the new tail is indexed. Going from
    // 400 items to 401 adds one entry instead of 401.
    if (appendOnly && !first) {
        for (size_t i = old.size(); i < items_->size(); ++i) index_[(*items_)[i].id] = i;
    } else {
        index_.clear();
        index_.reserve(items_->size());
        for (size_t i = 0; i < items_->size(); ++i) index_.emplace((*items_)[i].id, i);
        // A picture that left the transcript (past the history's cap, deleted) is never drawn
        // again: its thumbnail goes with it, so the cache holds no more than the history.
        if (thumbnails_) {
            for (const auto& item : old)
                if (item.isImage() && !index_.count(item.id)) thumbnails_->forget(item.id);
        }
    }
    // Observers run inside set(), and one of them may cause another setItems. The pointer from
    // before is therefore put back afterwards, so that an outer round still sees its own old list,
    // and outside a round it is null.
    const auto* told = before_;
    before_ = &old;
    // The rising serial makes two changes with the same row counts compare unequal.
    rowsChanged_.set({oldRows, rows_.size(), appendOnly && !first, ++changeSerial_});
    before_ = told;
    // Any change of the count scrolls, a deletion as well as an arrival; a changed source with the
    // count unchanged leaves the view where it is.
    if (!first && countChanged && !items_->empty()) requestScroll(true);
}

// The pointer leads into the current list and is good only until the next setItems. Callers that
// go on to change the store copy the item first.
const MacTransferItem* TransferTranscript::item(const std::string& id) const {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &(*items_)[it->second];
}

std::optional<size_t> TransferTranscript::indexOf(const std::string& id) const {
    auto it = index_.find(id);
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> TransferTranscript::standInFor(const std::string& id) const {
    if (!before_ || index_.count(id)) return std::nullopt;
    const auto& old = *before_;
    const auto gone = std::find_if(old.begin(), old.end(), [&](const MacTransferItem& i) { return i.id == id; });
    if (gone == old.end()) return std::nullopt;
    // Several may have gone at once (a multi-select delete): past all of them, not by rows.
    for (auto it = gone + 1; it != old.end(); ++it)
        if (index_.count(it->id)) return it->id;
    // Steps back inside the body, so the walk starts at the item before the gone one and can still
    // reach the first.
    for (auto it = gone; it != old.begin();)
        if (index_.count((--it)->id)) return it->id;
    return std::nullopt;
}

std::string TransferTranscript::timeLabel(double time) const {
    if (const auto* clock = window_.environment().clock) return TransferTimeText::string(time, *clock);
    return TransferTimeText::string(time, platform::RealClock::shared());
}

// A text reads as itself. The others take one of four formats, chosen by direction and by whether
// the size is known.
std::string TransferTranscript::accessibleName(const MacTransferItem& item) const {
    if (const auto text = item.text()) return LMText(*text);
    std::string name;
    std::optional<int64_t> bytes;
    if (const auto* file = std::get_if<MacTransferItem::File>(&item.body)) {
        name = file->name;
        bytes = file->bytes;
    } else if (const auto* image = std::get_if<MacTransferItem::Image>(&item.body)) {
        // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole string is the
        // name. A missing URL, or one that ends in a slash, falls back to the general picture
        // name.
        const auto slash = image->url ? image->url->rfind('/') : std::string::npos;
        name = image->url && slash + 1 < image->url->size() ? image->url->substr(slash + 1) : LMText(pictureName);
        // The bytes of a picture too large to hold were never counted.
        if (!image->preview.empty()) bytes = static_cast<int64_t>(image->preview.size());
    }
    const std::string time = timeLabel(item.at);
    if (!bytes) return LMFormat(item.fromMe ? sentNoSize : receivedNoSize, {name, time});
    return LMFormat(item.fromMe ? sentName : receivedName, {name, TransferLimits::sizeText(*bytes), time});
}

std::string TransferTranscript::accessibleDescription(const MacTransferItem& item) const {
    const char* kind = item.text() ? textKind : item.isImage() ? pictureName : fileKind;
    return LMText(kind) + " · " + TransferReader::metaLine(item, timeLabel(item.at));
}

// The save and share actions hold copies of the callback and the item, so they still work on that
// item after the list has moved on. The select and delete actions hold this and must not run after
// the transcript is gone.
std::vector<TransferTranscript::MenuEntry> TransferTranscript::messageActions(const MacTransferItem& item) {
    const auto& env = window_.environment();
    std::vector<MenuEntry> entries;
    entries.push_back({"", MenuEntry::Role::divider, nullptr});
    entries.push_back({LMShown("保存到…"), MenuEntry::Role::plain, [save = env.saveItems, item] {
                           if (save) save({item});
                       }});
    entries.push_back({LMShown("分享"), MenuEntry::Role::plain, [share = env.share, item] {
                           if (share) share({item});
                       }});
    entries.push_back({LMShown("多选"), MenuEntry::Role::plain, [this, id = item.id] {
                           // The tick is set before the mode, so watchers of the mode already find
                           // the message selected.
                           window_.selectedIDs.insert(id);
                           window_.selectionMode().set(true);
                           bumpView();
                       }});
    entries.push_back({"", MenuEntry::Role::divider, nullptr});
    entries.push_back({LMShown("删除"), MenuEntry::Role::destructive, [this, id = item.id] {
                           // The store publishes the shorter list before this returns.
                           store().remove({id});
                           window_.selectedIDs.erase(id);
                           bumpView();
                       }});
    return entries;
}

// An unknown id gives an empty menu. Otherwise the entries for the item's kind come first and the
// shared tail follows.
std::vector<TransferTranscript::MenuEntry> TransferTranscript::menu(const std::string& id) {
    const auto* found = item(id);
    if (!found) return {};
    const MacTransferItem item = *found;  // the list may change while the menu is open
    std::vector<MenuEntry> entries;
    auto* storePtr = &store();
    if (std::holds_alternative<MacTransferItem::Text>(item.body)) {
        entries.push_back({LMShown("查看全文"), MenuEntry::Role::plain, [this, item] {
                               window_.reading = item;
                               bumpView();
                           }});
        entries.push_back(
            {LMShown("复制全文"), MenuEntry::Role::plain, [storePtr, item] { storePtr->copyToPasteboard(item); }});
    } else {
        const bool image = item.isImage();
        entries.push_back(
            {LMShown("打开"), MenuEntry::Role::plain, [storePtr, item] { storePtr->openWithDefaultApp(item); }});
        entries.push_back({LMShown("在文件管理器中显示"), MenuEntry::Role::plain,
                           [storePtr, item] { storePtr->revealInFinder(item); }});
        entries.push_back({image ? LMShown("复制图片") : LMShown("复制路径"), MenuEntry::Role::plain,
                           [storePtr, item] { storePtr->copyToPasteboard(item); }});
    }
    auto tail = messageActions(item);
    entries.insert(entries.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    return entries;
}

// erase() returns how many it removed: 0 means the id was not ticked, so it is added.
void TransferTranscript::toggleSelected(const std::string& id) {
    auto& ids = window_.selectedIDs;
    if (!ids.erase(id)) ids.insert(id);
    bumpView();
}

void TransferTranscript::tapRow(const std::string& id) {
    if (selectionMode()) toggleSelected(id);
}

// While selecting, each click is a tick, whatever the message is. Only outside that mode does the
// kind decide.
void TransferTranscript::tapBubble(const std::string& id) {
    if (selectionMode()) return toggleSelected(id);
    const auto* found = item(id);
    if (!found) return;
    // Copied because the calls below go to the store, which may publish a new list and leave the
    // found pointer dangling.
    const MacTransferItem item = *found;
    if (std::holds_alternative<MacTransferItem::Image>(item.body)) return store().openWithDefaultApp(item);
    const auto* file = std::get_if<MacTransferItem::File>(&item.body);
    if (!file) return;  // a text bubble's clicks select its text
    const auto face = fileFace(*file);
    if (face.kind == TransferKind::audio) {
        // A second click on the card that is playing clears the id; a click on another card moves
        // it there.
        setPlayingAudio(window_.playingAudioID == item.id ? std::nullopt : std::optional<std::string>(item.id));
    } else if (face.previewable) {
        store().openWithDefaultApp(item);
    } else if (!file->url) {
        store().note(notLocal);
    } else {
        store().revealInFinder(item);
    }
}

// The reader gets a copy, so it keeps its text when the message leaves the list.
void TransferTranscript::openFullText(const std::string& id) {
    if (selectionMode()) return toggleSelected(id);
    if (const auto* found = item(id)) {
        window_.reading = *found;
        // A restored long text holds only its start: the reader gets the whole text.
        if (auto whole = MacTransferStore::wholeText(*found)) {
            // The full text replaces the start in the reader's copy only, and its textFile is
            // cleared because the body now holds everything. The list's own item stays as it was.
            window_.reading->body = MacTransferItem::Text{std::move(*whole)};
            window_.reading->textFile.reset();
        }
        bumpView();
    }
}

void TransferTranscript::setPlayingAudio(std::optional<std::string> id) {
    if (window_.playingAudioID == id) return;
    window_.playingAudioID = std::move(id);
    bumpView();
}

// Failures are cleared before the redraw, so the rows drawn by that bump may try their pictures
// again.
void TransferTranscript::cameOnScreen() {
    if (thumbnails_) thumbnails_->newShow();
    // Labels read today and yesterday against the moment of this show.
    bumpView();
    if (items_->empty()) return;
    auto* executor = window_.environment().executor;
    if (!executor) return requestScroll(false);
    // The scroll waits a turn of the main queue. By then the transcript may be gone or its list
    // empty, so the weak token is tested before this is touched, and the items are looked at
    // again.
    executor->mainQueue().async([alive = std::weak_ptr<bool>(alive_), this] {
        if (alive.lock() && !items_->empty()) requestScroll(false);
    });
}

void TransferTranscript::requestScroll(bool animated) {
    if (scrollToLatest) scrollToLatest(animated);
}

// The number itself means nothing; counting up gives the observers a new value at each bump.
void TransferTranscript::bumpView() { viewChanged_.set(viewChanged_.get() + 1); }
