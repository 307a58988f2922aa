/*
 * Decodes scaled previews away from the main queue and keeps the most recently used ones. lookup()
 * measures an unknown image through header(), enters it in pending_ and posts the decode to a
 * worker; finish(), back on the main queue, moves the id to the ready or failed ones and tells the
 * watchers. The maps have no lock, so everything except the decode itself belongs on the main
 * queue.
 */
#include "ui/transfer/TransferThumbnailCache.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/log/LumaroGestureLog.h"

namespace {

// Enough for every image a long transcript measures; past it the answers are read again.
constexpr size_t kMaxHeaders = 8192;

}  // namespace

// The cache must be owned by a shared_ptr: lookup() relies on weak_from_this() to deliver its
// results.
std::shared_ptr<TransferThumbnailCache> TransferThumbnailCache::make(Environment environment) {
    return std::shared_ptr<TransferThumbnailCache>(new TransferThumbnailCache(std::move(environment)));
}

TransferThumbnailCache::TransferThumbnailCache(Environment environment) : env_(std::move(environment)) {
    if (!env_.decoder) env_.decoder = std::make_shared<platform::NoImageDecoder>();
    // With a limit of 0, finish() would evict each picture right after storing it.
    if (env_.countLimit == 0) env_.countLimit = 1;
}

platform::PixelSize TransferThumbnailCache::targetSize(platform::PixelSize source, platform::Size maxSize) {
    if (source.width <= 1 || source.height <= 1) return source;
    const double w = source.width;
    const double h = source.height;
    // 4000 × 3000 into 200 × 200 gives ratios 0.05 and 0.067; the smaller wins and the result is
    // 200 × 150. The 1.0 prevents enlarging.
    const double scale = std::min({maxSize.width / w, maxSize.height / h, 1.0});
    // std::round rounds halves away from zero.
    const int width = std::max(1, static_cast<int>(std::round(w * scale)));
    // 3000 × 2 into 200 × 200 would round the height from 0.13 to 0, hence the floor of 1.
    const int height = std::max(1, static_cast<int>(std::round(h * scale)));
    return {width, height};
}

// Remembers its answer per id and box, including one without a target, so repeated layouts do not
// read the image header again.
TransferThumbnailCache::Header TransferThumbnailCache::header(const MacTransferItem& item, const platform::Bytes* data,
                                                              platform::Size maxSize) {
    auto found = headers_.find(item.id);
    if (found != headers_.end()) {
        for (const auto& [box, answer] : found->second)
            if (box == maxSize) return answer;
    }
    Header answer;
    std::optional<platform::PixelSize> size;
    if (data && !data->empty()) {
        size = env_.decoder->pixelSize({data, {}});
        answer.fromData = size.has_value();
    }
    if (!size) {
        if (auto path = item.fileURL()) size = env_.decoder->pixelSize({nullptr, *path});
    }
    // Multiplied as doubles, because the product of two large int sides can overflow.
    if (size && size->width > 0 && size->height > 0 &&
        static_cast<double>(size->width) * static_cast<double>(size->height) <= maxPixels) {
        answer.target = targetSize(*size, maxSize);
    }
    if (found == headers_.end()) {
        if (headers_.size() >= kMaxHeaders) headers_.clear();
        found = headers_.emplace(item.id, std::vector<std::pair<platform::Size, Header>>{}).first;
    }
    found->second.emplace_back(maxSize, answer);
    return answer;
}

// Starts no decode. A ready or pending id reports the size fixed by its first lookup, even when
// maxSize differs now.
std::optional<platform::PixelSize> TransferThumbnailCache::measure(const MacTransferItem& item,
                                                                   const platform::Bytes* data,
                                                                   platform::Size maxSize) {
    if (auto it = entries_.find(item.id); it != entries_.end()) {
        return platform::PixelSize{it->second.image->width, it->second.image->height};
    }
    if (auto it = pending_.find(item.id); it != pending_.end()) return it->second.size;
    if (failed_.count(item.id)) return std::nullopt;
    return header(item, data, maxSize).target;
}

TransferThumbnailCache::Lookup TransferThumbnailCache::thumbnail(const MacTransferItem& item,
                                                                 const platform::Bytes* data, platform::Size maxSize) {
    return lookup(item, data, nullptr, maxSize);
}

TransferThumbnailCache::Lookup TransferThumbnailCache::thumbnail(const MacTransferItem& item,
                                                                 std::shared_ptr<const platform::Bytes> data,
                                                                 platform::Size maxSize) {
    // Taken before the call, because the order in which arguments are evaluated would not
    // guarantee get() runs before the move.
    const auto* raw = data.get();
    return lookup(item, raw, std::move(data), maxSize);
}

