/*
 * Checks how picture thumbnails are sized, decoded, kept and dropped, using a scripted decoder
 * that counts header reads and decodes. A lookup answers at once with ready, decoding or
 * unavailable. A decode waits until the executor runs, after which the finished callback reports
 * the item's id and a second lookup gets the image. Entries are kept by item id, not by the bytes
 * passed in. The tests therefore count decodes and callbacks before and after running the executor
 * to show when work really happened.
 */
#include <gtest/gtest.h>

#include "platform/sim/ScriptedImageDecoder.h"
#include "platform/sim/VirtualExecutor.h"
#include "ui/transfer/TransferThumbnailCache.h"

namespace {

using platform::Bytes;
using platform::PixelSize;
using State = TransferThumbnailCache::State;

// The text only has to differ between pictures: the scripted decoder knows an image by its bytes
// and never parses them.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Only the id, preview and file path vary; the remaining fields are the same in all tests.
MacTransferItem pictureItem(std::string id, Bytes preview = {}, std::optional<std::string> url = std::nullopt) {
    return {std::move(id), MacTransferItem::Image{std::move(preview), std::move(url)}, false, 1000,
            TransferSourceDevice::ipad};
}

class TransferThumbnailCacheTest : public ::testing::Test {
protected:
    TransferThumbnailCacheTest() {
        // Looks at the current queue during each decode, so a decode that blocked the main queue
        // would show in the counter.
        decoder->onDecode([this] {
            if (executor.mainQueue().isCurrent()) ++decodesOnMain;
        });
        // The id is added for failed decodes as well as good ones. The subscription is kept as a
        // member so that a test can cancel it.
        finished = cache->onFinished([this](const std::string& id) { finishedIDs.push_back(id); });
    }

    // Adds an image of that header size under its own bytes and returns the bytes.
    Bytes picture(const std::string& name, int w, int h, bool decodes = true) {
        // With `decodes` false the header still gives a size but the decode fails. This reaches
        // the failure that only shows after a lookup has already said decoding.
        auto data = bytesOf(name);
        decoder->addData(data, {{w, h}, decodes});
        return data;
    }
    // Asks once, lets the work finish and asks again only if a decode had started. An item refused
    // at once returns its first answer, so no second lookup can hide it.
    TransferThumbnailCache::Lookup settled(const MacTransferItem& item, const Bytes* data) {
        auto first = cache->thumbnail(item, data);
        executor.runUntilIdle();
        if (first.state == State::decoding) return cache->thumbnail(item, data);
        return first;
    }

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    std::shared_ptr<platform::ScriptedImageDecoder> decoder = std::make_shared<platform::ScriptedImageDecoder>();
    std::shared_ptr<TransferThumbnailCache> cache = TransferThumbnailCache::make({&executor, decoder});
    platform::Subscription finished;
    std::vector<std::string> finishedIDs;
    int decodesOnMain = 0;
};

TEST(TransferThumbnailSizeTest, FitsTheBoxWithoutEnlarging) {
    struct Case {
        PixelSize source;
        PixelSize target;
    };
    // The smaller of the two ratios applies to both sides: 300x900 gives 180/900 = 0.2 and so
    // 60x180. Nothing is enlarged, and a side never falls below one pixel: 5000x2 scales by 0.05
    // to a height of 0.1 and still gets 1. The three sources with a one-pixel side come back
    // unscaled, even 1001x1, which is wider than the box.
    const std::vector<Case> cases{
        {{1000, 500}, {250, 125}},  {{300, 900}, {60, 180}}, {{100, 50}, {100, 50}},
        {{1, 400}, {1, 400}},       {{400, 1}, {400, 1}},    {{5000, 2}, {250, 1}},
        {{250, 180}, {250, 180}},   {{1001, 1}, {1001, 1}},  {{333, 1000}, {60, 180}},  // 59.94 rounds up
        {{2000, 1444}, {249, 180}},                                                     // 249.3
        {{1000, 2}, {250, 1}},                                                          // 0.5 rounds away from zero
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TransferThumbnailCache::targetSize(c.source, {250, 180}), c.target)
            << c.source.width << "x" << c.source.height;
    }
}

