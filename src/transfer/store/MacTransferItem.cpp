/*
 * Holds picture bytes for the transcript under one process-wide budget, and answers questions
 * about transcript items. Copies of a preview share one slot; the budget lists the slots by age
 * without owning them, and one lock guards the list, the total and every slot's bytes. A new
 * preview pushes older ones out, and a slot that ends while it still has bytes takes its size off
 * the total.
 */
#include "transfer/store/MacTransferItem.h"

#include <deque>
#include <mutex>
#include <vector>

#include "platform/UnicodeText.h"
#include "transfer/wire/TransferLimits.h"

// --------------------------------------------------------------------------------------------
// Previews: one budget for the process, the oldest giving their bytes up first.

struct TransferPreview::Slot {
    std::shared_ptr<const platform::Bytes> bytes;  // under the budget's lock
    size_t size = 0;
    ~Slot();
};

namespace {

struct PreviewBudget {
    std::mutex lock;
    // The sum of the sizes of the slots that still have their bytes.
    size_t held = 0;
    std::deque<std::weak_ptr<TransferPreview::Slot>> order;  // oldest first
};

PreviewBudget& budget() {
    static auto* shared = new PreviewBudget;  // outlives every preview, also at exit
    return *shared;
}

}  // namespace

TransferPreview::Slot::~Slot() {
    auto& b = budget();
    std::lock_guard guard(b.lock);
    // A slot that gave its bytes up was taken off the total then; subtracting again would make the
    // unsigned total wrap.
    if (bytes) b.held -= size;
}

TransferPreview::TransferPreview(platform::Bytes bytes) : size_(bytes.size()) {
    // Without bytes there is no slot, so two empty previews compare equal by their null slots.
    if (bytes.empty()) return;
    slot_ = std::make_shared<Slot>();
    slot_->size = size_;
    auto held = std::make_shared<const platform::Bytes>(std::move(bytes));
    // Slots given up here are let go after the lock: a last reference ends a slot, whose
    // destructor takes the lock too.
    std::vector<std::shared_ptr<Slot>> givenUp;
    auto& b = budget();
    // Declared after `givenUp`, so the lock is released before that vector is destroyed.
    std::lock_guard guard(b.lock);
    std::erase_if(b.order, [](const std::weak_ptr<Slot>& w) { return w.expired(); });
    slot_->bytes = std::move(held);
    b.held += size_;
    b.order.push_back(slot_);
    // With a budget of 256 MiB and 250 held, adding 20 makes 270; an oldest slot of 30 gives way
    // and 240 remain. The slot just added is last in the list and is never pushed out here.
    while (b.held > budgetBytes && b.order.size() > 1) {
        auto oldest = b.order.front().lock();
        b.order.pop_front();
        // A slot whose last reference has just ended takes its own size off once its destructor
        // gets the lock.
        if (!oldest || !oldest->bytes) continue;
        b.held -= oldest->size;
        oldest->bytes.reset();
        givenUp.push_back(std::move(oldest));
    }
}

std::shared_ptr<const platform::Bytes> TransferPreview::bytes() const {
    if (!slot_) return nullptr;
    std::lock_guard guard(budget().lock);
    return slot_->bytes;
}

bool TransferPreview::operator==(const TransferPreview& other) const {
    if (slot_ == other.slot_) return true;
    if (size_ != other.size_) return false;
    // The shared pointers keep both byte arrays alive, so the comparison runs without the lock
    // even if the slots give way meanwhile.
    const auto mine = bytes();
    const auto theirs = other.bytes();
    return mine && theirs && *mine == *theirs;
}

size_t TransferPreview::heldBytes() {
    auto& b = budget();
    std::lock_guard guard(b.lock);
    return b.held;
}

// --------------------------------------------------------------------------------------------

std::optional<std::string> MacTransferItem::text() const {
    if (const auto* t = std::get_if<Text>(&body)) return t->text;
    return std::nullopt;
}

std::optional<std::string> MacTransferItem::fileURL() const {
    if (const auto* image = std::get_if<Image>(&body)) return image->url;
    if (const auto* file = std::get_if<File>(&body)) return file->url;
    return std::nullopt;
}

TransferKind MacTransferItem::kind() const {
    if (std::holds_alternative<Image>(body)) return TransferKind::image;
    // An item keeps no MIME type, so the name's extension alone decides.
    if (const auto* file = std::get_if<File>(&body)) return TransferKinds::of("", file->name);
    return TransferKind::other;
}

std::optional<std::string> MacTransferItem::syncPlaceholder() const {
    if (std::holds_alternative<Image>(body)) {
        return "［图片］已存到 Mac 的「下载 → Corvix」（离线期间收到，只同步了这条记录）";
    }
    if (const auto* file = std::get_if<File>(&body)) {
        return "［文件］" + file->name + " \u00B7 " + TransferLimits::sizeText(file->bytes) +
               "（在 Mac 上，离线期间只同步了这条记录）";
    }
    return std::nullopt;
}

bool MacTransferItem::isLongText(std::string_view text) {
    if (text.find('\n') != text.npos) return true;
    // The prefix is shorter than the text only if something follows the fortieth character, so
    // exactly 40 are not long.
    return platform::prefixOfCharacters(text, 40).size() < text.size();
}
