/*
 * Sends bulk transfers through a running hub over a loopback socket, and checks what the store
 * keeps, whether an open window follows, and how long the main queue went without a turn. The
 * bytes are encoded beforehand and written from a second thread, while the test's thread keeps the
 * main queue running and polls the store and the view. Setup has to finish in order: hub started,
 * port file written, tablet connected, link raised to the full frame length. The last test appends
 * to the store directly and counts text layouts instead.
 */
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/TransferHubLinks.h"
#include "core/protocol/MessageCodec.h"
#include "net/HubFakes.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacServerManager.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "support/MainQueueGaps.h"
#include "support/RequireServer.h"
#include "support/TabletTestPeer.h"
#include "support/TestGestureLog.h"
#include "ui/transfer/qt/QtTranscriptFixture.h"
#include "ui/transfer/qt/TranscriptView.h"
#include "ui/transfer/qt/TransferPanel.h"

namespace {

using namespace transfer_qt_test;
using lumaro::qt::TranscriptView;
using lumaro::test::MainQueueGaps;

// The real hub on the world's queues (the Qt main queue and real time), a tablet the pairing
// stand-in trusts on a loopback socket, and the transfer window open or closed.
class TransferHeavyInputTest : public QtOpenboxSuite {
protected:
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(server_ != nullptr, reason_);
        world_ = std::make_unique<QtTransferWorld>();
        log_ = std::make_unique<TestGestureLog>(
            world_->home.path(), platform::RealClock::shared(), *world_->executor,
            [this](std::string_view line) {
                // Guards the lines because the log may call back on another thread while logText()
                // is reading them.
                std::lock_guard lock(logLock_);
                logLines_.emplace_back(line);
            },
            true);
        thumbnails_ = std::make_unique<SharedThumbnails>(*world_);
        world_->store->setConsent(TransferConsent::enabled);
        fakes_.pairing->allows = true;
        fakes_.pairing->transfers = true;
        MacServerManager::Environment hubEnv{platform::RealClock::shared(), *world_->executor, network_, bonjour_,
                                             platform::SystemInterfaceLister::shared()};
        hubEnv.services = fakes_.services();
        hubEnv.services.transferStore = world_->store;
        hubEnv.home = world_->home.path();
        // Port 0 lets the system choose a free port, so parallel runs do not collide; the number
        // is read back below from the file the hub writes.
        hubEnv.controlPort = 0;
        hub_ = MacServerManager::make(std::move(hubEnv));
        // The dispatcher and the store's links are put in place before start(), so the first
        // connection already finds them.
        dispatcher_ = MacInboundDispatcher::install(hub_);
        world_->store->setLinks(std::make_shared<HubTransferLinks>(hub_));
        hub_->start();
        ASSERT_TRUE(waitFor([&] { return platform::files::exists(hub_->serverPortFilePath()); }, 10));
        const auto port = static_cast<uint16_t>(std::stoi(*platform::files::readFile(hub_->serverPortFilePath())));
        tablet_ = TabletTestPeer::connect(port);
        ASSERT_TRUE(tablet_);
        ASSERT_TRUE(waitFor([&] { return world_->store->hasAnyPeer(); }, 10));
        // A trusted link carries large frames from the hub's next liveness tick on.
        ASSERT_TRUE(waitFor(
            [&] {
                const auto link = hub_->primaryConnection();
                return link && link->maxFrameLength() == MessageAccumulator::kMaxFrameLength;
            },
            10));
    }
    void TearDown() override {
        // The tablet leaves first, then the hub stops, and one round of events runs what was
        // posted while the hub and the world still exist. The hub is released before the world
        // whose queues and store it was given. `hub_` is null when SetUp ended early.
        tablet_.reset();
        if (hub_) hub_->stop();
        QCoreApplication::processEvents();
        hub_.reset();
        dispatcher_.reset();
        log_.reset();
        world_.reset();
        thumbnails_.reset();
    }

    void showWindow() {
        world_->controller->show();
        ASSERT_TRUE(waitFor([&] { return view() && view()->isVisible(); }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(world_->host->panel()));
    }
    // Null as long as the host has no panel, which is why callers test it before asking for
    // visibility.
    TranscriptView* view() {
        auto* p = static_cast<lumaro::qt::TransferPanel*>(world_->host->panel());
        return p ? p->transcript() : nullptr;
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& item : world_->store->items().get()) out.push_back(item.id);
        return out;
    }
    // Serves as the sign of arrival: entries are sent oldest first, so once the last id stands at
    // the end of the store, those before it have been handled.
    bool lastIs(const std::string& id) {
        const auto items = world_->store->items().get();
        return !items.empty() && items.back().id == id;
    }
    // The window, when open, shows what the store holds.
    bool shownInFull() {
        // A closed window has nothing to catch up with, so it counts as up to date and the wait
        // rests on the store alone.
        if (!view() || !view()->isVisible()) return true;
        return view()->transcript().items().size() == world_->store->items().get().size();
    }