TEST_F(TransferThumbnailCacheTest, DecodesOffTheMainQueueIntoTheBoxAndKeepsIt) {
    const auto data = picture("wide", 1000, 500);
    const auto item = pictureItem("a", data);

    // The size comes from the header alone, so the layout can reserve 250x125 before the pixels
    // exist and does not jump when they arrive.
    const auto first = cache->thumbnail(item, &data);
    EXPECT_EQ(first.state, State::decoding);
    EXPECT_EQ(first.size, (PixelSize{250, 125}));  // a decoding bubble already has its size
    EXPECT_EQ(decoder->decodes(), 0);              // nothing decodes while the caller draws
    executor.runUntilIdle();
    EXPECT_EQ(decoder->decodes(), 1);
    EXPECT_EQ(decodesOnMain, 0);
    EXPECT_EQ(decoder->lastRequest(), (PixelSize{250, 125}));
    EXPECT_EQ(finishedIDs, std::vector<std::string>{"a"});

    // A hit looks neither at the bytes nor at the box.
    const Bytes other = bytesOf("something else");
    // Neither the strange bytes nor the 10x10 box counts, because the id already has an image: the
    // 250x125 one comes back.
    const auto hit = cache->thumbnail(item, &other, {10, 10});
    ASSERT_EQ(hit.state, State::ready);
    ASSERT_TRUE(hit.image);
    EXPECT_EQ(hit.image->width, 250);
    EXPECT_EQ(hit.image->height, 125);
    // Four bytes a pixel with no padding between rows: 250 * 125 * 4 = 125000.
    EXPECT_EQ(hit.image->rgba.size(), 250u * 125u * 4u);
    executor.runUntilIdle();
    EXPECT_EQ(decoder->decodes(), 1);
}

TEST_F(TransferThumbnailCacheTest, SizesFromTheHeaderPerCase) {
    struct Case {
        const char* name;
        int w, h;
        PixelSize target;
    };
    const std::vector<Case> cases{
        {"tall", 300, 900, {60, 180}}, {"small", 100, 50, {100, 50}}, {"thin", 1, 400, {1, 400}}};
    // The decoder must be asked for the target size itself, not for the full picture to be shrunk
    // afterwards.
    for (const auto& c : cases) {
        const auto data = picture(c.name, c.w, c.h);
        const auto done = settled(pictureItem(c.name, data), &data);
        ASSERT_EQ(done.state, State::ready) << c.name;
        EXPECT_EQ(done.size, c.target) << c.name;
        EXPECT_EQ(decoder->lastRequest(), c.target) << c.name;
    }
}

TEST_F(TransferThumbnailCacheTest, EmptyPreviewFallsBackToTheLocalFile) {
    // 500x360 is twice the box in both directions, so it scales by 0.5 to fill 250x180 exactly.
    decoder->addFile("/in/shot.png", {{500, 360}, true});
    const Bytes empty;
    const auto done = settled(pictureItem("f", empty, "/in/shot.png"), &empty);
    ASSERT_EQ(done.state, State::ready);
    EXPECT_EQ(done.size, (PixelSize{250, 180}));
    // Unreadable bytes with a readable file: the file.
    const auto junk = bytesOf("junk");
    EXPECT_EQ(settled(pictureItem("g", junk, "/in/shot.png"), &junk).state, State::ready);
    // Neither: nothing, without a decode.
    const int before = decoder->decodes();
    EXPECT_EQ(cache->thumbnail(pictureItem("h", junk), &junk).state, State::unavailable);
    // A null data pointer is allowed and counts as no preview, and this path was never given to
    // the decoder.
    EXPECT_EQ(cache->thumbnail(pictureItem("i", {}, "/in/gone.png"), nullptr).state, State::unavailable);
    executor.runUntilIdle();
    EXPECT_EQ(decoder->decodes(), before);
}

TEST_F(TransferThumbnailCacheTest, AHugeHeaderGivesNothingWithoutADecode) {
    // 40000 * 40000 is 1.6 billion pixels, 16 times the 100 million of the edge picture below. The
    // header alone settles it, so no memory is taken for the pixels.
    const auto data = picture("huge", 40000, 40000);
    const auto item = pictureItem("big", data);
    EXPECT_EQ(cache->measure(item, &data), std::nullopt);
    EXPECT_EQ(cache->thumbnail(item, &data).state, State::unavailable);
    executor.runUntilIdle();
    EXPECT_EQ(decoder->decodes(), 0);
    EXPECT_FALSE(cache->contains("big"));
    // Exactly at the limit still decodes.
    const auto edge = picture("edge", 10000, 10000);
    EXPECT_EQ(settled(pictureItem("edge", edge), &edge).state, State::ready);
}

