#include <sys/stat.h>

#include <limits>

#include "platform/HostInfo.h"
#include "transfer/store/StoreFixture.h"

namespace {

using Store = StoreFixture;

MacTransferItem textItem(const std::string& id, double at, bool fromMe = false,
                         TransferSourceDevice source = TransferSourceDevice::ipad) {
    return MacTransferItem{id, MacTransferItem::Text{id}, fromMe, at, source};
}

TEST_F(Store, ANoteThreeSecondsAfterAnotherKeepsItsOwnFourSeconds) {
    store->note("first");
    run();
    EXPECT_EQ(store->status().get(), "first");
    executor.advance(3);
    store->note("second");
    run();
    executor.advance(1.5);  // the first note's clearing has come and gone
    EXPECT_EQ(store->status().get(), "second");
    executor.advance(2.4);
    EXPECT_EQ(store->status().get(), "second");
    executor.advance(0.2);
    EXPECT_EQ(store->status().get(), "");
}

TEST_F(Store, StagingChecksConsentSizeAndTrayInThatOrder) {
    const auto a = makeFile("a.txt", 5);
    const auto b = makeFile("b.png", 12, "\x89PNG\r\n\x1a\n....");
    ASSERT_TRUE(store->stageFile(a));
    ASSERT_TRUE(store->stageFile(b));
    const auto firstID = store->staged().get()[0].id;
    // Staging again moves the file to the end with fresh values.
    ASSERT_TRUE(store->stageFile(a));
    auto tray = store->staged().get();
    ASSERT_EQ(tray.size(), 2u);
    EXPECT_EQ(tray[0].name, "b.png");
    EXPECT_EQ(tray[0].mime, "image/png");
    EXPECT_EQ(tray[0].kind(), TransferKind::image);
    EXPECT_EQ(tray[1].url, a);
    EXPECT_EQ(tray[1].bytes, 5);
    EXPECT_NE(tray[1].id, firstID);

    for (int i = 0; i < 18; ++i) ASSERT_TRUE(store->stageFile(makeFile("f" + std::to_string(i), 1)));
    EXPECT_EQ(store->staged().get().size(), 20u);
    // A 21st is refused, even one that is already in the tray.
    EXPECT_FALSE(store->stageFile(a));
    run();
    EXPECT_EQ(store->status().get(), "一次最多排 20 个，先发掉一批");
    EXPECT_EQ(store->staged().get().size(), 20u);
    store->unstage(store->staged().get()[0].id);
    EXPECT_EQ(store->staged().get().size(), 19u);
    store->clearStaged();
    EXPECT_TRUE(store->staged().get().empty());

    EXPECT_TRUE(store->stageFile(makeSparseFile("max.bin", 1'073'741'824)));
    EXPECT_FALSE(store->stageFile(makeSparseFile("over.bin", 1'073'741'825)));
    run();
    EXPECT_EQ(store->status().get(), "「over.bin」1.0 GB 超过上限 1.0 GB，没有加入");
    EXPECT_FALSE(store->stageFile(makeFile("empty.txt", 0)));
    run();
    EXPECT_EQ(store->status().get(), "「empty.txt」是空文件或读不到，没有加入");
    EXPECT_FALSE(store->stageFile(log.home() / "files"));  // a folder is no file to send
    EXPECT_FALSE(store->stageFile(log.home() / "missing"));

    settings.setString("lm.transfer.consent", "undecided");
    EXPECT_FALSE(store->stageFile(a));
    run();
    EXPECT_EQ(store->status().get(), "跨设备传输未启用，点「打开」就能开启");
}

TEST_F(Store, ConsentIsStoredPublishedAndNoted) {
    struct Row {
        TransferConsent consent;
        const char* stored;
        const char* note;
    };
    const Row rows[] = {
        {TransferConsent::disabled, "disabled", "已关闭跨设备传输，其它功能不受影响"},
        {TransferConsent::enabled, "enabled", "已启用跨设备传输"},
        {TransferConsent::undecided, "undecided", ""},
    };
    for (const auto& row : rows) {
        executor.advance(5);  // the previous note is gone
        store->setConsent(row.consent);
        run();
        EXPECT_EQ(settings.string("lm.transfer.consent"), row.stored);
        EXPECT_EQ(store->consent().get(), row.consent);
        EXPECT_EQ(store->status().get(), row.note);
    }
}

TEST_F(Store, AKnownIDNeverGrowsTheTranscriptAndTheNewestHundredStay) {
    const double now = clock.wallTime();
    store->append(textItem("A", now, true, TransferSourceDevice::mac));
    store->append(textItem("A", now + 1, false, TransferSourceDevice::ipad));
    ASSERT_EQ(store->items().get().size(), 1u);
    EXPECT_EQ(store->items().get()[0].source, TransferSourceDevice::ipad);
    EXPECT_EQ(store->items().get()[0].at, now);
    // A device source is never turned back into the Mac.
    store->append(textItem("A", now, false, TransferSourceDevice::mac));
    EXPECT_EQ(store->items().get()[0].source, TransferSourceDevice::ipad);
    EXPECT_EQ(store->unread().get(), 0);

    for (int i = 1; i <= 100; ++i) store->append(textItem("T" + std::to_string(i), now + i));
    auto items = store->items().get();
    ASSERT_EQ(items.size(), 100u);
    EXPECT_EQ(items.front().id, "T1");  // "A", the oldest, went
    EXPECT_EQ(items.back().id, "T100");
    // An item older than all goes in at the front and straight out again.
    store->append(textItem("old", now - 10));
    EXPECT_EQ(store->items().get().front().id, "T1");
    // Equal times keep their arrival order.
    store->append(textItem("tie", now + 50));
    items = store->items().get();
    const auto at50 = std::find_if(items.begin(), items.end(), [](auto& i) { return i.id == "T50"; });
    ASSERT_NE(at50, items.end());
    EXPECT_EQ((at50 + 1)->id, "tie");
}

TEST_F(Store, OnlyFreshReceivedItemsWhileTheWindowIsClosedCountAsUnread) {
    const double now = clock.wallTime();
    store->append(textItem("fresh", now - 2.9));
    store->append(textItem("stale", now - 3.0));
    store->append(textItem("mine", now, true, TransferSourceDevice::mac));
    EXPECT_EQ(store->unread().get(), 1);
    windowState->set(true);
    store->append(textItem("seen", now));
    windowState->set(false);
    EXPECT_EQ(store->unread().get(), 1);
    store->markSeen();
    EXPECT_EQ(store->unread().get(), 0);
}

TEST_F(Store, PastingStagesTheFilesElseTheImage) {
    // Files first: one stages, one is empty; the count note replaces the refusal.
    pasteboard->setFiles({makeFile("p.pdf", 4, "%PDF"), makeFile("none.txt", 0)});
    pasteboard->setData("image/png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x00});
    EXPECT_TRUE(store->pasteFromPasteboard());
    run();
    EXPECT_EQ(store->status().get(), "已加入 1 个待发送文件，点发送才算真的发");
    ASSERT_EQ(store->staged().get().size(), 1u);
    EXPECT_EQ(store->staged().get()[0].mime, "application/pdf");
    store->clearStaged();

    // A PNG taken as it is, by its signature.
    pasteboard->setFiles({});
    EXPECT_TRUE(store->pasteFromPasteboard());
    run();
    EXPECT_EQ(store->status().get(), "图片已加入待发送，点发送才算真的发");
    ASSERT_EQ(store->staged().get().size(), 1u);
    const auto staged = store->staged().get()[0];
    EXPECT_TRUE(staged.name.starts_with("待发图片-")) << staged.name;
    EXPECT_TRUE(staged.name.ends_with(".png"));
    EXPECT_EQ(staged.bytes, 9);
    EXPECT_TRUE(images->inputs.empty());
    store->clearStaged();

    // Eight bytes or fewer never pass as PNG by the signature: they go through the converter,
    // and when that gives nothing the bytes are written as they are.
    pasteboard->clear();
    pasteboard->setData("image/tiff", {0x89, 'P', 'N', 'G', 1, 2, 3, 4});
    images->setAnswer(std::nullopt);
    executor.advance(1);  // a new name
    EXPECT_TRUE(store->stagePasteboardImage());
    ASSERT_EQ(images->inputs.size(), 1u);
    EXPECT_EQ(store->staged().get().back().bytes, 8);
    images->setAnswer(platform::Bytes(20, 7));
    executor.advance(1);
    EXPECT_TRUE(store->stagePasteboardImage());
    EXPECT_EQ(store->staged().get().back().bytes, 20);

    // Nothing usable: false and no note.
    pasteboard->clear();
    executor.advance(5);
    EXPECT_FALSE(store->pasteFromPasteboard());
    EXPECT_FALSE(store->stagePasteboardImage());
    run();
    EXPECT_EQ(store->status().get(), "");

    settings.setString("lm.transfer.consent", "disabled");
    pasteboard->setFiles({makeFile("q.txt", 3)});
    EXPECT_FALSE(store->pasteFromPasteboard());
    run();
    EXPECT_EQ(store->status().get(), "跨设备传输未启用，点「打开」就能开启");
}

TEST_F(Store, AReceivedTimeIsHeldToAMinuteAheadOfTheMacsClock) {
    clock.setWallTime(1'700'000'000);
    const double now = 1'700'000'000;
    struct Row {
        std::string id;
        double at;
        double placed;
    };
    const Row rows[] = {
        {"past", now - 3600, now - 3600},
        {"now", now, now},
        {"minute", now + 60, now + 60},
        {"ahead", now + 61, now + 60},
        {"2500", 16'725'225'600, now + 60},
        {"huge", 1e300, now + 60},
        {"inf", std::numeric_limits<double>::infinity(), now + 60},
        {"nan", std::numeric_limits<double>::quiet_NaN(), now + 60},
    };
    for (const auto& row : rows) store->append(textItem(row.id, row.at));
    for (const auto& row : rows) {
        const auto items = store->items().get();
        const auto it =
            std::find_if(items.begin(), items.end(), [&](const MacTransferItem& i) { return i.id == row.id; });
        ASSERT_NE(it, items.end()) << row.id;
        EXPECT_EQ(it->at, row.placed) << row.id;
    }
    // A hundred texts from the year 2500 no longer shut later ones out: the next one, a minute
    // later on the Mac, is placed after them and stays.
    for (int i = 0; i < 100; ++i) store->append(textItem("far" + std::to_string(i), 16'725'225'600));
    clock.setWallTime(now + 120);
    store->append(textItem("later", now + 120));
    EXPECT_EQ(store->items().get().back().id, "later");

    // The same through the receiver: a text's sentAt.
    auto far = packet(TransferOp::text, "wire-far");
    far.sentAt = 1e19;
    far.text = "from the future";
    store->receive(far, {}, Side::primary);
    run();
    EXPECT_EQ(store->items().get().back().id, "wire-far");
    EXPECT_EQ(store->items().get().back().at, now + 180);
}

TEST_F(Store, ABurstOfArrivalsPublishesOnceAndSavesOnce) {
    int publications = 0;
    std::vector<int64_t> unreadSeen;
    const auto watch = store->items().subscribe([&](const std::vector<MacTransferItem>&) { ++publications; });
    const auto unreadWatch = store->unread().subscribe([&](const int64_t& n) { unreadSeen.push_back(n); });
    clock.setWallTime(1'700'000'000);
    // 5,000 texts handed over before the main queue runs, as one write of the link brings them.
    for (int i = 0; i < 5'000; ++i) {
        auto p = packet(TransferOp::text, "B" + std::to_string(i));
        p.sentAt = 1'700'000'000 + i * 0.001;
        p.text = "burst";
        store->receive(p, {}, Side::primary);
    }
    run();
    EXPECT_EQ(publications, 1);
    EXPECT_EQ(unreadSeen, (std::vector<int64_t>{5'000}));
    ASSERT_EQ(store->items().get().size(), 100u);
    EXPECT_EQ(store->items().get().front().id, "B4900");
    EXPECT_EQ(store->items().get().back().id, "B4999");
    const auto manifest = log.home() / "Library/Application Support/Corvix/TransferHistory/manifest.json";
    executor.advance(1.1);
    EXPECT_TRUE(platform::files::exists(manifest));
}

TEST_F(Store, APastedPictureIsTheUsersAloneAndGoesOnceUnstagedOrSent) {
    const platform::Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x01};
    pasteboard->setData("image/png", png);
    const auto temporary = log.home() / "tmp";
    // Two pastes in the same second get two names, neither guessable from the time alone.
    ASSERT_TRUE(store->stagePasteboardImage());
    ASSERT_TRUE(store->stagePasteboardImage());
    auto tray = store->staged().get();
    ASSERT_EQ(tray.size(), 2u);
    EXPECT_NE(tray[0].url, tray[1].url);
    for (const auto& staged : tray) {
        EXPECT_TRUE(staged.name.starts_with("待发图片-")) << staged.name;
        EXPECT_TRUE(staged.name.ends_with(".png")) << staged.name;
        EXPECT_EQ(platform::files::parentPath(staged.url), temporary);
        struct stat st {};
        ASSERT_EQ(::lstat(staged.url.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u) << staged.url;
    }
    // Unstaged: gone. Cleared: gone.
    store->unstage(tray[0].id);
    EXPECT_FALSE(platform::files::exists(tray[0].url));
    EXPECT_TRUE(platform::files::exists(tray[1].url));
    store->clearStaged();
    EXPECT_FALSE(platform::files::exists(tray[1].url));

    // Sent: gone once its last chunk is out; a file the user staged stays.
    const auto own = makeFile("mine.txt", 5);
    ASSERT_TRUE(store->stagePasteboardImage());
    ASSERT_TRUE(store->stageFile(own));
    const auto pasted = store->staged().get()[0].url;
    store->sendStaged("");
    executor.advance(5);
    EXPECT_GE(links->transfersToPeer().size(), 6u);
    EXPECT_FALSE(platform::files::exists(pasted));
    EXPECT_TRUE(platform::files::exists(own));

    // Not sent for want of a tablet: gone too, as it has left the tray.
    links->alive = false;
    ASSERT_TRUE(store->stagePasteboardImage());
    const auto unsent = store->staged().get()[0].url;
    store->sendStaged("");
    run();
    EXPECT_FALSE(platform::files::exists(unsent));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temporary), std::filesystem::directory_iterator{}), 0);
}

TEST(MacTransferItem, DerivedValues) {
    const MacTransferItem file{"F", MacTransferItem::File{"Song.mp3", "/x/Song.mp3", 1536}, false, 0,
                               TransferSourceDevice::ipad};
    EXPECT_EQ(file.kind(), TransferKind::audio);
    EXPECT_EQ(file.fileURL(), "/x/Song.mp3");
    EXPECT_EQ(file.syncPlaceholder(), "［文件］Song.mp3 · 2 KB（在 Mac 上，离线期间只同步了这条记录）");
    const MacTransferItem image{"I", MacTransferItem::Image{platform::Bytes{1}, std::nullopt}, false, 0,
                                TransferSourceDevice::ipad};
    EXPECT_TRUE(image.isImage());
    EXPECT_EQ(image.kind(), TransferKind::image);
    EXPECT_EQ(image.fileURL(), std::nullopt);
    const MacTransferItem text{"T", MacTransferItem::Text{"hi"}, false, 0, TransferSourceDevice::ipad};
    EXPECT_EQ(text.text(), "hi");
    EXPECT_EQ(text.kind(), TransferKind::other);
    EXPECT_EQ(text.syncPlaceholder(), std::nullopt);

    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "字";
    EXPECT_FALSE(MacTransferItem::isLongText(forty));
    EXPECT_TRUE(MacTransferItem::isLongText(forty + "!"));
    EXPECT_TRUE(MacTransferItem::isLongText("a\nb"));
    // A flag is one character however many code points it takes.
    std::string flags;
    for (int i = 0; i < 40; ++i) flags += "\U0001F1E8\U0001F1F3";
    EXPECT_FALSE(MacTransferItem::isLongText(flags));
}

// The app hands the identity's name once there is one; before it, the host's name, else "Mac".
TEST(MacTransferStoreName, TheIdentitysNameComesFirstThenTheHostsThenMac) {
    EXPECT_EQ(MacTransferStore::deviceName("书房的 Mac"), "书房的 Mac");
    const auto host = platform::host::localizedName();
    EXPECT_EQ(MacTransferStore::deviceName(), host && !host->empty() ? *host : std::string("Mac"));
}

}  // namespace