TransferThumbnailCache::Lookup TransferThumbnailCache::lookup(const MacTransferItem& item, const platform::Bytes* data,
                                                              std::shared_ptr<const platform::Bytes> shared,
                                                              platform::Size maxSize) {
    if (auto it = entries_.find(item.id); it != entries_.end()) {
        // Moves the id to the most recently used end; splice keeps the stored iterator valid.
        order_.splice(order_.end(), order_, it->second.place);
        const auto& image = it->second.image;
        return {State::ready, {image->width, image->height}, image};
    }
    if (auto it = pending_.find(item.id); it != pending_.end()) return {State::decoding, it->second.size, nullptr};
    if (failed_.count(item.id)) return {};
    const auto head = header(item, data, maxSize);
    if (!head.target) {
        // The caller learns of this failure from the return value, so the watchers are not called.
        failed_.insert(item.id);
        LumaroGestureLog::write("📮 传输窗：图片 " + LumaroGestureLog::escaped(item.id, 80) +
                                " 读不出尺寸或太大，不做预览");
        return {};
    }
    // Tells this decode from a later one of the same id: if forget() drops ticket 7 and a new
    // lookup takes 8, the late result of 7 is ignored.
    const uint64_t ticket = nextTicket_++;
    pending_[item.id] = {*head.target, ticket};
    // With no queue to decode on, the id fails at once and the watchers run before this returns.
    if (!env_.executor) {
        finish(item.id, ticket, std::nullopt);
        return {};
    }
    // The worker holds the bytes (shared, else its own copy): the item may be gone before it runs.
    std::shared_ptr<const platform::Bytes> bytes;
    // Bytes that could not be measured are not passed on; the worker then goes straight to the
    // path.
    if (head.fromData && data) bytes = shared ? std::move(shared) : std::make_shared<const platform::Bytes>(*data);
    const auto path = item.fileURL().value_or("");
    const auto target = *head.target;
    std::weak_ptr<TransferThumbnailCache> weak = weak_from_this();
    auto decoder = env_.decoder;
    auto* executor = env_.executor;
    executor->globalQueue(platform::Priority::userInitiated)
        .async([weak, decoder, executor, bytes, path, target, id = item.id, ticket] {
            std::optional<platform::DecodedImage> image;
            if (bytes) image = decoder->decodeScaled({bytes.get(), {}}, target.width, target.height);
            // Bytes with a readable header can still fail to decode, so the file gets a try as
            // well.
            if (!image && !path.empty()) image = decoder->decodeScaled({nullptr, path}, target.width, target.height);
            executor->mainQueue().async([weak, id, ticket, image = std::move(image)]() mutable {
                if (auto self = weak.lock()) self->finish(id, ticket, std::move(image));
            });
        });
    return {State::decoding, *head.target, nullptr};
}

void TransferThumbnailCache::finish(const std::string& id, uint64_t ticket,
                                    std::optional<platform::DecodedImage> image) {
    auto it = pending_.find(id);
    if (it == pending_.end() || it->second.ticket != ticket) return;  // forgotten meanwhile
    pending_.erase(it);
    if (!image) {
        failed_.insert(id);
        LumaroGestureLog::write("📮 传输窗：图片 " + LumaroGestureLog::escaped(id, 80) + " 解不开，不做预览");
        notify(id);
        return;
    }
    // lookup() makes an id pending only when it has no entry, so it never gets a second node here.
    // With a limit of 2 and a, b stored, adding c evicts a, which a later lookup decodes again.
    order_.push_back(id);
    entries_[id] = {std::make_shared<const platform::DecodedImage>(std::move(*image)), std::prev(order_.end())};
    while (order_.size() > env_.countLimit) {
        entries_.erase(order_.front());
        order_.pop_front();
    }
    notify(id);
}

void TransferThumbnailCache::forget(const std::string& id) {
    if (auto it = entries_.find(id); it != entries_.end()) {
        order_.erase(it->second.place);
        entries_.erase(it);
    }
    // A running decode is not stopped; without its pending entry, finish() discards the result.
    pending_.erase(id);
    failed_.erase(id);
    headers_.erase(id);
}

// Gives failed images another try. Header answers without a target must go too, or lookup() would
// fail again from memory without reading anything.
void TransferThumbnailCache::newShow() {
    failed_.clear();
    for (auto it = headers_.begin(); it != headers_.end();) {
        auto& boxes = it->second;
        boxes.erase(std::remove_if(boxes.begin(), boxes.end(), [](const auto& b) { return !b.second.target; }),
                    boxes.end());
        it = boxes.empty() ? headers_.erase(it) : std::next(it);
    }
}

platform::Subscription TransferThumbnailCache::onFinished(std::function<void(const std::string& id)> watcher) {
    const uint64_t key = nextWatcher_++;
    watchers_.emplace(key, std::move(watcher));
    std::weak_ptr<bool> alive = alive_;
    // The subscription may outlive the cache, so the token is checked before `this` is used.
    return platform::Subscription([this, alive, key] {
        if (alive.lock()) watchers_.erase(key);
    });
}

void TransferThumbnailCache::notify(const std::string& id) {
    auto watchers = watchers_;  // a watcher may unsubscribe
    for (auto& [key, watcher] : watchers) watcher(id);
}
