#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Executor.h"
#include "platform/Geometry.h"
#include "platform/ImageDecoder.h"
#include "platform/Subscription.h"
#include "transfer/store/MacTransferItem.h"

// The small copies of transcript images, by item id. The header is read on the main queue (so a
// bubble knows its size at once); the picture is decoded, already scaled into its box, on a
// global queue, and the main queue takes the finished thumbnail and tells the watchers. An
// image that fails is not kept, and is tried again only after the window is shown anew.
class TransferThumbnailCache : public std::enable_shared_from_this<TransferThumbnailCache> {
public:
    static constexpr platform::Size defaultMaxSize{250, 180};
    static constexpr size_t defaultCountLimit = 400;
    // Larger pictures are not decoded at all: their bubble says it cannot show them.
    static constexpr double maxPixels = 100'000'000;

    struct Environment {
        platform::Executor* executor = nullptr;
        std::shared_ptr<platform::ImageDecoder> decoder;
        size_t countLimit = defaultCountLimit;
    };

    enum class State { ready, decoding, unavailable };
    struct Lookup {
        State state = State::unavailable;
        platform::PixelSize size;                             // ready and decoding
        std::shared_ptr<const platform::DecodedImage> image;  // ready
    };

    static std::shared_ptr<TransferThumbnailCache> make(Environment environment);

    // --- main queue ---
    // The thumbnail of the item's image: kept, under way (its size known), or none to show. A
    // kept one is answered without looking at `data`. Otherwise `data` (the preview bytes, may
    // be null or empty) is used when its header reads, else the item's local file.
    Lookup thumbnail(const MacTransferItem& item, const platform::Bytes* data, platform::Size maxSize = defaultMaxSize);
    // The same with bytes the decoder may share rather than copy.
    Lookup thumbnail(const MacTransferItem& item, std::shared_ptr<const platform::Bytes> data,
                     platform::Size maxSize = defaultMaxSize);
    // Only the size the thumbnail will have, from the header; decodes nothing. None: the
    // bubble shows its fallback text.
    std::optional<platform::PixelSize> measure(const MacTransferItem& item, const platform::Bytes* data,
                                               platform::Size maxSize = defaultMaxSize);
    // Drops what is kept for the id: its thumbnail, a decode under way, a failure, its header.
    void forget(const std::string& id);
    // The window is shown again: pictures that failed may be tried once more.
    void newShow();
    // Called on the main queue with the id of each thumbnail that has finished (made or failed).
    [[nodiscard]] platform::Subscription onFinished(std::function<void(const std::string& id)> watcher);

    size_t count() const { return order_.size(); }
    bool contains(const std::string& id) const { return entries_.count(id) != 0; }
    size_t pendingCount() const { return pending_.size(); }

    // The box-fitted size: never enlarged, each side rounded half away from zero and at least 1;
    // a source with a side of 1 or less stays as it is.
    static platform::PixelSize targetSize(platform::PixelSize source, platform::Size maxSize);

private:
    explicit TransferThumbnailCache(Environment environment);
    struct Header {
        std::optional<platform::PixelSize> target;  // none: nothing to show
        bool fromData = false;
    };
    Header header(const MacTransferItem& item, const platform::Bytes* data, platform::Size maxSize);
    Lookup lookup(const MacTransferItem& item, const platform::Bytes* data,
                  std::shared_ptr<const platform::Bytes> shared, platform::Size maxSize);
    void finish(const std::string& id, uint64_t ticket, std::optional<platform::DecodedImage> image);
    void notify(const std::string& id);

    Environment env_;
    // Least recently used first.
    std::list<std::string> order_;
    struct Entry {
        std::shared_ptr<const platform::DecodedImage> image;
        std::list<std::string>::iterator place;
    };
    std::unordered_map<std::string, Entry> entries_;
    struct Pending {
        platform::PixelSize size;
        uint64_t ticket = 0;
    };
    std::unordered_map<std::string, Pending> pending_;
    uint64_t nextTicket_ = 1;
    // Tried and failed during this show.
    std::set<std::string> failed_;
    // Header answers, by id and then box; bounded, dropped whole when full.
    std::unordered_map<std::string, std::vector<std::pair<platform::Size, Header>>> headers_;
    std::map<uint64_t, std::function<void(const std::string&)>> watchers_;
    uint64_t nextWatcher_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
