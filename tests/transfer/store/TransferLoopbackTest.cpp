/*
 * Drives the store from a test tablet over a real socket, in both directions. What the tablet
 * sends passes through the hub and its dispatcher into the store; what the store sends leaves
 * through the links set on it and is read back at the tablet. The socket works in real time while
 * the app's timers follow a virtual clock, so the waiting loops keep turning the executor until a
 * condition holds or a real deadline passes. The fixture has to bring up store, hub, dispatcher
 * and links before the tablet connects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/TransferHubLinks.h"
#include "net/HubFakes.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/SimulatedRandom.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ExecutorEventually.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"
#include "transfer/store/MacTransferStore.h"

namespace {

using Kind = LumaroMessage::Kind;

// Fills the fields shared by every message; callers add those their op needs. The stamp is fixed,
// so messages tie on `sentAt` unless a test changes it.
TransferPacket tabletPacket(TransferOp op, const std::string& id) {
    TransferPacket p;
    p.op = op;
    p.id = id;
    p.senderName = "Test iPad";
    p.source = "ipad";
    p.sentAt = 1'700'000'000.25;
    return p;
}

// The whole road over a real loopback socket: the hub listening on a port the system chose,
// its dispatcher, and the real transfer store behind it, everything on the virtual clock. The
// pairing side is a stand-in that has trusted the tablet.
class TransferLoopbackTest : public ::testing::Test {
protected:
    TransferLoopbackTest() {
        fakes.pairing->allows = true;
        fakes.pairing->transfers = true;
        settings.setString("lm.transfer.consent", "enabled");
        MacTransferStore::Environment storeEnv{clock, executor, settings, random,
                                               std::make_shared<MacTransferWindowState>()};
        storeEnv.inboxDirectory = inbox;
        storeEnv.deviceName = [] { return std::string("Studio Mac"); };
        store = MacTransferStore::make(std::move(storeEnv));

        MacServerManager::Environment hubEnv{clock, executor, network, bonjour,
                                             platform::SystemInterfaceLister::shared()};
        hubEnv.services = fakes.services();
        // The hub takes the store as a service, and the store needs links that point to the hub.
        // So the store is made first and gets its links once the hub exists.
        hubEnv.services.transferStore = store;
        hubEnv.home = home.path();
        // With 0 the system picks the port, so the real number has to be read back from the port
        // file below.
        hubEnv.controlPort = 0;
        hub = MacServerManager::make(std::move(hubEnv));
        dispatcher = MacInboundDispatcher::install(hub);
        store->setLinks(std::make_shared<HubTransferLinks>(hub));
        hub->start();
        // The port file appears after `start()` once the queues have run; connecting earlier would
        // leave no port to read.
        EXPECT_TRUE(runUntil([&] { return platform::files::exists(hub->serverPortFilePath()); }));
        port = static_cast<uint16_t>(std::stoi(*platform::files::readFile(hub->serverPortFilePath())));
        tablet = TabletTestPeer::connect(port);
        EXPECT_TRUE(tablet);
        // Waits until the store itself counts the tablet as a peer, so no test starts on a
        // half-made connection.
        EXPECT_TRUE(runUntil([&] { return store->hasAnyPeer(); }));
    }
    // Takes the parts down from the outside in: the tablet, the hub, its dispatcher, the store.
    // The last run lets tasks still queued finish while the executor, clock, network and home
    // exist, since those members are destroyed after this body.
    ~TransferLoopbackTest() override {
        tablet.reset();
        hub->stop();
        hub.reset();
        dispatcher.reset();
        store.reset();
        executor.runUntilIdle();
    }

    // Runs every queue, in real time, until `done` holds.
    bool runUntil(const std::function<bool()>& done, double seconds = 10.0) {
        return lumaro::test::eventually(executor, done, seconds);
    }
    bool send(TransferPacket packet, platform::Bytes body = {}) {
        const bool sent = tablet->send(LumaroMessage::transfer(std::move(packet), std::move(body)));
        // The predicate never holds, so this gives the queues a short turn after each message. The
        // result tells whether the tablet's side sent it, not whether the store has taken it.
        executor.runUntil([] { return false; }, 0.001);
        return sent;
    }

    // Declaration order matters here: `inbox` and `gestureLog` use `home`, and `executor` and
    // `gestureLog` use `clock`, so each must come after what it is built from.
    TempHome home;
    std::string inbox = home / "Downloads/Corvix";
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    TestGestureLog gestureLog{home.path(), clock, executor};
    platform::MemorySettings settings;
    platform::SimulatedRandom random;
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    RecordingHubServices fakes;
    std::shared_ptr<MacTransferStore> store;
    std::shared_ptr<MacServerManager> hub;
    std::shared_ptr<MacInboundDispatcher> dispatcher;
    std::unique_ptr<TabletTestPeer> tablet;
    uint16_t port = 0;
};

TEST_F(TransferLoopbackTest, ATextAndAMebibyteFileFromTheTabletArriveWhole) {
    // Makes the second tablet able to receive, which the count at the end of this test relies on.
    fakes.secondary->readyForTransfer = true;
    auto text = tabletPacket(TransferOp::text, "TXT-1");
    text.text = "你好, Mac";
    ASSERT_TRUE(send(text));

    platform::Bytes file(1 << 20);
    // `i * 131` alone repeats every 256 bytes. Mixing in `i >> 9` changes the pattern every 512
    // bytes, so chunks written in the wrong place don't compare equal.
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
    auto begin = tabletPacket(TransferOp::fileBegin, "FILE-1");
    // The folder part must be dropped: the file is expected directly in the inbox as big.bin.
    begin.fileName = "photos/big.bin";
    begin.mimeType = "application/octet-stream";
    begin.totalBytes = static_cast<int64_t>(file.size());
    ASSERT_TRUE(send(begin));
    // 1,048,576 bytes make 21 full chunks of 49,152 and a last one of 16,384, so 22 in all.
    for (size_t at = 0; at < file.size(); at += 49'152) {
        const size_t n = std::min<size_t>(49'152, file.size() - at);
        auto piece = tabletPacket(TransferOp::fileChunk, "FILE-1");
        piece.offset = static_cast<int64_t>(at);
        piece.chunkBytes = static_cast<int64_t>(n);
        ASSERT_TRUE(send(piece, platform::Bytes(file.begin() + at, file.begin() + at + n)));
    }
    auto end = begin;
    end.op = TransferOp::fileEnd;
    ASSERT_TRUE(send(end));

    ASSERT_TRUE(runUntil([&] { return store->items().get().size() == 2; }));
    const auto items = store->items().get();
    EXPECT_EQ(items[0].text(), "你好, Mac");
    EXPECT_EQ(items[1].fileURL(), inbox + "/big.bin");
    const auto saved = platform::files::readFile(inbox + "/big.bin", 2u << 20);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(platform::Bytes(saved->begin(), saved->end()) == file);

    // The second tablet got every message once, straight from the store.
    std::lock_guard lock(fakes.secondary->mutex);
    // The 2 are the text and the fileBegin, the 22 are the chunks and the 1 is the fileEnd.
    EXPECT_EQ(fakes.secondary->sent.size(), 2u + 22u + 1u);
}

// A tablet whose chunks run past the size it announced: the file is refused with one line and
// stays in the transcript as failed, with nothing in the inbox.
TEST_F(TransferLoopbackTest, AFileLongerThanItsAnnouncedSizeIsRefusedAndShownAsFailed) {
    auto begin = tabletPacket(TransferOp::fileBegin, "LONG-1");
    begin.fileName = "long.bin";
    begin.mimeType = "application/octet-stream";
    begin.totalBytes = 100;
    ASSERT_TRUE(send(begin));
    // Chunks start at 0, 60 and 120. The first fits; the second would reach 120 of the announced
    // 100 bytes and has the file refused. The third chunk and the fileEnd then come for a file
    // already given up, and must not add a second item.
    for (int64_t at = 0; at < 180; at += 60) {
        auto piece = tabletPacket(TransferOp::fileChunk, "LONG-1");
        piece.offset = at;
        piece.chunkBytes = 60;
        ASSERT_TRUE(send(piece, platform::Bytes(60, 0x5A)));
    }
    auto end = begin;
    end.op = TransferOp::fileEnd;
    ASSERT_TRUE(send(end));
    ASSERT_TRUE(runUntil([&] { return store->items().get().size() == 1; }));
    const auto item = store->items().get()[0];
    EXPECT_EQ(item.id, "LONG-1");
    EXPECT_TRUE(item.failed);
    EXPECT_EQ(store->status().get(), "「long.bin」传输不完整，已丢弃");
    EXPECT_FALSE(platform::files::exists(inbox + "/long.bin"));
}

TEST_F(TransferLoopbackTest, SeventyTextsOfAMegabyteComeBackWholeAfterARestart) {
    // 70 MB of text: more than the history file's reader takes, were the texts kept in it.
    constexpr int kTexts = 70;
    const auto textNumber = [](int n) {
        // The text depends on `n` alone, so the check after the restart can build it again instead
        // of keeping 70 MB for comparison.
        std::string t = "第 " + std::to_string(n) + " 段：";
        while (t.size() < 1'000'000) t += "长文字 long text " + std::to_string(n) + " ";
        return t;
    };
    // The link takes frames of a megabyte once the hub's next tick finds the tablet trusted.
    executor.advance(1.1);
    executor.runUntil([] { return false; }, 0.01);
    // The tablet sends from a thread of its own while this one runs the app's queues, which
    // take the texts as fast as the disk does.
    std::atomic<int> sent{0};
    // Shared by both threads: it stops the sender's loop and also ends the wait below, so a
    // refused send doesn't cost the full 120 seconds.
    std::atomic<bool> failed{false};
    std::thread sender([&] {
        for (int n = 0; n < kTexts && !failed; ++n) {
            auto text = tabletPacket(TransferOp::text, "BIG-" + std::to_string(n));
            // Stamps the texts one second apart, so their order in the transcript follows `n`.
            text.sentAt += n;
            text.text = textNumber(n);
            if (tablet->send(LumaroMessage::transfer(std::move(text), {}))) {
                ++sent;
            } else {
                failed = true;
            }
        }
    });
    const bool arrived =
        runUntil([&] { return failed || store->items().get().size() == static_cast<size_t>(kTexts); }, 120.0);
    // Join before any ASSERT: a failed one returns from the test, and destroying a thread that is
    // still joinable ends the process.
    sender.join();
    ASSERT_FALSE(failed) << "the link refused text " << sent.load();
    ASSERT_TRUE(arrived) << store->items().get().size() << " of " << kTexts;
    // The manifest has to be on disk before its size is read and a second store loads it.
    store->flushHistory();
    const auto manifestSize = platform::files::fileSize(MacTransferStore::historyManifestPath());
    ASSERT_TRUE(manifestSize);
    // 8 MiB against some 70 MB of text: the limit can hold only if the manifest doesn't contain
    // the full texts.
    EXPECT_LT(*manifestSize, 8u << 20);

    // As after a restart: a new store on the same home.
    MacTransferStore::Environment env{clock, executor, settings, random, std::make_shared<MacTransferWindowState>()};
    env.inboxDirectory = inbox;
    auto again = MacTransferStore::make(std::move(env));
    again->start();
    executor.runUntilIdle();
    const auto items = again->items().get();
    ASSERT_EQ(items.size(), static_cast<size_t>(kTexts));
    for (int n = 0; n < kTexts; ++n) {
        EXPECT_EQ(items[n].id, "BIG-" + std::to_string(n));
        // What the transfer window's reader shows, and what the tablet's sync would get.
        EXPECT_TRUE(MacTransferStore::wholeText(items[n]) == textNumber(n)) << n;
    }
}

TEST_F(TransferLoopbackTest, AFileFromTheMacReachesTheTabletAsBeginChunksAndEnd) {
    const auto path = home / "outgoing.bin";
    std::string contents(100'000, '\0');
    // 49,152 is no multiple of 251, so the chunks begin at different points of the pattern and a
    // repeated or swapped one shows.
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i % 251);
    ASSERT_TRUE(platform::files::atomicWrite(path, contents));
    store->sendFile(path);

    std::vector<TransferMessage> received;
    // The deadline uses the real clock, because the virtual one moves on only when the test
    // advances it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline &&
           (received.empty() || received.back().packet.op != TransferOp::fileEnd)) {
        // Moves virtual time on a little each turn, so sending work that waits for a timer can
        // continue.
        executor.advance(0.012);
        executor.runUntil([] { return false; }, 0.001);
        while (auto m = tablet->receive(0.001)) {
            // Messages of other kinds on the same link are read and skipped.
            if (const auto* t = m->as<TransferMessage>()) received.push_back(*t);
        }
    }
    // 100,000 bytes go out as 49,152, 49,152 and 1,696: three chunks between one begin and one
    // end.
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[0].packet.op, TransferOp::fileBegin);
    EXPECT_EQ(received[0].packet.fileName, "outgoing.bin");
    EXPECT_EQ(received[0].packet.senderName, "Studio Mac");
    EXPECT_EQ(received[0].packet.source, "mac");
    EXPECT_EQ(received[0].packet.totalBytes, 100'000);
    std::string joined;
    for (size_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(received[i].packet.op, TransferOp::fileChunk);
        // Each offset must equal the bytes joined so far, which rules out gaps, overlaps and a
        // changed order.
        EXPECT_EQ(received[i].packet.offset, static_cast<int64_t>(joined.size()));
        EXPECT_EQ(received[i].packet.id, received[0].packet.id);
        joined.append(received[i].body.begin(), received[i].body.end());
    }
    EXPECT_EQ(joined, contents);
    EXPECT_EQ(received[4].packet.op, TransferOp::fileEnd);
    EXPECT_EQ(received[4].packet.totalBytes, 100'000);
}

TEST_F(TransferLoopbackTest, ATabletStateIsAnsweredWithTheBatchItLacks) {
    store->append(
        MacTransferItem{"OLD", MacTransferItem::Text{"earlier"}, true, 1'700'000'000, TransferSourceDevice::mac});
    store->append(
        MacTransferItem{"NEW", MacTransferItem::Text{"离线时发的"}, true, 1'700'000'050, TransferSourceDevice::mac});
    // The tablet's mark is 1'700'000'010, between the two items: OLD lies 10 seconds before it and
    // NEW 40 seconds after.
    ASSERT_TRUE(tablet->send(LumaroMessage::transferSync({TransferSyncOp::state, 1'700'000'010, 0, {}})));

    std::optional<TransferSyncPacket> answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        executor.runUntil([] { return false; }, 0.005);
        while (auto m = tablet->receive(0.001)) {
            if (const auto* p = m->as<TransferSyncPacket>()) answer = *p;
        }
    }
    ASSERT_TRUE(answer);
    // The batch holds NEW alone and carries that item's time, 1'700'000'050.
    EXPECT_EQ(*answer, (TransferSyncPacket{
                           TransferSyncOp::batch, 1'700'000'050, 1, {{"NEW", 1'700'000'050, "mac", "离线时发的"}}}));
}

}  // namespace
