// What a newcomer on the control port costs before the door decides on it: accepted sockets that
// wait for the main queue are bounded in all and per address, a link that cannot be set up is
// refused alone, each with one line a second at most, and no link gets a queue of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HubFixture.h"
#include "core/accept/AcceptGuard.h"

namespace {

// What a flood from addresses the hub awaits nothing from may fill.
constexpr size_t kFloodBound = AcceptGuard::kBounds.pending - AcceptGuard::kBounds.keptForAwaited;

using platform::MemoryConnection;

class AcceptGuardTest : public HubFixture {
protected:
    // `count` dials while the main queue is busy elsewhere: nothing of them has run yet.
    std::vector<std::shared_ptr<MemoryConnection>> dialsUnseen(size_t count, const std::string& host = {}) {
        std::vector<std::shared_ptr<MemoryConnection>> out;
        for (size_t i = 0; i < count; ++i) {
            out.push_back(network.connect(
                host.empty() ? "10.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250) : host));
        }
        return out;
    }
    static size_t closedAtOnce(const std::vector<std::shared_ptr<MemoryConnection>>& dials) {
        size_t n = 0;
        for (const auto& d : dials) n += d->peerEnded();
        return n;
    }
};

TEST_F(AcceptGuardTest, SocketsWaitingForTheMainQueueAreBoundedInAllAndPerAddress) {
    struct Row {
        const char* what;
        size_t dials;
        std::string host;  // empty: each from an address of its own
        size_t waiting;
        std::string line;
    };
    const std::vector<Row> rows = {
        {"a thousand addresses", 1000, "", kFloodBound, "待处理的新连接已有 64 条"},
        {"one address", 30, "10.9.9.9", AcceptGuard::kBounds.pendingPerHost,
         "同一地址（10.9.9.9）待处理的新连接已有 8 条"},
        {"within the bounds", 8, "10.9.9.8", 8, ""},
    };
    startHub();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        clearLog();
        const auto dials = dialsUnseen(row.dials, row.host);
        EXPECT_EQ(network.lastListener()->pendingCount(), row.waiting);
        EXPECT_EQ(closedAtOnce(dials), row.dials - row.waiting);
        EXPECT_EQ(row.line.empty() ? 0u : 1u, loggedCount("待处理的新连接已有"))
            << "one line, however many were closed";
        if (!row.line.empty()) EXPECT_TRUE(logged(row.line));
        executor.runUntilIdle();
        EXPECT_EQ(network.lastListener()->pendingCount(), 0u) << "the door has decided on every one";
        clock.advance(1.0);
        for (const auto& d : dials) d->cancel();
        executor.runUntilIdle();
    }
}

TEST_F(AcceptGuardTest, RefusalsAreOneLineASecondWithTheCountLeftOut) {
    startHub();
    clearLog();
    auto first = dialsUnseen(100);
    EXPECT_EQ(loggedCount("待处理的新连接已有"), 1u);
    executor.runUntilIdle();
    clock.advance(0.5);
    auto second = dialsUnseen(100);
    EXPECT_EQ(loggedCount("待处理的新连接已有"), 1u) << "held back within the second";
    executor.runUntilIdle();
    clock.advance(0.5);
    auto third = dialsUnseen(100);
    EXPECT_EQ(loggedCount("待处理的新连接已有"), 2u);
    EXPECT_TRUE(logged("；此前另有 " + std::to_string(2 * (100 - kFloodBound) - 1) + " 条未逐条记录"));
}

TEST_F(AcceptGuardTest, ALinkThatCannotBeSetUpIsRefusedAloneAndTheNextIsServed) {
    startHub();
    clearLog();
    executor.failPooledQueues(1);
    auto refused = dial("192.168.1.10");
    EXPECT_TRUE(refused->peerEnded());
    EXPECT_EQ(loggedCount("建立失败"), 1u);
    EXPECT_TRUE(logged("[链路] ⚠️ 新连接（192.168.1.10）建立失败（"));
    auto served = dial("192.168.1.11");
    EXPECT_FALSE(served->peerEnded());
    EXPECT_EQ(hub->primaryAddress(), "192.168.1.11");

    // The system's listener found no descriptor for one: one line, and it goes on.
    clock.advance(1.0);
    network.lastListener()->refuse(platform::AcceptRefusal::noDescriptors, {},
                                   std::make_error_code(std::errc::too_many_files_open));
    EXPECT_TRUE(logged("[链路] ⚠️ 接受新连接失败（"));
    EXPECT_TRUE(logged("）⇒ 文件描述符不够，稍后再接"));
}

// The tunnel the control dialer hands over is set up like a link at the control port: one that
// cannot be is closed alone, with one line, and the hub and the next tunnel go on.
TEST_F(AcceptGuardTest, AUSBTunnelThatCannotBeSetUpIsRefusedAloneAndTheNextIsServed) {
    startHub();
    auto tablet = dial("192.168.1.10");
    clearLog();
    executor.failPooledQueues(1);
    auto [refused, refusedHubEnd] = MemoryConnection::makePair("", "");
    fakes.dialer->delivery(refusedHubEnd);
    executor.runUntilIdle();
    EXPECT_TRUE(refusedHubEnd->isCancelled());
    EXPECT_FALSE(hub->usbControlConnection());
    EXPECT_EQ(loggedCount("建立失败"), 1u);
    EXPECT_TRUE(logged("[链路] ⚠️ 新连接（USB）建立失败（pooled queue: "));
    EXPECT_TRUE(logged("）⇒ 拒绝这条，其余照常"));
    EXPECT_EQ(hub->primaryAddress(), "192.168.1.10");
    EXPECT_FALSE(tablet->peerEnded());

    auto [served, servedHubEnd] = MemoryConnection::makePair("", "");
    fakes.dialer->delivery(servedHubEnd);
    executor.runUntilIdle();
    EXPECT_FALSE(servedHubEnd->isCancelled());
    EXPECT_TRUE(hub->linkSnapshot().usbControlUp);
    EXPECT_TRUE(logged("[链路] USB 控制隧道已连接（iPad 57324）"));
}

// The simulator guard tells a local app why it is refused and keeps its link open a while to do
// so: a flood of them holds a few links, and the rest are closed at once without a word.
TEST_F(AcceptGuardTest, RefusedLinksStillHearingWhyAreFew) {
    startHub();
    auto tablet = dial("192.168.1.10");
    std::vector<std::shared_ptr<MemoryConnection>> locals;
    for (int i = 0; i < 20; ++i) locals.push_back(dial("127.0.0." + std::to_string(2 + i)));
    size_t told = 0;
    for (const auto& local : locals) told += countKind(received(*local), LumaroMessage::Kind::sessionTerminated);
    EXPECT_EQ(told, 8u);
    EXPECT_EQ(closedAtOnce(locals), 12u);
    executor.advance(3.0);
    EXPECT_EQ(closedAtOnce(locals), 20u);
    auto later = dial("127.0.0.99");
    EXPECT_EQ(countKind(received(*later), LumaroMessage::Kind::sessionTerminated), 1u) << "the bound is free again";
    EXPECT_EQ(hub->primaryAddress(), "192.168.1.10");
}

TEST_F(AcceptGuardTest, NoLinkGetsAQueueOfItsOwn) {
    startHub();
    const size_t serial = executor.serialQueuesMade();
    const size_t pooled = executor.pooledQueuesMade();
    std::vector<std::shared_ptr<MemoryConnection>> tablets;
    for (int i = 0; i < 40; ++i) {
        tablets.push_back(dial("10.1.0." + std::to_string(i + 1)));
        clock.advance(0.01);
    }
    executor.runUntilIdle();
    EXPECT_EQ(executor.serialQueuesMade(), serial);
    EXPECT_GT(executor.pooledQueuesMade(), pooled);
}

}  // namespace