TEST_F(TransferThumbnailCacheTest, AFailureIsNotKeptAndIsTriedOncePerShow) {
    const auto data = picture("broken", 800, 600, false);
    const auto item = pictureItem("x", data);
    // The header reads well, so the first answer is decoding and the failure comes only with the
    // decode.
    EXPECT_EQ(cache->thumbnail(item, &data).state, State::decoding);
    executor.runUntilIdle();
    // The callback comes for a failure too, so that a waiting bubble can be painted again without
    // its picture.
    EXPECT_EQ(finishedIDs, std::vector<std::string>{"x"});
    EXPECT_FALSE(cache->contains("x"));
    EXPECT_EQ(cache->count(), 0u);
    // Later paints of the same show do not try again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cache->thumbnail(item, &data).state, State::unavailable);
    // The remembered failure also takes away the measured size, so no room is kept for a picture
    // that will not come.
    EXPECT_EQ(cache->measure(item, &data), std::nullopt);
    executor.runUntilIdle();
    EXPECT_EQ(decoder->decodes(), 1);
    // The next show tries once more.
    cache->newShow();
    EXPECT_EQ(cache->thumbnail(item, &data).state, State::decoding);
    executor.runUntilIdle();
    EXPECT_EQ(decoder->decodes(), 2);
}

TEST_F(TransferThumbnailCacheTest, TheEntryPastTheLimitEvictsTheLeastRecentlyUsed) {
    // Made with the same arguments as the fixture's cache, so it has the same limit; only its
    // entries are separate.
    auto small = TransferThumbnailCache::make({&executor, decoder});
    const auto data = picture("p", 10, 10);
    // All 400 items share the same bytes but have their own ids, and each still gets its own
    // entry.
    for (int i = 0; i < 400; ++i) {
        small->thumbnail(pictureItem("id" + std::to_string(i), data), &data);
    }
    executor.runUntilIdle();
    EXPECT_EQ(small->count(), 400u);
    // Without this lookup id0 would be the oldest and the one to go. Using it leaves id1 oldest,
    // so id400 pushes out id1 and the count stays at 400.
    small->thumbnail(pictureItem("id0", data), &data);  // used again: now the newest
    small->thumbnail(pictureItem("id400", data), &data);
    executor.runUntilIdle();
    EXPECT_EQ(small->count(), 400u);
    EXPECT_TRUE(small->contains("id0"));
    EXPECT_FALSE(small->contains("id1"));
    EXPECT_TRUE(small->contains("id400"));
    // An evicted one is made again when drawn.
    EXPECT_EQ(small->thumbnail(pictureItem("id1", data), &data).state, State::decoding);
}

TEST_F(TransferThumbnailCacheTest, ForgetDropsAKeptOrPendingThumbnail) {
    const auto data = picture("p", 10, 10);
    settled(pictureItem("k", data), &data);
    ASSERT_TRUE(cache->contains("k"));
    cache->forget("k");
    EXPECT_FALSE(cache->contains("k"));
    // Its decode is still queued when forget runs, so the result arrives for an id that is no
    // longer wanted and must not put it back.
    cache->thumbnail(pictureItem("q", data), &data);
    cache->forget("q");
    executor.runUntilIdle();
    EXPECT_FALSE(cache->contains("q"));  // the late result is dropped
    // Nothing of a forgotten id stays: its header is read again.
    const int reads = decoder->headerReads();
    cache->measure(pictureItem("k", data), &data);
    EXPECT_EQ(decoder->headerReads(), reads + 1);
    cache->measure(pictureItem("k", data), &data);
    EXPECT_EQ(decoder->headerReads(), reads + 1) << "a kept header is answered without a read";
}

TEST_F(TransferThumbnailCacheTest, ALateResultAfterTheCacheIsGoneIsDropped) {
    const auto data = picture("p", 10, 10);
    cache->thumbnail(pictureItem("z", data), &data);
    // Releases the cache while its decode is still queued. The work then runs without it, so it
    // must not count on the cache being alive.
    cache.reset();
    finished.cancel();
    executor.runUntilIdle();
    EXPECT_TRUE(finishedIDs.empty());
}

}  // namespace
