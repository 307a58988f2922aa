/*
 * Checks how the store sends texts and files to connected tablets, from the call on the store to
 * the messages that reach the fake links. Each test drives the store, moves the executor's clock
 * by hand, then compares the captured messages, the recorded items and the status note. Two tests
 * also compare encoded messages byte for byte with frames built here, so key order and escaping
 * count. Because random bytes and wall time come from the fixture, they must be set before the
 * send that uses them.
 */
#include "core/protocol/MessageCodec.h"
#include "support/HexBytes.h"
#include "transfer/store/StoreFixture.h"
#include "transfer/wire/TransferLimits.h"

namespace {

using Sending = StoreFixture;

// The frame of a transfer message as the wire lays it out: the length of kind and payload, the
// kind 56, the JSON length, the JSON, then the body.
platform::Bytes transferFrame(std::string_view json, const platform::Bytes& body = {}) {
    // The length does not count its own four bytes. With 200 bytes of JSON and a 9-byte body, n is
    // 1 + 4 + 200 + 9 = 214, written big-endian as 00 00 00 D6, and the whole frame is 218 bytes
    // long.
    const size_t n = 1 + 4 + json.size() + body.size();
    platform::Bytes out{static_cast<uint8_t>(n >> 24),
                        static_cast<uint8_t>(n >> 16),
                        static_cast<uint8_t>(n >> 8),
                        static_cast<uint8_t>(n),
                        0x38,
                        static_cast<uint8_t>(json.size() >> 24),
                        static_cast<uint8_t>(json.size() >> 16),
                        static_cast<uint8_t>(json.size() >> 8),
                        static_cast<uint8_t>(json.size())};
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST_F(Sending, ATextGoesOutAtOnceAsTypedOnTheWire) {
    clock.setWallTime(1'800'000'000.5);
    // Sixteen bytes of 0x11 become the id once the UUID version and variant bits are set: byte 6
    // turns from 11 into 41 and byte 8 from 11 into 91, hence 4111-9111 in the expected JSON.
    random.enqueue(platform::Bytes(16, 0x11));
    // The outer blanks and the newline are trimmed before sending, so both the wire and the
    // recorded item hold "hello".
    store->sendText("  hello \n");
    ASSERT_EQ(links->toPeer.size(), 1u);
    EXPECT_EQ(MessageCodec::encode(links->toPeer[0]),
              transferFrame(R"({"chunkBytes":0,"fileName":"","id":"11111111-1111-4111-9111-111111111111",)"
                            R"("mimeType":"","offset":0,"op":0,"senderName":"Studio Mac",)"
                            R"("sentAt":1800000000.5,"source":"mac","text":"hello","totalBytes":0})"));
    ASSERT_EQ(store->items().get().size(), 1u);
    const auto item = store->items().get()[0];
    EXPECT_EQ(item.id, "11111111-1111-4111-9111-111111111111");
    EXPECT_EQ(item.text(), "hello");
    EXPECT_TRUE(item.fromMe);
    EXPECT_EQ(item.source, TransferSourceDevice::mac);
    EXPECT_EQ(store->unread().get(), 0);
}

TEST_F(Sending, ALongTextIsCutToEightThousandCharactersWithANote) {
    std::string text;
    for (int i = 0; i < 7'999; ++i) text += "文";
    // With the 7,999 before it, this makes exactly 8,000 characters. A limit counted in code
    // points or bytes would cut earlier, perhaps inside this joined sequence.
    text += "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character of five code points
    text += "!";
    store->sendText(text);
    run();
    ASSERT_EQ(links->toPeer.size(), 1u);
    const auto& sent = links->toPeer[0].as<TransferMessage>()->packet.text;
    // Only the one-byte "!" that is character 8,001 may be missing, so dropping the last byte
    // gives the expected text.
    EXPECT_EQ(sent, text.substr(0, text.size() - 1));
    EXPECT_EQ(store->status().get(), "文字超过 8000 字，已截断");
    // Exactly 8,000 characters is still within the limit, and after five more seconds no note is
    // left showing.
    store->sendText(text.substr(0, text.size() - 1));
    run();
    executor.advance(5);
    EXPECT_EQ(store->status().get(), "");
}

TEST_F(Sending, NoTabletThatWouldGetItMeansTheNoDeviceNoteAndNothingRecorded) {
    links->primary = false;
    store->sendText("hi");
    store->sendFile(makeFile("a.txt", 3));
    run();
    EXPECT_EQ(store->status().get(), "没有任何设备连上，无法发送（等 iPad / iPhone 连上来再发）");
    EXPECT_TRUE(links->toPeer.empty());
    EXPECT_TRUE(store->items().get().empty());

    // A ready second tablet alone is enough, and it gets the message straight.
    links->secondary = true;
    store->sendText("hi");
    EXPECT_EQ(links->toSecondary.size(), 1u);
    EXPECT_EQ(links->toPeer.size(), 1u);  // the hub still writes on whatever links it has
    // Without the peer link alive, the second tablet still gets its copy while the count for the
    // peer stays at 1.
    links->alive = false;
    store->sendText("again");
    EXPECT_EQ(links->toSecondary.size(), 2u);
    EXPECT_EQ(links->toPeer.size(), 1u);
}

TEST_F(Sending, FilesGoOutInChunksOf48KiBPacedByTwelveMilliseconds) {
    struct Row {
        int64_t size;
        std::vector<std::pair<int64_t, int64_t>> chunks;  // offset, length
    };
    // These sizes sit at the edges of 48 * 1024 = 49,152 bytes. An exact fit must not be followed
    // by an empty chunk, and one byte more must give a second chunk of length 1.
    const Row rows[] = {
        {49'152, {{0, 49'152}}},
        {49'153, {{0, 49'152}, {49'152, 1}}},
        {1, {{0, 1}}},
    };
    for (const auto& row : rows) {
        // Starts every row from an empty capture, since the counts and indexes below assume that
        // the announcement is message 0.
        links->toPeer.clear();
        const auto path = makeFile("f" + std::to_string(row.size) + ".bin", row.size);
        store->sendFile(path);
        run();
        // The announcement goes out at once, each chunk 12 ms after the one before.
        auto sent = links->transfersToPeer();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].packet.op, TransferOp::fileBegin);
        EXPECT_EQ(sent[0].packet.totalBytes, row.size);
        EXPECT_EQ(sent[0].packet.fileName, "f" + std::to_string(row.size) + ".bin");
        // Stops 1 ms short of the next step, so only the announcement and the first chunk may be
        // out.
        executor.advance(0.011);
        EXPECT_EQ(links->transfersToPeer().size(), 2u);
        // The end message waits its own 12 ms after the last chunk. For two chunks, the second
        // goes at 12 ms and the end at 24 ms, and the clock now stands at 11 + 24 = 35 ms.
        executor.advance(0.012 * static_cast<double>(row.chunks.size()));
        sent = links->transfersToPeer();
        ASSERT_EQ(sent.size(), row.chunks.size() + 2);
        const auto contents = *platform::files::readFile(path);
        for (size_t i = 0; i < row.chunks.size(); ++i) {
            const auto& c = sent[i + 1];
            EXPECT_EQ(c.packet.op, TransferOp::fileChunk);
            EXPECT_EQ(c.packet.id, sent[0].packet.id);
            EXPECT_EQ(c.packet.offset, row.chunks[i].first);
            EXPECT_EQ(c.packet.chunkBytes, row.chunks[i].second);
            EXPECT_EQ(
                std::string(c.body.begin(), c.body.end()),
                contents.substr(static_cast<size_t>(row.chunks[i].first), static_cast<size_t>(row.chunks[i].second)));
        }
        EXPECT_EQ(sent.back().packet.op, TransferOp::fileEnd);
        EXPECT_EQ(sent.back().packet.totalBytes, row.size);
        EXPECT_EQ(sent.back().packet.mimeType, "application/octet-stream");
        run();
        EXPECT_EQ(store->status().get(),
                  "已发送 f" + std::to_string(row.size) + ".bin（" + TransferLimits::sizeText(row.size) + "）");
    }
}

TEST_F(Sending, ProgressFollowsTheChunksAndClearsAtTheEnd) {
    // 98,304 bytes are two full chunks, so progress goes from 0 to 0.5 to 1 and then to no value,
    // which means no transfer is running.
    store->sendFile(makeFile("p.bin", 98'304));
    executor.advance(1);
    const std::vector<std::optional<double>> expected{0.0, 0.5, 1.0, std::nullopt};
    EXPECT_EQ(progressSeen, expected);
    ASSERT_EQ(store->items().get().size(), 1u);
    EXPECT_EQ(store->items().get()[0].body,
              (MacTransferItem::Body{MacTransferItem::File{"p.bin", log.home() / "files/p.bin", 98'304}}));
}

TEST_F(Sending, TheFirstChunkOnTheWireAsTyped) {
    clock.setWallTime(1'800'000'000.5);
    // Here byte 8 turns from 22 into A2, which puts a letter in the id and so makes its case
    // visible in the JSON.
    random.enqueue(platform::Bytes(16, 0x22));
    const auto path = makeFile("tiny.png", 9, "\x89PNG\r\n\x1a\n!");
    store->sendFile(path);
    executor.advance(0.05);
    // Within 50 ms all three messages are out: the announcement, one chunk and the end.
    ASSERT_EQ(links->toPeer.size(), 3u);
    // Upper-case hex, as the platform writes UUIDs.
    const std::string upperID = R"("id":"22222222-2222-4222-A222-222222222222",)";
    EXPECT_EQ(MessageCodec::encode(links->toPeer[0]),
              transferFrame(R"({"chunkBytes":0,"fileName":"tiny.png",)" + upperID +
                            R"("mimeType":"image\/png","offset":0,"op":1,"senderName":"Studio Mac",)"
                            R"("sentAt":1800000000.5,"source":"mac","text":"","totalBytes":9})"));
    // A chunk leaves the name, type and total empty and is tied to its announcement by the id
    // alone. Its nine raw bytes follow the JSON and are counted in the frame length.
    EXPECT_EQ(MessageCodec::encode(links->toPeer[1]),
              transferFrame(R"({"chunkBytes":9,"fileName":"",)" + upperID +
                                R"("mimeType":"","offset":0,"op":2,"senderName":"Studio Mac",)"
                                R"("sentAt":1800000000.5,"source":"mac","text":"","totalBytes":0})",
                            hexBytes("89 50 4E 47 0D 0A 1A 0A 21")));
    // An image is recorded with its bytes for display.
    ASSERT_EQ(store->items().get().size(), 1u);
    EXPECT_EQ(store->items().get()[0].body,
              (MacTransferItem::Body{MacTransferItem::Image{hexBytes("89 50 4E 47 0D 0A 1A 0A 21"), path}}));
}

TEST_F(Sending, ConsentOffAfterStagingEmptiesTheTrayAndRefusesEachFile) {
    ASSERT_TRUE(store->stageFile(makeFile("a.txt", 3)));
    ASSERT_TRUE(store->stageFile(makeFile("b.txt", 3)));
    // Staging needs no further consent check to matter here: the setting is read again when
    // sending, so files accepted earlier are still refused.
    settings.setString("lm.transfer.consent", "disabled");
    store->sendStaged("  ");
    run();
    EXPECT_TRUE(store->staged().get().empty());
    EXPECT_TRUE(links->toPeer.empty());
    EXPECT_EQ(store->status().get(), "跨设备传输未启用，点「打开」就能开启");
    EXPECT_TRUE(store->items().get().empty());

    // Nothing to send does nothing at all.
    executor.advance(5);
    store->sendStaged(" \n\t");
    run();
    EXPECT_EQ(store->status().get(), "");
}

TEST_F(Sending, StagedFilesGoOneAfterAnotherAfterTheText) {
    // 60,000 bytes need two chunks, 49,152 and 10,848, so an interleaved second file would show up
    // in the order below.
    ASSERT_TRUE(store->stageFile(makeFile("one.bin", 60'000)));
    ASSERT_TRUE(store->stageFile(makeFile("two.bin", 10)));
    const auto gone = makeFile("gone.bin", 5);
    ASSERT_TRUE(store->stageFile(gone));
    ASSERT_TRUE(platform::files::atomicWrite(gone, ""));  // emptied before it is sent
    store->sendStaged(" note ");
    EXPECT_TRUE(store->staged().get().empty());
    executor.advance(1);
    std::vector<std::string> order;
    for (const auto& t : links->transfersToPeer()) {
        const auto& p = t.packet;
        // Labels a message by its op and its file name, or by its offset when it has no name. Text
        // becomes "0:0" and the second chunk of one.bin "2:49152".
        order.push_back(std::to_string(static_cast<int>(p.op)) + ":" +
                        (p.fileName.empty() ? std::to_string(p.offset) : p.fileName));
    }
    // Both announcements come before the first chunk: the reading steps were queued first.
    const std::vector<std::string> expected{"0:0",     "1:one.bin", "1:two.bin", "2:0",
                                            "2:49152", "3:one.bin", "2:0",       "3:two.bin"};
    EXPECT_EQ(order, expected);
    // The text and the two files that were sent; the emptied file is neither announced nor
    // recorded.
    EXPECT_EQ(store->items().get().size(), 3u);
    EXPECT_EQ(log.countStartingWith("[传输]"), 0u) << log.dump();
    // The emptied file was refused with its note before the others finished.
    bool sawRefusal = false;
    const auto watch = store->status().subscribe(
        [&](const std::string& s) { sawRefusal = sawRefusal || s == "「gone.bin」是空文件或读不到，没有发送"; });
    store->sendFile(gone);
    executor.advance(1);
    EXPECT_TRUE(sawRefusal);
}

}  // namespace
