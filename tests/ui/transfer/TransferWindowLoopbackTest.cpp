/*
 * Runs the transfer window, its store and a hub in one process and talks to them from a test
 * tablet over a loopback socket, so text and files cross an actual connection. The fixture starts
 * the hub, learns its port from the file the hub writes, and leaves that port for the tests to
 * connect to. Two clocks are in play: socket traffic arrives in real time, while queued work and
 * chunk pacing move only when the executor is run or advanced. The tests therefore connect, wait
 * for the hub to report the connection, and then alternate between advancing the executor and
 * checking the window, the store or the tablet.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/TransferHubLinks.h"
#include "net/HubFakes.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "support/ExecutorEventually.h"
#include "support/ScopedLocalization.h"
#include "support/TabletTestPeer.h"
#include "transfer/wire/TransferLimits.h"
#include "ui/transfer/TransferComposer.h"
#include "ui/transfer/TransferFakes.h"
#include "ui/transfer/TransferTranscript.h"

namespace {

using namespace transfer_test;

// The window's header over the real hub, with a tablet on a loopback socket that the pairing
// stand-in has trusted, and the real store behind the hub; the queues on the virtual clock.
class TransferWindowLoopbackTest : public ControllerFixture {
protected:
    TransferWindowLoopbackTest() {
        // Both answers are set before startHub(), which passes the fakes to the hub.
        fakes.pairing->allows = true;
        fakes.pairing->transfers = true;
        startHub();
    }
    ~TransferWindowLoopbackTest() override {
        // The tablet goes first, then the hub; the final drain runs what their shutdown queued
        // while the members below still exist, since members are destroyed only after this body.
        tablet.reset();
        stopHub();
        executor.runUntilIdle();
    }

    // A controller made anew, shown, whose header asks the hub whether a tablet is linked.
    void showControllerOnTheHub() {
        // A weak pointer keeps the header's question from holding the hub alive; once the hub is
        // gone the answer is simply false.
        std::weak_ptr<MacServerManager> weak = hub;
        controller.reset();
        makeController([weak] {
            auto h = weak.lock();
            return h && h->state().get().kind() == ConnectionState::Case::connected;
        });
        controller->show();
        executor.advance(0);
    }

    void startHub() {
        // The store must exist before this runs, because it is both handed to the hub and given
        // links back through it. Each call builds a new hub, so the links and the port are renewed
        // as well.
        MacServerManager::Environment hubEnv{clock, executor, network, bonjour,
                                             platform::SystemInterfaceLister::shared()};
        hubEnv.services = fakes.services();
        hubEnv.services.transferStore = store;
        hubEnv.home = home();
        // Port 0 lets the system choose a free one, which is why the number has to be read back
        // from the file below.
        hubEnv.controlPort = 0;
        hub = MacServerManager::make(std::move(hubEnv));
        dispatcher = MacInboundDispatcher::install(hub);
        store->setLinks(std::make_shared<HubTransferLinks>(hub));
        // A hub started again writes its new port over the old one's file.
        platform::files::removeFile(hub->serverPortFilePath());
        hub->start();
        // The file's appearance is the sign that the hub is listening. Had an old file been left
        // in place, this wait would end at once and the port read would be the previous hub's.
        EXPECT_TRUE(runUntil([&] { return platform::files::exists(hub->serverPortFilePath()); }));
        port = static_cast<uint16_t>(std::stoi(*platform::files::readFile(hub->serverPortFilePath())));
    }
    void stopHub() {
        // The check and the resets make a second call harmless, so the destructor can run whether
        // or not a test has already stopped the hub.
        if (hub) hub->stop();
        hub.reset();
        dispatcher.reset();
    }

    // Runs every queue, in real time, until `done` holds.
    bool runUntil(const std::function<bool()>& done, double seconds = 10.0) {
        return lumaro::test::eventually(executor, done, seconds);
    }

    // Members are destroyed in reverse order, so the network and the publisher, from which the hub
    // is built, outlast it.
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    RecordingHubServices fakes;
    std::shared_ptr<MacServerManager> hub;
    std::shared_ptr<MacInboundDispatcher> dispatcher;
    std::unique_ptr<TabletTestPeer> tablet;
    uint16_t port = 0;
};

TEST_F(TransferWindowLoopbackTest, ALinkedTabletShowsWithinASecondAndItsTextIsSeenAtOnce) {
    // The header asks the hub itself.
    primary = false;
    showControllerOnTheHub();
    auto* window = controller->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->onlineText().get(), MacTransferWindow::nobodyOnline);

    tablet = TabletTestPeer::connect(port);
    ASSERT_TRUE(tablet);
    ASSERT_TRUE(runUntil([&] { return hub->state().get().kind() == ConnectionState::Case::connected; }));
    // Nothing published tells the header: its next tick, at most a second on, does.
    executor.advance(1.0);
    EXPECT_EQ(window->onlineText().get(), "iPad 在线 · 文字 / 图片 / 文件");
    EXPECT_TRUE(window->onlineGreen().get());

    TransferPacket text;
    text.op = TransferOp::text;
    text.id = "TXT-1";
    text.senderName = "Test iPad";
    text.source = "ipad";
    text.sentAt = clock.wallTime();
    text.text = "到了吗";
    ASSERT_TRUE(tablet->send(LumaroMessage::transfer(text, {})));
    // The packet crosses the socket in real time, so its arrival in the store is waited for and
    // not assumed after the send.
    ASSERT_TRUE(runUntil([&] { return store->items().get().size() == 1; }));
    executor.advance(0);
    // The window is already showing when the text arrives, so it never counts as unread.
    EXPECT_EQ(store->unread().get(), 0);
}

TEST_F(TransferWindowLoopbackTest, ATypedTextAndADroppedFileReachThePairedTabletByteForByte) {
    showControllerOnTheHub();
    TransferComposer composer(*controller->window(), {});
    tablet = TabletTestPeer::connect(port);
    ASSERT_TRUE(tablet);
    ASSERT_TRUE(runUntil([&] { return hub->state().get().kind() == ConnectionState::Case::connected; }));

    // 5 MiB that no two chunks share.
    std::string contents(5u << 20, '\0');
    // Keeps the low eight bits of the shifted product: with a 64-bit size_t, bytes 0, 1 and 2
    // become 0, 187 and 119. A chunk put in the wrong place would therefore fail the final
    // comparison.
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>((i * 2654435761u) >> 13);
    const auto path = file(home() + "/drop/big file.bin", contents);
    EXPECT_TRUE(composer.handleDrop({TransferComposer::DroppedItem::file(path)}));
    // Runs the work the drop has queued, so that the file is staged before the list is read.
    executor.advance(0);
    ASSERT_EQ(store->staged().get().size(), 1u);
    composer.setDraft("  你好 iPad\n");
    ASSERT_TRUE(composer.canSend());
    composer.send();
    EXPECT_TRUE(store->staged().get().empty());

    // Empty until a text packet comes, so a text that never arrives differs from one that arrives
    // blank.
    std::optional<std::string> text;
    std::string received;
    bool ended = false;
    // A real-time limit, so a stalled transfer fails the assertion after the loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        // The chunks are paced on the virtual clock.
        executor.advance(TransferLimits::chunkInterval);
        while (auto message = tablet->receive(0.005)) {
            const auto* transfer = message->as<TransferMessage>();
            // Other kinds of message share the connection and are passed over.
            if (!transfer) continue;
            switch (transfer->packet.op) {
                case TransferOp::text:
                    text = transfer->packet.text;
                    break;
                case TransferOp::fileBegin:
                    EXPECT_EQ(transfer->packet.fileName, "big file.bin");
                    EXPECT_EQ(transfer->packet.totalBytes, static_cast<int64_t>(contents.size()));
                    break;
                case TransferOp::fileChunk:
                    // Each chunk must begin where the bytes so far end: 0 for the first, then the
                    // running total. A gap, a repeat or a swap shows here.
                    EXPECT_EQ(transfer->packet.offset, static_cast<int64_t>(received.size()));
                    received.append(transfer->body.begin(), transfer->body.end());
                    break;
                case TransferOp::fileEnd:
                    ended = true;
                    break;
            }
        }
    }
    EXPECT_EQ(text, "你好 iPad") << "trimmed by the store, sent first";
    ASSERT_TRUE(ended);
    // Comparing inside EXPECT_TRUE makes a failure print the byte count and not two 5 MiB strings.
    EXPECT_TRUE(received == contents) << "the file, byte for byte (" << received.size() << " bytes)";
}

TEST_F(TransferWindowLoopbackTest, RestoredHistoryAndANewTextFromTheTabletMakeTwoGroups) {
    // A store that comes up with three items an hour old in its history.
    stopHub();
    controller.reset();
    store.reset();
    executor.runUntilIdle();
    const auto history = folder("history");
    const double hourAgo = clock.wallTime() - 3600;
    // Written before the store is made, because the three items are expected as soon as make()
    // returns.
    MacTransferStore::writeHistory(
        {{"H1", MacTransferItem::Text{"上午的会"}, false, hourAgo, TransferSourceDevice::ipad},
         {"H2", MacTransferItem::Text{"收到"}, true, hourAgo + 20, TransferSourceDevice::mac},
         {"H3", MacTransferItem::Text{"好"}, false, hourAgo + 40, TransferSourceDevice::ipad}},
        history);
    MacTransferStore::Environment env{clock, executor, settings, random, std::make_shared<MacTransferWindowState>()};
    env.pasteboard = pasteboard;
    env.inboxDirectory = home() + "/Downloads/Corvix";
    env.historyDirectory = history;
    env.temporaryDirectory = home() + "/tmp";
    store = MacTransferStore::make(std::move(env));
    ASSERT_EQ(store->items().get().size(), 3u);
    startHub();
    makeController();
    controller->show();
    executor.advance(0);
    TransferTranscript transcript(*controller->window());
    int scrolled = 0;
    // Hooked up after the history has loaded, so only scrolls caused by later items are counted.
    transcript.scrollToLatest = [&](bool) { ++scrolled; };
    // The items lie 20 seconds apart and stay in one group although the second was sent from the
    // Mac. The new text comes about 3560 seconds after the last of them, which is enough to open a
    // second group.
    EXPECT_EQ(TransferTranscript::groups(transcript.items()).size(), 1u);

    tablet = TabletTestPeer::connect(port);
    ASSERT_TRUE(tablet);
    ASSERT_TRUE(runUntil([&] { return hub->state().get().kind() == ConnectionState::Case::connected; }));
    TransferPacket text;
    text.op = TransferOp::text;
    text.id = "TXT-NEW";
    text.senderName = "Test iPad";
    text.source = "ipad";
    text.sentAt = clock.wallTime();
    text.text = "现在到了";
    ASSERT_TRUE(tablet->send(LumaroMessage::transfer(text, {})));
    ASSERT_TRUE(runUntil([&] { return transcript.items().size() == 4; }));

    const auto groups = TransferTranscript::groups(transcript.items());
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].items.size(), 3u);
    EXPECT_EQ(groups[1].id, "TXT-NEW");
    const auto& rows = transcript.rowList();
    // Four items and a label for each of the two groups: label, three items, label at index 4,
    // then the new text at index 5. A row's item field is an index into items().
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[4].kind, TransferTranscript::Row::Kind::label);
    EXPECT_EQ(transcript.items()[rows.back().item].id, "TXT-NEW");
    EXPECT_EQ(transcript.items()[rows.back().item].text(), "现在到了");
    EXPECT_TRUE(transcript.rowsChanged().get().appendOnly);
    EXPECT_EQ(scrolled, 1);
}

// The notes after a file comes in, a file goes out and an item is deleted are whole sentences
// of the window's language, a file's name and size inside them.
TEST_F(TransferWindowLoopbackTest, TheReceivingSendingAndDeletingNotesSpeakTheWindowsLanguage) {
    showControllerOnTheHub();
    auto* window = controller->window();
    ASSERT_TRUE(window);
    TransferComposer composer(*window, {});
    TransferTranscript transcript(*window);
    tablet = TabletTestPeer::connect(port);
    ASSERT_TRUE(tablet);
    ASSERT_TRUE(runUntil([&] { return hub->state().get().kind() == ConnectionState::Case::connected; }));

    // The exact notes expected in one language; the 16 B in the sent note is the length of the
    // bytes string used below.
    struct Case {
        LMLanguage language;
        std::string received, sent, deleted;
    };
    const Case cases[] = {
        {LMLanguage::chinese, "收到 in-zh.txt，已存到「Corvix」文件夹", "已发送 out-zh.txt（16 B）",
         "已删除 1 条记录（文件仍在「下载 → Corvix」）"},
        {LMLanguage::english, "Received in-en.txt, saved in the “Corvix” folder", "Sent out-en.txt (16 B)",
         "Deleted 1 item (the files stay in Downloads → Corvix)"},
    };
    for (const auto& c : cases) {
        ScopedLocalization language(executor.mainQueue(), c.language);
        // The tag keeps ids and file names distinct, so the second pass does not meet the first
        // pass's items.
        const std::string tag = c.language == LMLanguage::english ? "en" : "zh";
        const std::string bytes = "sixteen bytes!!\n";
        TransferPacket begin;
        begin.op = TransferOp::fileBegin;
        begin.id = "IN-" + tag;
        begin.senderName = "Test iPad";
        begin.source = "ipad";
        begin.sentAt = clock.wallTime();
        begin.fileName = "in-" + tag + ".txt";
        begin.mimeType = "text/plain";
        begin.totalBytes = static_cast<int64_t>(bytes.size());
        // Copied from the opening packet so the id and name match; offset 0 and a chunk size of 16
        // make this one chunk the whole file.
        auto chunk = begin;
        chunk.op = TransferOp::fileChunk;
        chunk.offset = 0;
        chunk.chunkBytes = begin.totalBytes;
        auto end = begin;
        end.op = TransferOp::fileEnd;
        ASSERT_TRUE(tablet->send(LumaroMessage::transfer(begin, {})));
        ASSERT_TRUE(tablet->send(LumaroMessage::transfer(chunk, platform::Bytes(bytes.begin(), bytes.end()))));
        ASSERT_TRUE(tablet->send(LumaroMessage::transfer(end, {})));
        EXPECT_TRUE(runUntil([&] { return window->statusLine() == c.received; })) << window->statusLine();

        const auto path = file(home() + "/drop/out-" + tag + ".txt", bytes);
        EXPECT_TRUE(composer.handleDrop({TransferComposer::DroppedItem::file(path)}));
        executor.advance(0);
        composer.send();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Stops as soon as the note appears, or after ten real seconds, in which case the check
        // after the loop prints the note that was there instead.
        while (window->statusLine() != c.sent && std::chrono::steady_clock::now() < deadline) {
            // The chunks are paced on the virtual clock; the tablet reads what comes.
            executor.advance(TransferLimits::chunkInterval);
            while (tablet->receive(0.001)) {
            }
        }
        EXPECT_EQ(window->statusLine(), c.sent);

        bool deleted = false;
        // The menu is that of the file just received, and its delete entry is matched by the same
        // Chinese title in both passes.
        for (auto& entry : transcript.menu(begin.id)) {
            if (entry.title == std::string("删除") && entry.action) {
                entry.action();
                deleted = true;
            }
        }
        // Without this, a missing delete entry would show up only as a wrong note.
        ASSERT_TRUE(deleted);
        executor.advance(0);
        EXPECT_EQ(window->statusLine(), c.deleted);
    }
}

}  // namespace
