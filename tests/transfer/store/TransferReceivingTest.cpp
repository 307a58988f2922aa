#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/linux/AsioExecutor.h"
#include "transfer/store/StoreFixture.h"

namespace {

using Receiving = StoreFixture;

platform::Bytes bytesOf(size_t size, uint8_t seed = 1) {
    platform::Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

std::optional<platform::Bytes> fileBytes(const std::string& path) {
    auto text = platform::files::readFile(path, 8u << 20);
    if (!text) return std::nullopt;
    return platform::Bytes(text->begin(), text->end());
}

TEST_F(Receiving, ATextEntersTheTranscriptStampedOnArrivalWhenUndated) {
    auto text = packet(TransferOp::text, "T1");
    text.text = "  hello\n";
    store->receive(text, {}, Side::primary);
    run();
    ASSERT_EQ(store->items().get().size(), 1u);
    const auto item = store->items().get()[0];
    EXPECT_EQ(item.text(), "  hello\n");  // neither trimmed nor cut
    EXPECT_EQ(item.at, clock.wallTime());
    EXPECT_FALSE(item.fromMe);
    EXPECT_EQ(item.source, TransferSourceDevice::ipad);
    EXPECT_EQ(store->unread().get(), 1);

    // An old dated text goes in at its place and is not unread.
    auto old = packet(TransferOp::text, "T0");
    old.sentAt = clock.wallTime() - 60;
    store->receive(old, {}, Side::primary);
    run();
    EXPECT_EQ(store->items().get().front().id, "T0");
    EXPECT_EQ(store->unread().get(), 1);
}

TEST_F(Receiving, TheSenderIsTheWireSourceElseTheTabletsModel) {
    struct Row {
        const char* source;
        Side side;
        std::optional<std::string> lastPeerModel;
        std::optional<std::string> secondaryModel;
        TransferSourceDevice expected;
    };
    const Row rows[] = {
        {"phone", Side::primary, "iPad13,1", std::nullopt, TransferSourceDevice::phone},
        {"iPad", Side::primary, "iPhone15,2", std::nullopt, TransferSourceDevice::phone},
        {"", Side::primary, std::nullopt, "iPhone", TransferSourceDevice::ipad},
        {"", Side::secondary, "iPhone", "my IPHONE", TransferSourceDevice::phone},
        {"x", Side::secondary, std::nullopt, std::nullopt, TransferSourceDevice::ipad},
    };
    int n = 0;
    for (const auto& row : rows) {
        if (row.lastPeerModel) {
            settings.setString("lm.panel.lastPeerModel", *row.lastPeerModel);
        } else {
            settings.remove("lm.panel.lastPeerModel");
        }
        links->model = row.secondaryModel;
        auto text = packet(TransferOp::text, "S" + std::to_string(n++));
        text.source = row.source;
        store->receive(text, {}, row.side);
        run();
        EXPECT_EQ(store->items().get().back().source, row.expected) << row.source;
    }
}

TEST_F(Receiving, AFileArrivesWholeUnderItsOwnNameAndOnlyThenIsShown) {
    const auto bytes = bytesOf(90'000);
    begin("F1", "x/y/report.pdf", 90'000, "application/pdf");
    chunk("F1", 0, platform::Bytes(bytes.begin(), bytes.begin() + 49'152));
    // While it grows it is a hidden part file, never the named file.
    auto entries = inboxEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].starts_with(".") && entries[0].ends_with(".part")) << entries[0];
    chunk("F1", 49'152, platform::Bytes(bytes.begin() + 49'152, bytes.end()));
    end("F1", "x/y/report.pdf", 90'000);

    EXPECT_EQ(inboxEntries(), std::vector<std::string>{"report.pdf"});
    EXPECT_EQ(fileBytes(inbox + "/report.pdf"), bytes);
    ASSERT_EQ(store->items().get().size(), 1u);
    const auto item = store->items().get()[0];
    EXPECT_EQ(item.body, (MacTransferItem::Body{MacTransferItem::File{"report.pdf", inbox + "/report.pdf", 90'000}}));
    EXPECT_EQ(store->status().get(), "收到 report.pdf，已存到「Corvix」文件夹");
    const std::vector<std::optional<double>> progress{49'152 / 90'000.0, 1.0, std::nullopt};
    EXPECT_EQ(progressSeen, progress);
    EXPECT_EQ(log.count("[传输] 收到 report.pdf（88 KB） → " + inbox + "/report.pdf"), 1u) << log.dump();
}

TEST_F(Receiving, NamesNeverEscapeTheInboxNorReplaceAFile) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    clock.setWallTime(1'800'000'000.0);
    struct Row {
        std::string peerName;
        std::string mime;
        std::string saved;
    };
    const Row rows[] = {
        {"..\\..\\evil", "", "evil"},
        {"/etc/passwd", "", "passwd"},
        {std::string("a\0.sh", 5), "text/plain", "iPad 文件-20270115-080000.txt"},
        {"CON.txt", "", "iPad 文件-20270115-080000.dat"},
        {"", "image/png", "iPad 文件-20270115-080000.png"},
        {"../", "image/png", "iPad 文件-20270115-080000 (2).png"},
        {"a.txt", "", "a.txt"},
        {"a.txt", "", "a (2).txt"},
        {"dir/a.txt", "", "a (3).txt"},
    };
    int n = 0;
    for (const auto& row : rows) {
        const auto id = "N" + std::to_string(n);
        receiveFile(id, row.peerName, bytesOf(10, static_cast<uint8_t>(n)),
                    row.mime.empty() ? "application/octet-stream" : row.mime);
        EXPECT_EQ(fileBytes(inbox + "/" + row.saved), bytesOf(10, static_cast<uint8_t>(n))) << row.peerName;
        ++n;
    }
    // Everything landed in the inbox itself, nothing above it.
    EXPECT_EQ(inboxEntries().size(), std::size(rows));
    EXPECT_FALSE(platform::files::exists(log.home() / "Downloads/evil"));
    EXPECT_FALSE(platform::files::exists(log.home() / "evil"));
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(Receiving, ADuplicateChunkIsRefusedAndTheFileStillCompletes) {
    const auto bytes = bytesOf(60'000);
    const platform::Bytes first(bytes.begin(), bytes.begin() + 49'152);
    begin("D", "d.bin", 60'000);
    chunk("D", 0, first);
    chunk("D", 0, first);
    EXPECT_EQ(log.count("[传输] ⚠️ 分片顺序异常：id=D 期望 offset=49152 实到 0"), 1u) << log.dump();
    chunk("D", 49'152, platform::Bytes(bytes.begin() + 49'152, bytes.end()));
    end("D", "d.bin", 60'000);
    EXPECT_EQ(fileBytes(inbox + "/d.bin"), bytes);
}

TEST_F(Receiving, ALostChunkEndsIncompleteWithNoFileAndNoPartLeft) {
    begin("L", "lost.bin", 3 * 49'152);
    chunk("L", 0, bytesOf(49'152));
    chunk("L", 2 * 49'152, bytesOf(49'152));  // the middle one never came
    EXPECT_EQ(log.countStartingWith("[传输] ⚠️ 分片顺序异常：id=L 期望 offset=49152 实到 98304"), 1u);
    end("L", "lost.bin", 3 * 49'152);
    EXPECT_EQ(store->status().get(), "「lost.bin」传输不完整，已丢弃");
    EXPECT_TRUE(inboxEntries().empty());
    EXPECT_TRUE(store->items().get().empty());
    EXPECT_EQ(progressSeen.back(), std::nullopt);
}

TEST_F(Receiving, ChunksThatDoNotFitTheAnnouncedFileAreRefused) {
    begin("B", "b.bin", 10);
    struct Row {
        int64_t offset;
        platform::Bytes body;
        int64_t claimed;
    };
    const Row rows[] = {
        {0, bytesOf(5), 6},   // claims more than it carries
        {-1, bytesOf(5), 5},  // before the start
        {5, bytesOf(5), 5},   // ahead of what arrived
    };
    for (const auto& row : rows) {
        auto p = packet(TransferOp::fileChunk, "B");
        p.offset = row.offset;
        p.chunkBytes = row.claimed;
        store->receive(p, row.body, Side::primary);
        run();
    }
    EXPECT_EQ(log.countStartingWith("[传输] ⚠️ 分片顺序异常：id=B"), std::size(rows));
    // A big file may not send one chunk above the chunk size either.
    begin("C", "c.bin", 100'000);
    chunk("C", 0, bytesOf(49'153));
    EXPECT_EQ(log.countStartingWith("[传输] ⚠️ 分片顺序异常：id=C"), 1u);
    chunk("B", 0, bytesOf(10));
    end("B", "b.bin", 10);
    EXPECT_EQ(fileBytes(inbox + "/b.bin"), bytesOf(10));
}

// Chunks that run past the announced size can never make that file: it is refused at once with
// one line, and shows in the transcript (and so the history) as failed.
TEST_F(Receiving, AFileWhoseChunksRunPastItsSizeIsRefusedOnceAndShownAsFailed) {
    struct Row {
        const char* name;
        std::vector<size_t> chunks;
        int64_t received;  // when it is refused
    };
    const Row rows[] = {
        {"the first chunk is too big", {11, 11, 11}, 0},
        {"a later chunk runs past the end", {6, 6, 6}, 6},
        {"one byte too many at the end", {10, 1}, 10},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = "O" + std::to_string(n++);
        log.clear();
        const size_t itemsBefore = store->items().get().size();
        begin(id, "o.bin", 10);
        int64_t offset = 0;
        for (const size_t size : row.chunks) {
            chunk(id, offset, bytesOf(size));
            offset += static_cast<int64_t>(size);
        }
        end(id, "o.bin", 10);
        EXPECT_EQ(log.count("[传输] ⚠️ 文件超出宣称的大小：id=" + id + " 宣称 10 字节，已收 " +
                            std::to_string(row.received) + "，这一片又有 " +
                            std::to_string(row.chunks[row.received == 0 ? 0 : 1]) + " ⇒ 拒收整个文件"),
                  1u)
            << log.dump();
        EXPECT_EQ(log.countStartingWith("[传输] ⚠️"), 1u) << log.dump();
        EXPECT_EQ(store->status().get(), "「o.bin」传输不完整，已丢弃");
        const auto items = store->items().get();
        ASSERT_EQ(items.size(), itemsBefore + 1);
        EXPECT_EQ(items.back().id, id);
        EXPECT_TRUE(items.back().failed);
        EXPECT_EQ(items.back().body,
                  (MacTransferItem::Body{MacTransferItem::File{"o.bin", std::nullopt, row.received}}));
        EXPECT_EQ(store->progress().get(), std::nullopt);
    }
    EXPECT_TRUE(inboxEntries().empty());
}

TEST_F(Receiving, SizesOutsideOneByteToOneGiBAreRefusedForTheirSize) {
    begin("Z", "zero", 0);
    EXPECT_EQ(store->status().get(), "iPad 要发 0 B，超过上限，已拒收");
    begin("G", "big", 1'073'741'825);
    EXPECT_EQ(store->status().get(), "iPad 要发 1.0 GB，超过上限，已拒收");
    begin("M", "max", 1'073'741'824);
    executor.advance(5);
    EXPECT_EQ(store->status().get(), "");
}

// A tray of files may announce every file before the first chunk of any.
TEST_F(Receiving, ABatchAnnouncedBeforeItsFirstChunkArrivesWhole) {
    struct Row {
        int files;
        Side side;
    };
    const Row rows[] = {{20, Side::primary}, {20, Side::secondary}, {64, Side::primary}};
    int batch = 0;
    for (const auto& row : rows) {
        const std::string prefix = "B" + std::to_string(batch++) + "-";
        std::vector<platform::Bytes> contents;
        for (int i = 0; i < row.files; ++i) {
            contents.push_back(bytesOf(60'000 + static_cast<size_t>(i), static_cast<uint8_t>(i)));
            begin(prefix + std::to_string(i), prefix + std::to_string(i) + ".jpg",
                  static_cast<int64_t>(contents.back().size()), "application/octet-stream", row.side);
        }
        // Interleaved, as a sender that starts the next file before the last one's chunks.
        for (size_t at = 0; at < 60'064; at += 49'152) {
            for (int i = 0; i < row.files; ++i) {
                const auto& bytes = contents[size_t(i)];
                if (at >= bytes.size()) continue;
                const size_t n = std::min<size_t>(49'152, bytes.size() - at);
                chunk(prefix + std::to_string(i), static_cast<int64_t>(at),
                      platform::Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + n)),
                      row.side);
            }
        }
        for (int i = 0; i < row.files; ++i) {
            end(prefix + std::to_string(i), prefix + std::to_string(i) + ".jpg",
                static_cast<int64_t>(contents[size_t(i)].size()), row.side);
        }
        for (int i = 0; i < row.files; ++i) {
            EXPECT_EQ(fileBytes(inbox + "/" + prefix + std::to_string(i) + ".jpg"), contents[size_t(i)]) << prefix << i;
        }
    }
    EXPECT_EQ(log.countStartingWith("[传输] ⛔️"), 0u) << log.dump();
}

// Pictures, files and texts interleaved on one link, the files' chunks spread out so that they
// end in another order than they began: every item takes its place by its first message, in the
// transcript and in the history, whether the tablet stamps its messages or not and whether the
// I/O queue keeps up or runs behind the texts.
TEST_F(Receiving, ItemsKeepTheOrderOfTheirFirstMessageWhateverOrderTheirLastBytesCome) {
    clock.setWallTime(1'800'000'000);
    struct Row {
        const char* name;
        bool stamped;      // the tablet sets `sentAt` (its clock the Mac's), else 0
        bool queueBehind;  // the I/O queue runs only once everything has come
    };
    const Row rows[] = {
        {"stamped", true, false},
        {"undated", false, false},
        {"stamped, the I/O queue behind", true, true},
        {"undated, the I/O queue behind", false, true},
    };
    int rowNumber = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string p = "R" + std::to_string(rowNumber++) + "-";
        store->markSeen();
        run();
        const auto picture1 = bytesOf(100'000, 3);  // three chunks
        const auto file = bytesOf(60'000, 5);       // two chunks
        const auto picture2 = bytesOf(30'000, 7);   // one chunk
        const auto send = [&](TransferPacket packet, platform::Bytes body = {}) {
            packet.sentAt = row.stamped ? clock.wallTime() : 0;
            store->receive(packet, body, Side::primary);
            if (!row.queueBehind) run();
            clock.advance(0.25);
        };
        const auto beginOf = [&](const std::string& id, const std::string& name, const platform::Bytes& bytes,
                                 const std::string& mime) {
            auto packet = StoreFixture::packet(TransferOp::fileBegin, id);
            packet.fileName = name;
            packet.mimeType = mime;
            packet.totalBytes = static_cast<int64_t>(bytes.size());
            send(packet);
        };
        const auto chunkOf = [&](const std::string& id, const platform::Bytes& bytes, size_t index) {
            const size_t at = index * 49'152;
            const size_t n = std::min<size_t>(49'152, bytes.size() - at);
            auto packet = StoreFixture::packet(TransferOp::fileChunk, id);
            packet.offset = static_cast<int64_t>(at);
            packet.chunkBytes = static_cast<int64_t>(n);
            send(packet, platform::Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
        };
        const auto endOf = [&](const std::string& id, const std::string& name, const platform::Bytes& bytes) {
            auto packet = StoreFixture::packet(TransferOp::fileEnd, id);
            packet.fileName = name;
            packet.totalBytes = static_cast<int64_t>(bytes.size());
            send(packet);
        };
        const auto text = [&](const std::string& id) {
            auto packet = StoreFixture::packet(TransferOp::text, id);
            packet.text = "文字 " + id;
            send(packet);
        };

        beginOf(p + "P1", p + "first.png", picture1, "image/png");
        text(p + "T1");
        chunkOf(p + "P1", picture1, 0);
        beginOf(p + "F1", p + "report.pdf", file, "application/pdf");
        chunkOf(p + "F1", file, 0);
        text(p + "T2");
        beginOf(p + "P2", p + "second.png", picture2, "image/png");
        chunkOf(p + "P2", picture2, 0);
        endOf(p + "P2", p + "second.png", picture2);  // the last picture ends first
        chunkOf(p + "P1", picture1, 1);
        text(p + "T3");
        chunkOf(p + "F1", file, 1);
        endOf(p + "F1", p + "report.pdf", file);
        chunkOf(p + "P1", picture1, 2);
        text(p + "T4");
        endOf(p + "P1", p + "first.png", picture1);  // the first picture ends last, 4 s after its begin
        text(p + "T5");
        run();

        const std::vector<std::string> wire{p + "P1", p + "T1", p + "F1", p + "T2",
                                            p + "P2", p + "T3", p + "T4", p + "T5"};
        std::vector<std::string> shown;
        for (const auto& item : store->items().get()) {
            if (item.id.starts_with(p)) shown.push_back(item.id);
        }
        EXPECT_EQ(shown, wire) << log.dump();
        // Each is new to the user as it comes: a file counts from when it ended, not from its
        // first message, which lies more than the unread window back.
        if (!row.queueBehind) EXPECT_EQ(store->unread().get(), 8);

        store->flushHistory();
        const auto written =
            platform::files::readFile(log.home() / "Library/Application Support/Corvix/TransferHistory/manifest.json");
        ASSERT_TRUE(written);
        const auto history = TransferHistoryManifest::fromJSONText(*written);
        ASSERT_TRUE(history);
        std::vector<std::string> kept;
        for (const auto& entry : history->entries) {
            if (entry.id.starts_with(p)) kept.push_back(entry.id);
        }
        EXPECT_EQ(kept, wire);
        for (const auto& name : {p + "first.png", p + "report.pdf", p + "second.png"}) {
            EXPECT_TRUE(platform::files::exists(inbox + "/" + name)) << name;
        }
    }
}

TEST_F(Receiving, TheSixtyFifthPendingFileOfASlotIsRefusedForItsOwnReason) {
    for (int i = 1; i <= 64; ++i) begin("P" + std::to_string(i), "p", 5);
    executor.advance(5);
    EXPECT_EQ(store->status().get(), "");
    begin("P65", "p65.bin", 5);
    EXPECT_EQ(store->status().get(), "iPad 同时发来的文件超过 64 个，「p65.bin」已拒收");
    EXPECT_EQ(log.count("[传输] ⛔️ 同一台设备同时传的文件已有 64 个 ⇒ 拒收 id=P65"), 1u)
        << log.dump();
    EXPECT_EQ(log.countContaining("超过上限"), 0u) << log.dump();
    // The other slot has its own 64; a fileBegin again with a known id is no 65th file.
    begin("S1", "s", 5, "application/octet-stream", Side::secondary);
    executor.advance(5);
    begin("P1", "p", 6);
    EXPECT_EQ(store->status().get(), "");
    chunk("P65", 0, bytesOf(5));
    end("P65", "p65.bin", 5);
    EXPECT_FALSE(platform::files::exists(inbox + "/p65.bin"));
    // Once one ends, the next is taken.
    chunk("P2", 0, bytesOf(5));
    end("P2", "p", 5);
    begin("P66", "p66.bin", 5);
    chunk("P66", 0, bytesOf(5));
    end("P66", "p66.bin", 5);
    EXPECT_EQ(fileBytes(inbox + "/p66.bin"), bytesOf(5));
}

TEST_F(Receiving, TheTimeOutCountsFromTheLastAcceptedChunk) {
    // 150 s in all, a chunk every 10 s: it completes.
    const auto bytes = bytesOf(15 * 100);
    begin("S", "steady.bin", static_cast<int64_t>(bytes.size()));
    for (int i = 0; i < 15; ++i) {
        executor.advance(10);
        chunk("S", i * 100, platform::Bytes(bytes.begin() + i * 100, bytes.begin() + (i + 1) * 100));
    }
    end("S", "steady.bin", static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(fileBytes(inbox + "/steady.bin"), bytes);

    // Idle for 121 s: dropped by the sweep with its note, and its part file goes with it.
    begin("I", "idle.bin", 200);
    chunk("I", 0, bytesOf(100));
    executor.advance(120);
    EXPECT_EQ(inboxEntries().size(), 2u);
    executor.advance(1);
    EXPECT_EQ(store->status().get(), "「idle.bin」传输超时，已丢弃");
    EXPECT_EQ(inboxEntries(), std::vector<std::string>{"steady.bin"});
    // Its late chunks and end are ignored without a word.
    log.clear();
    chunk("I", 100, bytesOf(100));
    end("I", "idle.bin", 200);
    EXPECT_EQ(log.countStartingWith("[传输]"), 0u);
    EXPECT_EQ(store->items().get().size(), 1u);
}

// Passing a tablet's message on to the other one is the hub's: the store keeps it and sends
// nothing, whichever tablet can take it.
TEST_F(Receiving, TheStoreKeepsWhatATabletSendsAndPassesNothingOn) {
    links->secondary = true;
    store->receive(packet(TransferOp::text, "K1"), {}, Side::primary);
    store->receive(packet(TransferOp::text, "K2"), {}, Side::secondary);
    run();
    EXPECT_TRUE(links->toSecondary.empty());
    EXPECT_TRUE(links->toPeer.empty());
    EXPECT_EQ(store->items().get().size(), 2u);
    EXPECT_TRUE(store->takesTransfers());
    settings.setString("lm.transfer.consent", "disabled");
    EXPECT_FALSE(store->takesTransfers());
}

TEST_F(Receiving, WhileTransfersAreOffNothingIsKeptOrSaved) {
    settings.setString("lm.transfer.consent", "disabled");
    links->secondary = true;
    auto text = packet(TransferOp::text, "X1");
    store->receive(text, {}, Side::primary);
    store->receive(text, {}, Side::primary);
    run();
    begin("X2", "x.bin", 3);
    chunk("X2", 0, bytesOf(3));
    end("X2", "x.bin", 3);
    EXPECT_TRUE(links->toSecondary.empty());
    EXPECT_TRUE(store->items().get().empty());
    EXPECT_TRUE(inboxEntries().empty());
    EXPECT_EQ(log.countStartingWith("[传输] ⛔️ 跨设备传输已关闭 ⇒ 丢弃 id="), 2u) << log.dump();

    // "undecided" receives.
    settings.setString("lm.transfer.consent", "undecided");
    store->receive(text, {}, Side::primary);
    run();
    EXPECT_EQ(store->items().get().size(), 1u);
}

TEST_F(Receiving, AnImageKeepsItsBytesForDisplayAndAWriteFailureStillShowsTheItem) {
    const auto png = bytesOf(2000);
    receiveFile("IMG", "shot.png", png, "image/png");
    ASSERT_EQ(store->items().get().size(), 1u);
    EXPECT_EQ(store->items().get()[0].body, (MacTransferItem::Body{MacTransferItem::Image{png, inbox + "/shot.png"}}));

    // An inbox that cannot be made: the item comes without a file.
    std::filesystem::remove_all(inbox);
    ASSERT_TRUE(platform::files::createDirectories(log.home() / "Downloads"));
    ASSERT_TRUE(platform::files::atomicWrite(inbox, "a file where the folder belongs"));
    receiveFile("F", "f.txt", bytesOf(5), "text/plain");
    EXPECT_EQ(store->status().get(), "收到 f.txt，但写盘失败（详情见日志）");
    EXPECT_EQ(store->items().get().back().body,
              (MacTransferItem::Body{MacTransferItem::File{"f.txt", std::nullopt, 5}}));
    EXPECT_EQ(log.countStartingWith("[传输] ⚠️ 落盘失败："), 1u);
}

// A 1 MiB tmpfs over the inbox folder, when this process may mount one; gone with the test.
struct SmallInboxDisk {
    std::string path;
    bool mounted = false;
    explicit SmallInboxDisk(std::string folder) : path(std::move(folder)) {
        platform::files::createDirectories(path);
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") == 0;
    }
    ~SmallInboxDisk() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    SmallInboxDisk(const SmallInboxDisk&) = delete;
    SmallInboxDisk& operator=(const SmallInboxDisk&) = delete;
};

TEST_F(Receiving, AFileTheFullInboxRefusesIsRecordedAsFailedWithItsReasonLoggedWithoutDebugLogging) {
    SmallInboxDisk disk(inbox);
    MacTransferStore::Environment env{clock, executor, settings, random, std::make_shared<MacTransferWindowState>()};
    env.inboxDirectory = inbox;
    env.temporaryDirectory = log.home() / "tmp";
    if (!disk.mounted) {
        // Where no file system may be mounted: a stand-in disk that is full.
        env.writeChunk = [](int, std::string_view) {
            errno = ENOSPC;
            return false;
        };
    }
    store = MacTransferStore::make(std::move(env));
    store->setLinks(links);
    log.switchDebugOff();
    log.clear();

    receiveFile("BIG", "big.bin", bytesOf(2u << 20));
    ASSERT_EQ(store->items().get().size(), 1u);
    const auto item = store->items().get()[0];
    EXPECT_TRUE(item.failed);
    EXPECT_EQ(item.fileURL(), std::nullopt);
    EXPECT_EQ(store->status().get(), "收到 big.bin，但写盘失败（详情见日志）");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[传输] ⚠️ 落盘失败：No space left on device"}))
        << log.dump();
    EXPECT_EQ(inboxEntries(), std::vector<std::string>{}) << "the part file goes";

    // The history says so, and so does the item after a restart; a received file stays received.
    receiveFile("SMALL", "small.bin", bytesOf(1000));
    store->flushHistory();
    const auto text = platform::files::readFile(MacTransferStore::historyManifestPath());
    ASSERT_TRUE(text);
    const auto m = TransferHistoryManifest::fromJSONText(*text);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->entries.size(), 2u);
    EXPECT_TRUE(m->entries[0].failed);
    EXPECT_NE(text->find(R"("failed":true)"), std::string::npos);
    EXPECT_EQ(text->find(R"("failed":false)"), std::string::npos);
    EXPECT_EQ(m->entries[1].failed, !disk.mounted);
    MacTransferStore::Environment again{clock, executor, settings, random, std::make_shared<MacTransferWindowState>()};
    again.inboxDirectory = inbox;
    const auto back = MacTransferStore::make(std::move(again))->items().get();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[0].failed);
    EXPECT_EQ(back[1].failed, !disk.mounted);
}

TEST_F(Receiving, LeftoversOfAnEarlierRunGoAtStart) {
    ASSERT_TRUE(platform::files::createDirectories(inbox));
    ASSERT_TRUE(platform::files::atomicWrite(inbox + "/.0B5C3C2E-1D7F-4E55-9C3A-7A1B2C3D4E5F.part", "x"));
    ASSERT_TRUE(platform::files::atomicWrite(inbox + "/kept.txt", "x"));
    store->start();
    run();
    EXPECT_EQ(inboxEntries(), std::vector<std::string>{"kept.txt"});
}

// On real queues with a disk that takes each chunk slowly: the reader (this thread) is held back
// so that what waits for the disk never passes its bound, and the file still arrives whole.
TEST(ReceivingOnASlowDisk, WhatWaitsForTheDiskStaysWithinItsBound) {
    LogCapture log;
    platform::TestClock clock;
    platform::AsioExecutor executor(1);
    platform::MemorySettings settings;
    settings.setString("lm.transfer.consent", "enabled");
    platform::SimulatedRandom random;
    const std::string inbox = log.home() / "Downloads/Corvix";

    std::atomic<size_t> peak{0};
    std::atomic<MacTransferStore*> raw{nullptr};
    const auto notePeak = [&] {
        if (auto* store = raw.load()) {
            const size_t now = store->queuedReceiveBytes();
            size_t seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
        }
    };
    MacTransferStore::Environment env{clock, executor, settings, random, std::make_shared<MacTransferWindowState>()};
    env.inboxDirectory = inbox;
    env.temporaryDirectory = log.home() / "tmp";
    constexpr size_t kChunk = 49'152;
    std::atomic<bool> allSent{false};
    bool draining = false;  // I/O queue only
    env.writeChunk = [&](int fd, std::string_view bytes) {
        notePeak();
        // The stalled disk: once the queue ran dry, a write waits until the reader has filled
        // what may wait (5 s at most), then the queue drains; so the disk is the
        // slower side whatever the machine's load.
        auto* store = raw.load();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!draining && !allSent.load() && store &&
               store->queuedReceiveBytes() + 2 * kChunk < MacTransferStore::maxQueuedReceiveBytes &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        draining = store && store->queuedReceiveBytes() > bytes.size();
        notePeak();
        return platform::files::writeAll(fd, bytes);
    };
    auto store = MacTransferStore::make(std::move(env));
    store->setLinks(std::make_shared<FakeTransferLinks>());
    raw = store.get();

    const auto packet = [](TransferOp op) {
        TransferPacket p;
        p.op = op;
        p.id = "SLOW";
        p.senderName = "Pad";
        p.source = "ipad";
        p.fileName = "slow.bin";
        return p;
    };
    constexpr size_t kChunks = 400;  // 18.75 MiB, more than twice the bound
    const auto total = static_cast<int64_t>(kChunks * kChunk);
    auto begin = packet(TransferOp::fileBegin);
    begin.totalBytes = total;
    store->receive(begin, {}, MacTransferStoreSeam::Side::primary);
    for (size_t i = 0; i < kChunks; ++i) {
        auto chunk = packet(TransferOp::fileChunk);
        chunk.offset = static_cast<int64_t>(i * kChunk);
        chunk.chunkBytes = kChunk;
        store->receive(chunk, platform::Bytes(kChunk, static_cast<uint8_t>(i)), MacTransferStoreSeam::Side::primary);
        notePeak();
    }
    allSent = true;
    auto end = packet(TransferOp::fileEnd);
    end.totalBytes = total;
    store->receive(end, {}, MacTransferStoreSeam::Side::primary);
    store->flushHistory();  // waits for the I/O queue

    EXPECT_LE(peak.load(), MacTransferStore::maxQueuedReceiveBytes);
    // The disk really was the slower side: the bound was reached, not merely respected.
    EXPECT_GT(peak.load(), MacTransferStore::maxQueuedReceiveBytes - 4 * kChunk);
    EXPECT_EQ(store->queuedReceiveBytes(), 0u);
    const auto saved = platform::files::readFile(inbox + "/slow.bin", 32u << 20);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), kChunks * kChunk);
    for (size_t i = 0; i < kChunks; ++i) {
        ASSERT_EQ(static_cast<uint8_t>((*saved)[i * kChunk]), static_cast<uint8_t>(i)) << i;
    }
    raw = nullptr;
    store.reset();
}

}  // namespace

TEST_F(Receiving, ABurstLargerThanTheQueueMayHoldStillLandsWhole) {
    // More than the I/O queue may hold arrives before it runs: the link's reader waits for the
    // queue instead of piling chunks up, and nothing is lost or reordered on the way.
    const int64_t total = static_cast<int64_t>(MacTransferStore::maxQueuedReceiveBytes) + 3 * 49'152 + 17;
    begin("B", "burst.bin", total);
    for (int64_t at = 0; at < total; at += 49'152) {
        auto p = packet(TransferOp::fileChunk, "B");
        p.offset = at;
        p.chunkBytes = std::min<int64_t>(49'152, total - at);
        store->receive(p, bytesOf(static_cast<size_t>(p.chunkBytes), static_cast<uint8_t>(at / 49'152)), Side::primary);
    }
    end("B", "burst.bin", total);
    EXPECT_EQ(log.countStartingWith("[传输] ⚠️ 分片顺序异常"), 0u) << log.dump();
    const auto saved = platform::files::readFile(inbox + "/burst.bin", static_cast<size_t>(total) + 1);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), static_cast<size_t>(total));
    const size_t last = static_cast<size_t>((total - 1) / 49'152) * 49'152;
    const auto lastChunk = bytesOf(static_cast<size_t>(total) - last, static_cast<uint8_t>(last / 49'152));
    EXPECT_TRUE(std::equal(lastChunk.begin(), lastChunk.end(), saved->begin() + static_cast<ptrdiff_t>(last),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
}