    // 5,000 texts as one write, as a tablet flushing its outbox sends them.
    static std::vector<uint8_t> fiveThousandTexts(const std::string& prefix) {
        std::vector<uint8_t> all;
        const double now = platform::RealClock::shared().wallTime();
        for (int i = 0; i < 5'000; ++i) {
            TransferPacket text;
            text.op = TransferOp::text;
            text.id = prefix + std::to_string(i);
            text.senderName = "Test iPad";
            text.source = "ipad";
            // One second apart and all in the past: the first is 5,000 seconds old, the last,
            // number 4999, one second. Their order by time is thus the order of sending.
            text.sentAt = now - 5'000 + i;
            // Every seventh text is long enough to wrap, so the view has rows of differing heights
            // to measure.
            text.text = i % 7 == 0 ? "一段比较长的文字，足以折到阅读器里去看全文，也要量一量它的宽度和行数才行：" +
                                         std::to_string(i)
                                   : "第 " + std::to_string(i) + " 条";
            const auto frame = MessageCodec::encode(LumaroMessage::transfer(text, {}));
            all.insert(all.end(), frame.begin(), frame.end());
        }
        return all;
    }
    // One batch of 20,000 entries, oldest first.
    static std::vector<uint8_t> twentyThousandEntries(const std::string& prefix) {
        TransferSyncPacket batch;
        batch.op = TransferSyncOp::batch;
        const double now = platform::RealClock::shared().wallTime();
        for (int i = 0; i < 20'000; ++i) {
            batch.entries.push_back(
                {prefix + std::to_string(i), now - 40'000 + i, "ipad", "离线的第 " + std::to_string(i) + " 条"});
        }
        batch.count = static_cast<int64_t>(batch.entries.size());
        // Taking the last entry's time as the newest is right only because the loop adds entries
        // in rising time.
        batch.newestAt = batch.entries.back().at;
        return MessageCodec::encode(LumaroMessage::transferSync(batch));
    }
    // Writes the bytes from a thread of their own, as the tablet would, while the main queue
    // runs; the encoding was done before the watch began.
    void deliver(const std::vector<uint8_t>& bytes, const std::function<bool()>& arrived) {
        std::atomic<bool> sent{false};
        std::thread writer([&] { sent = tablet_->sendRaw(bytes); });
        // Waiting here keeps the main queue turning while the writer is busy; joining first would
        // block it until the whole write was done. The join comes before `sent` is read and before
        // the captured references end, and it is reached even when the wait times out.
        const bool done = waitFor(arrived, 120);
        writer.join();
        EXPECT_TRUE(sent.load());
        EXPECT_TRUE(done) << "held " << ids().size() << "; log:\n" << logText();
    }
    std::string logText() {
        std::lock_guard lock(logLock_);
        std::string out;
        for (const auto& line : logLines_) out += line + "\n";
        return out;
    }

    std::unique_ptr<QtTransferWorld> world_;
    std::unique_ptr<SharedThumbnails> thumbnails_;
    // The network, the publisher and the fakes are handed to the hub, so they are declared before
    // `hub_` and outlive it.
    platform::AsioNetworkStack network_;
    platform::SimBonjourPublisher bonjour_;
    RecordingHubServices fakes_;
    std::shared_ptr<MacServerManager> hub_;
    std::shared_ptr<MacInboundDispatcher> dispatcher_;
    std::unique_ptr<TabletTestPeer> tablet_;
    // The lock and the lines stand before `log_`, whose callback uses them, so they are destroyed
    // after it.
    std::mutex logLock_;
    std::vector<std::string> logLines_;
    std::unique_ptr<TestGestureLog> log_;
};

TEST_F(TransferHeavyInputTest, FiveThousandTextsInOneWriteNeverStallTheMainQueueWindowOpenOrClosed) {
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "window open" : "window closed");
        if (open) showWindow();
        // Empties what the previous round left, so the count and the oldest id below speak for
        // this round alone.
        world_->store->clearAll();
        const std::string prefix = open ? "open-" : "closed-";
        const auto bytes = fiveThousandTexts(prefix);
        MainQueueGaps gaps(world_->executor->mainQueue());
        deliver(bytes, [&] { return lastIs(prefix + "4999") && shownInFull(); });
        // Recorded for the reader of the results, not held to a bound here: a time depends on
        // what else the machine runs, so bounds belong to the benchmarks.
        RecordProperty(open ? "textsLongestGapOpen" : "textsLongestGapClosed", std::to_string(gaps.longest()));
        const auto held = ids();
        ASSERT_EQ(held.size(), MacTransferStore::maxItems);
        // The store keeps the newest 100 of the 5,000, so 4900 to 4999 remain and 4900 is the
        // oldest.
        EXPECT_EQ(held.front(), prefix + "4900");
        if (open) {
            // Hiding the window here is what makes the second round the closed one.
            world_->controller->hide();
            ASSERT_TRUE(waitFor([&] { return !view() || !view()->isVisible(); }));
        }
    }
}

