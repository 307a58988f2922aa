// A second tablet sending a large file over a real loopback socket, on the real executor: its
// transfer goes off the main queue the way the primary's does, so the windows (the main queue)
// never wait for the disk, and the first tablet's pings keep their pongs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/TransferHubLinks.h"
#include "net/HubFakes.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacSecondaryPeer.h"
#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/Notifications.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/SimulatedRandom.h"
#include "platform/sim/SimulatedSecretStore.h"
#include "seams/TransferLinks.h"
#include "support/Eventually.h"
#include "support/ScopedLocalization.h"
#include "support/TabletIdentity.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"
#include "transfer/store/MacTransferStore.h"

namespace {

using Kind = LumaroMessage::Kind;
using M = LumaroMessage;
using SteadyClock = std::chrono::steady_clock;
using lumaro::test::eventually;

// Builds the header that the begin, chunk and end messages share. They all carry the same id and
// total; for a chunk the caller still has to set offset and chunkBytes.
TransferPacket packet(TransferOp op, int64_t total) {
    TransferPacket p;
    p.op = op;
    p.id = "B-LARGE";
    p.senderName = "B 的 iPad";
    p.source = "ipad";
    p.fileName = "large.bin";
    p.mimeType = "application/octet-stream";
    p.totalBytes = total;
    return p;
}

class SecondTabletTransferLoopbackTest : public ::testing::Test {
protected:
    // The main loop's thread starts in the body, not in an initializer, so the members declared
    // after mainThread are already built when it runs. It has to run before the first sync below,
    // which would otherwise wait for a queue nobody serves.
    SecondTabletTransferLoopbackTest() {
        mainThread = std::thread([this] { executor.runMain(); });
        settings.setString("lm.transfer.consent", "enabled");
        MacTransferStore::Environment storeEnv{clock, executor, settings, random,
                                               std::make_shared<MacTransferWindowState>()};
        storeEnv.inboxDirectory = inbox;
        storeEnv.deviceName = [] { return std::string("Studio Mac"); };
        // A disk a little slower than the link, so the back-pressure really holds the reader.
        storeEnv.writeChunk = [](int fd, std::string_view bytes) {
            // The file goes out in 5,462 chunks, so at one write a chunk these pauses alone add
            // about 0.27 s of disk time. On the main queue, such work would show in the timer's
            // gaps.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            return platform::files::writeAll(fd, bytes);
        };
        transfers = MacTransferStore::make(std::move(storeEnv));

        // The slot and the hub need each other: the slot is made first and handed to the hub in
        // its services, and its link back is connected once the hub exists.
        slot = MacSecondaryPeer::make(
            {clock, executor, settings, desk, [this]() -> DeviceIdentity& { return mac; }, std::string("1.4.2")});
        MacServerManager::Environment hubEnv{clock, executor, network, bonjour,
                                             platform::SystemInterfaceLister::shared()};
        hubEnv.services = fakes.services();
        hubEnv.services.transferStore = transfers;
        hubEnv.services.secondary = slot;
        hubEnv.home = home.path();
        // Port 0 lets the system choose a free port, so parallel runs do not collide. The number
        // chosen is read back from the hub's port file below.
        hubEnv.controlPort = 0;
        hub = MacServerManager::make(std::move(hubEnv));
        slot->connect(std::make_shared<HubSecondaryLink>(hub));
        dispatcher = MacInboundDispatcher::install(hub);
        transfers->setLinks(std::make_shared<HubTransferLinks>(hub));
        // The start runs on the main queue and has returned when the constructor goes on. The port
        // file may follow later, which is why it is polled for.
        executor.mainQueue().sync([this] { hub->start(); });
        EXPECT_TRUE(eventually([&] { return platform::files::exists(hub->serverPortFilePath()); }));
        port = static_cast<uint16_t>(std::stoi(*platform::files::readFile(hub->serverPortFilePath())));
    }
    // Teardown goes from the users of the queues to the queues themselves: hub and slot stop on
    // the main queue, the objects are released and the history is flushed while the loop still
    // runs, and only then does the loop end. The thread must be joined before the members go,
    // since it runs inside executor and a joinable std::thread terminates the process when
    // destroyed.
    ~SecondTabletTransferLoopbackTest() override {
        executor.mainQueue().sync([this] {
            hub->stop();
            slot->close("测试结束");
        });
        // An empty block as a barrier: what the stop left on the main queue ahead of it has run
        // before the hub and the dispatcher are released.
        executor.mainQueue().sync([] {});
        dispatcher.reset();
        hub.reset();
        transfers->flushHistory();
        transfers.reset();
        executor.stopMain();
        mainThread.join();
    }