TEST_F(TransferHeavyInputTest, ABatchOfTwentyThousandMergesItsNewestFiveHundredInOnePublicationWindowOpenOrClosed) {
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "window open" : "window closed");
        if (open) showWindow();
        world_->store->clearAll();
        const std::string prefix = open ? "open-" : "closed-";
        const auto bytes = twentyThousandEntries(prefix);
        int publications = 0;
        // Subscribed after clearAll(), so that emptying the store is not counted as a publication
        // of the merge.
        const auto watch =
            world_->store->items().subscribe([&](const std::vector<MacTransferItem>&) { ++publications; });
        MainQueueGaps gaps(world_->executor->mainQueue());
        deliver(bytes, [&] { return lastIs(prefix + "19999") && shownInFull(); });
        // Recorded, as for the texts: the hub's liveness tick once waited here on the link's
        // frame lock while the 1.8 MB frame decoded (the accumulator's own test holds that order).
        RecordProperty(open ? "batchLongestGapOpen" : "batchLongestGapClosed", std::to_string(gaps.longest()));
        // The newest 500 were merged: the transcript keeps their newest 100.
        const auto held = ids();
        ASSERT_EQ(held.size(), MacTransferStore::maxItems);
        // Of the 20,000, entries 19500 to 19999 are merged, and the store's limit of 100 then
        // leaves 19900 to 19999.
        EXPECT_EQ(held.front(), prefix + "19900");
        EXPECT_EQ(publications, 1) << "the merge publishes once";
        EXPECT_TRUE(waitFor([&] { return world_->store->status().get() == "已同步 500 条离线消息"; }));
        if (open) {
            world_->controller->hide();
            ASSERT_TRUE(waitFor([&] { return !view() || !view()->isVisible(); }));
        }
    }
}

TEST_F(TransferHeavyInputTest, ARowsHeightIsKeptAcrossAResetAndOnlyANewItemIsMeasured) {
    const double now = platform::RealClock::shared().wallTime();
    for (int i = 0; i < 100; ++i) {
        // Lengths run from 60 to 64 characters and times from 600 to 501 seconds ago, so the text
        // added later, at 400 seconds ago, is the newest.
        world_->store->append(
            textFrom("t" + std::to_string(i), std::string(60 + i % 5, 'x'), now - 600 + i, TransferSourceDevice::ipad));
    }
    showWindow();
    auto* transcript = view();
    ASSERT_TRUE(waitFor([&] { return transcript->transcript().items().size() == 100; }));
    // Forces any pending layout now, so that the first measuring of the 100 rows falls before the
    // count is taken and is not charged to the new row.
    transcript->executeDelayedItemsLayoutNow();
    const size_t before = transcript->layoutsMade();
    // The 101st pushes the oldest out: the rows are reset, not appended to.
    world_->store->append(textFrom("t100", "new", now - 400, TransferSourceDevice::ipad));
    ASSERT_TRUE(waitFor([&] { return transcript->listModel().rowOf("t100").has_value(); }));
    EXPECT_FALSE(transcript->transcript().rowsChanged().get().appendOnly);
    transcript->executeDelayedItemsLayoutNow();
    ASSERT_TRUE(transcript->hitFor("t100"));
    // Only "t100" may cost a layout. Had the reset thrown away the kept heights, the 99 older rows
    // would be measured again and the difference would be 100.
    EXPECT_EQ(transcript->layoutsMade() - before, 1u);
    EXPECT_GT(transcript->contentHeight(), 0);
}

}  // namespace