    // B in the second slot, paired and proven on it; none when it did not get there.
    std::unique_ptr<TabletTestPeer> provenSecondTablet() {
        TabletIdentity b{"B0000000-0000-4000-8000-00000000000B", "B 的 iPad"};
        // The trust record has to be there before B says hello, because the slot judges B through
        // a desk built on this same store. It is written on the main queue.
        executor.mainQueue().sync([&] { trust.trust(b.deviceID(), b.displayName(), b.fingerprint(), PeerRole::ipad); });
        auto linkB = TabletTestPeer::connect(port, 2.0, "127.0.0.2");
        if (!linkB) return nullptr;
        EXPECT_TRUE(eventually([&] { return slot->isOccupied(); }));
        EXPECT_TRUE(linkB->send(M::identityHello(b.hello())));
        const auto hello = linkB->receiveKind(Kind::identityHello, 5.0);
        EXPECT_TRUE(hello);
        if (!hello) return nullptr;
        // The proof is made over the nonce in the Mac's hello, so it cannot be sent before that
        // hello has arrived.
        EXPECT_TRUE(linkB->send(M::identityProof(b.proofOver(hello->as<IdentityHello>()->nonce))));
        if (!eventually([&] { return slot->isReadyForTransfer(); })) return nullptr;
        return linkB;
    }

    TempHome home;
    // Members are built in this order and destroyed in reverse, so the executor outlives the
    // queues' users declared below it, and the home outlives the executor.
    platform::AsioExecutor executor{2};
    std::thread mainThread;
    platform::RealClock& clock = platform::RealClock::shared();
    ScopedLocalization l10n{executor.mainQueue()};
    TestGestureLog gestureLog{home.path(), clock, executor};
    platform::MemorySettings settings;
    platform::NotificationCenter notifications{executor.mainQueue()};
    TrustStore trust{settings, notifications, clock};
    platform::SimulatedSecretStore secrets;
    platform::SimulatedRandom random;
    DeviceIdentity mac{PeerRole::mac, "Studio Mac", {settings, secrets, random}};
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    RecordingHubServices fakes;
    std::string inbox = home / "Downloads/Corvix";
    std::shared_ptr<MacTransferStore> transfers;
    SlotTrustDesk desk{clock, trust};
    std::shared_ptr<MacSecondaryPeer> slot;
    std::shared_ptr<MacServerManager> hub;
    std::shared_ptr<MacInboundDispatcher> dispatcher;
    uint16_t port = 0;
};

TEST_F(SecondTabletTransferLoopbackTest, ALargeFileFromTheSecondTabletNeverHoldsUpTheMainQueue) {
    // A in the primary slot, paired (a primary that proved no paired key gives way to B's proof),
    // alive by its pings.
    fakes.pairing->allows = true;
    auto linkA = TabletTestPeer::connect(port, 2.0, "127.0.0.1");
    ASSERT_TRUE(linkA);
    ASSERT_TRUE(eventually([&] { return hub->primaryConnection() != nullptr; }));
    ASSERT_TRUE(linkA->send(M::ping(1)));
    ASSERT_TRUE(linkA->receiveKind(Kind::pong, 5.0));

    // B in the second slot, paired and proven.
    auto linkB = provenSecondTablet();
    ASSERT_TRUE(linkB);

    // The main queue's timer, as the windows' would be.
    std::mutex gapsLock;
    // These three values are written by the timer on the main thread and read by the test's thread
    // at the end, both under gapsLock.
    double longestGap = 0;
    int firings = 0;
    auto last = SteadyClock::now();
    // Firing every 10 ms, the timer turns a blocked main queue into a long distance between two
    // firings. The 0.1 s allowed below is ten periods.
    auto timer = executor.mainQueue().repeating(0.01, [&] {
        const auto now = SteadyClock::now();
        std::lock_guard lock(gapsLock);
        longestGap = std::max(longestGap, std::chrono::duration<double>(now - last).count());
        last = now;
        ++firings;
    });

    // A keeps pinging from its own thread and counts its pongs.
    std::atomic<bool> sending{true};
    std::atomic<uint32_t> pings{0}, pongs{0};
    std::thread pinger([&] {
        // The first ping in the loop is number 101, so its pong cannot be mistaken for the answer
        // to ping 1 above.
        uint32_t sequence = 100;
        while (sending.load()) {
            if (!linkA->send(M::ping(++sequence))) break;
            ++pings;
            // Messages other than the pong with this number are passed over. A pong missing for 2
            // s leaves pongs behind pings, and the equality at the end then fails.
            if (linkA->receiveMatching([&](const LumaroMessage& m) { return m == M::pong(sequence); }, 2.0)) ++pongs;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    // 256 MiB, or 268,435,456 bytes: 5,461 full chunks and a last one of 16,384 bytes, which the
    // std::min below cuts to size.
    constexpr int64_t kTotal = 256ll << 20;
    constexpr int64_t kChunk = 49'152;
    ASSERT_TRUE(linkB->send(M::transfer(packet(TransferOp::fileBegin, kTotal), {})));
    for (int64_t at = 0; at < kTotal; at += kChunk) {
        const int64_t n = std::min(kChunk, kTotal - at);
        auto chunk = packet(TransferOp::fileChunk, kTotal);
        chunk.offset = at;
        chunk.chunkBytes = n;
        // Each chunk is filled with its own index, which wraps at 256: chunk 3 is all threes and
        // chunk 256 is zeros again.
        ASSERT_TRUE(linkB->send(
            M::transfer(chunk, platform::Bytes(static_cast<size_t>(n), static_cast<uint8_t>(at / kChunk)))));
    }
    ASSERT_TRUE(linkB->send(M::transfer(packet(TransferOp::fileEnd, kTotal), {})));
    // The size is checked as soon as this name exists, so the test relies on the store giving the
    // file its final name only once it is whole.
    const std::string saved = inbox + "/large.bin";
    EXPECT_TRUE(eventually([&] { return platform::files::exists(saved); }, 120.0));
    sending = false;
    // The join waits until the last ping has had its pong or its timeout. Only then can the two
    // counters be compared.
    pinger.join();
    timer.cancel();

    std::error_code ec;
    EXPECT_EQ(std::filesystem::file_size(saved, ec), static_cast<uintmax_t>(kTotal));
    {
        std::lock_guard lock(gapsLock);
        // Without firings longestGap would stay 0 and the next check would pass having measured
        // nothing.
        EXPECT_GT(firings, 10);
        EXPECT_LT(longestGap, 0.1) << "the main queue waited " << longestGap << " s";
    }
    EXPECT_GT(pings.load(), 0u);
    EXPECT_EQ(pongs.load(), pings.load());
    EXPECT_LE(transfers->queuedReceiveBytes(), MacTransferStore::maxQueuedReceiveBytes);
}

// Over real sockets, each tablet's transfer reaches the other one through the hub, unchanged, and
// this Mac keeps each once.
TEST_F(SecondTabletTransferLoopbackTest, ATextFromEitherTabletReachesTheOtherOneUnchanged) {
    // A in the primary slot, proven and paired as far as the hub's gate asks.
    fakes.pairing->allows = true;
    // Here A sends and receives transfers too, so this must be on as well; in the test above A
    // only pings.
    fakes.pairing->transfers = true;
    auto linkA = TabletTestPeer::connect(port, 2.0, "127.0.0.1");
    ASSERT_TRUE(linkA);
    ASSERT_TRUE(eventually([&] { return hub->primaryConnection() != nullptr; }));
    ASSERT_TRUE(linkA->send(M::ping(1)));
    ASSERT_TRUE(linkA->receiveKind(Kind::pong, 5.0));
    auto linkB = provenSecondTablet();
    ASSERT_TRUE(linkB);

    const auto text = [](const char* id, const char* words) {
        TransferPacket p;
        p.op = TransferOp::text;
        p.id = id;
        p.senderName = "iPad";
        p.source = "ipad";
        // A quarter second is exact in a binary double, so the time can survive encoding and
        // decoding unchanged and the whole messages can be compared.
        p.sentAt = 1'800'000'000.25;
        p.text = words;
        return p;
    };
    const auto fromB = M::transfer(text("B-TEXT", "来自第二台"), {});
    ASSERT_TRUE(linkB->send(fromB));
    const auto atA = linkA->receiveKind(Kind::transfer, 5.0);
    ASSERT_TRUE(atA);
    EXPECT_EQ(*atA, fromB);

    const auto fromA = M::transfer(text("A-TEXT", "来自第一台"), {});
    ASSERT_TRUE(linkA->send(fromA));
    const auto atB = linkB->receiveKind(Kind::transfer, 5.0);
    ASSERT_TRUE(atB);
    EXPECT_EQ(*atB, fromA);

    EXPECT_TRUE(eventually([&] {
        // The items are read on the main queue. Two means one for each id, since a relayed text
        // filed a second time would make three.
        size_t kept = 0;
        executor.mainQueue().sync([&] { kept = transfers->items().get().size(); });
        return kept == 2;
    }));
}

}  // namespace
