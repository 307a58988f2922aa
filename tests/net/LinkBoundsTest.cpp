// What one link may cost: the bytes waiting to go out on it, and the work its requests have
// waiting on other queues, folded per kind and bounded per link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/protocol/MessageCodec.h"
#include "net/DispatchFixture.h"
#include "net/LinkWorkLedger.h"
#include "net/TCPConnection.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"

namespace link_bounds_test {

using M = LumaroMessage;
using Kind = LumaroMessage::Kind;
using Link = LinkWorkLedger::Link;
using Work = LinkWorkLedger::Work;
using Admission = LinkWorkLedger::Admission;

// --------------------------------------------------------------------------------------------
// The ledger

struct LedgerStep {
    bool finish;  // false: admit
    Link link;
    Work work;
    std::string key;
    Admission expected = Admission::run;  // for an admit
};

struct LedgerRow {
    const char* name;
    std::vector<LedgerStep> steps;
};

void PrintTo(const LedgerRow& row, std::ostream* out) { *out << row.name; }

LedgerStep admit(Link link, Work work, Admission expected, std::string key = {}) {
    return {false, link, work, std::move(key), expected};
}
LedgerStep finish(Link link, Work work, std::string key = {}) { return {true, link, work, std::move(key)}; }

const std::vector<LedgerRow>& ledgerRows() {
    static const std::vector<LedgerRow> rows = {
        {"a second ask of a kind folds into the waiting one",
         {admit(Link::tcp, Work::frontmostApp, Admission::run), admit(Link::tcp, Work::frontmostApp, Admission::folded),
          admit(Link::tcp, Work::frontmostApp, Admission::folded)}},
        {"once the waiting one ran, the next ask runs again",
         {admit(Link::tcp, Work::frontmostApp, Admission::run), finish(Link::tcp, Work::frontmostApp),
          admit(Link::tcp, Work::frontmostApp, Admission::run)}},
        {"each link folds only its own asks",
         {admit(Link::tcp, Work::installedApps, Admission::run), admit(Link::usb, Work::installedApps, Admission::run),
          admit(Link::secondary, Work::installedApps, Admission::run),
          admit(Link::multipeer, Work::installedApps, Admission::run),
          admit(Link::usb, Work::installedApps, Admission::folded)}},
        {"kinds do not fold into each other",
         {admit(Link::tcp, Work::installedApps, Admission::run), admit(Link::tcp, Work::touchBarApps, Admission::run),
          admit(Link::tcp, Work::focusModes, Admission::run), admit(Link::tcp, Work::frontmostApp, Admission::run)}},
        {"icons fold per app",
         {admit(Link::tcp, Work::appIcon, Admission::run, "com.a"),
          admit(Link::tcp, Work::appIcon, Admission::run, "com.b"),
          admit(Link::tcp, Work::appIcon, Admission::folded, "com.a"), finish(Link::tcp, Work::appIcon, "com.a"),
          admit(Link::tcp, Work::appIcon, Admission::run, "com.a")}},
        {"each input-source switch counts, none folds",
         {admit(Link::tcp, Work::inputSourceSwitch, Admission::run),
          admit(Link::tcp, Work::inputSourceSwitch, Admission::run)}},
        {"icon IDs are bounded in bytes per link",
         {admit(Link::tcp, Work::appIcon, Admission::run, std::string(LinkWorkLedger::kMaxKeyBytes - 10, 'a')),
          admit(Link::tcp, Work::appIcon, Admission::overBound, std::string(20, 'b')),
          admit(Link::usb, Work::appIcon, Admission::run, std::string(20, 'b')),
          finish(Link::tcp, Work::appIcon, std::string(LinkWorkLedger::kMaxKeyBytes - 10, 'a')),
          admit(Link::tcp, Work::appIcon, Admission::run, std::string(20, 'b'))}},
        {"each strip command counts, none folds",
         {admit(Link::tcp, Work::stripCommand, Admission::run), admit(Link::tcp, Work::stripCommand, Admission::run),
          admit(Link::tcp, Work::inputSourceSwitch, Admission::run)}},
        {"a strip command that ran frees its place",
         {admit(Link::usb, Work::stripCommand, Admission::run), finish(Link::usb, Work::stripCommand),
          finish(Link::usb, Work::stripCommand), admit(Link::usb, Work::stripCommand, Admission::run)}},
        {"a finish of work never admitted changes nothing",
         {finish(Link::tcp, Work::appIcon, "com.x"), finish(Link::tcp, Work::inputSourceSwitch),
          admit(Link::tcp, Work::appIcon, Admission::run, "com.x")}},
    };
    return rows;
}

class LedgerTable : public ::testing::TestWithParam<LedgerRow> {};

TEST_P(LedgerTable, AdmitsFoldsAndBounds) {
    LinkWorkLedger ledger;
    size_t i = 0;
    for (const auto& step : GetParam().steps) {
        if (step.finish) {
            ledger.finish(step.link, step.work, step.key);
        } else {
            EXPECT_EQ(ledger.admit(step.link, step.work, step.key), step.expected) << "step " << i;
        }
        ++i;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, LedgerTable, ::testing::ValuesIn(ledgerRows()), [](const auto& info) {
    std::string name = info.param.name;
    for (auto& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

TEST(LinkWorkLedger, ALinkHasAtMostTheBoundOfWorkWaiting) {
    LinkWorkLedger ledger;
    for (size_t i = 0; i < LinkWorkLedger::kMaxWaiting; ++i) {
        ASSERT_EQ(ledger.admit(Link::tcp, Work::appIcon, "com.app." + std::to_string(i)), Admission::run) << i;
    }
    EXPECT_EQ(ledger.waiting(Link::tcp), LinkWorkLedger::kMaxWaiting);
    EXPECT_EQ(ledger.admit(Link::tcp, Work::appIcon, "com.app.more"), Admission::overBound);
    EXPECT_EQ(ledger.admit(Link::tcp, Work::inputSourceSwitch), Admission::overBound);
    // What already waits still folds, and another link is not touched.
    EXPECT_EQ(ledger.admit(Link::tcp, Work::appIcon, "com.app.7"), Admission::folded);
    EXPECT_EQ(ledger.admit(Link::secondary, Work::appIcon, "com.app.more"), Admission::run);
    EXPECT_EQ(ledger.waiting(Link::tcp), LinkWorkLedger::kMaxWaiting);
}

TEST(LinkWorkLedger, StripCommandsShareTheLinksBoundWithTheOtherWork) {
    LinkWorkLedger ledger;
    EXPECT_EQ(ledger.admit(Link::tcp, Work::frontmostApp), Admission::run);
    for (size_t i = 1; i < LinkWorkLedger::kMaxWaiting; ++i) {
        ASSERT_EQ(ledger.admit(Link::tcp, Work::stripCommand), Admission::run) << i;
    }
    EXPECT_EQ(ledger.admit(Link::tcp, Work::stripCommand), Admission::overBound);
    EXPECT_EQ(ledger.admit(Link::secondary, Work::stripCommand), Admission::run);
    ledger.finish(Link::tcp, Work::stripCommand);
    EXPECT_EQ(ledger.admit(Link::tcp, Work::stripCommand), Admission::run);
}

TEST(LinkWorkLedger, MapsEachLinkOfTheDispatcherToItsOwnPlace) {
    EXPECT_EQ(LinkWorkLedger::linkOf(InboundTransport::tcp, false), Link::tcp);
    EXPECT_EQ(LinkWorkLedger::linkOf(InboundTransport::usb, false), Link::usb);
    EXPECT_EQ(LinkWorkLedger::linkOf(InboundTransport::multipeer, false), Link::multipeer);
    EXPECT_EQ(LinkWorkLedger::linkOf(InboundTransport::tcp, true), Link::secondary);
}

// --------------------------------------------------------------------------------------------
// Unsent bytes of one control link

constexpr const char* kUnsentLine = "不读数据，待发送的";

// One message whose frame is `bytes` long (at least 16).
LumaroMessage frameOf(size_t bytes) {
    const size_t overhead = MessageCodec::encode(M::appIcon("x", {})).size();
    return M::appIcon("x", platform::Bytes(bytes - overhead, 0x5A));
}

struct UnsentRow {
    const char* name;
    bool proven;
    std::vector<size_t> frames;
    bool closed;
};

void PrintTo(const UnsentRow& row, std::ostream* out) { *out << row.name; }

constexpr size_t MiB = 1u << 20;

const std::vector<UnsentRow>& unsentRows() {
    static const std::vector<UnsentRow> rows = {
        // What waits is counted with its bookkeeping, a few hundred bytes here.
        {"an unproven link up to its bound stays", false, {MiB, MiB, MiB, MiB - 4096}, false},
        {"an unproven link past its bound is closed", false, {MiB, MiB, MiB, MiB, 64}, true},
        {"one frame above the bound goes out on a link that caught up", false, {5 * MiB}, false},
        {"but not behind another", false, {64, 5 * MiB}, true},
        {"a proven link has room for a transfer's lag", true, {MiB, MiB, MiB, MiB, MiB, MiB, MiB, MiB}, false},
        {"and a bound of its own", true, std::vector<size_t>(65, MiB), true},
    };
    return rows;
}

class UnsentBound : public ::testing::TestWithParam<UnsentRow> {
protected:
    UnsentBound() {
        auto [tabletSide, linkSide] = platform::MemoryConnection::makePair("192.168.1.10", "192.168.1.2");
        tablet = tabletSide;
        stream = linkSide;
        link = TCPConnection::make(stream, executor);
        link->start();
        executor.runUntilIdle();
        // A tablet that does not read: nothing it was sent is ever taken.
        stream->holdSendCompletions(true);
    }
    ~UnsentBound() override {
        link.reset();
        executor.runUntilIdle();
    }
    size_t unsentLines() {
        executor.runUntilIdle();
        size_t n = 0;
        for (const auto& line : lines) n += line.find(kUnsentLine) != std::string::npos;
        return n;
    }

    TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    std::vector<std::string> lines;
    TestGestureLog gestureLog{home.path(), clock, executor, [this](std::string_view line) { lines.emplace_back(line); },
                              true};
    std::shared_ptr<platform::MemoryConnection> tablet;
    std::shared_ptr<platform::MemoryConnection> stream;
    std::shared_ptr<TCPConnection> link;
};

TEST_P(UnsentBound, ClosesALinkOnlyPastItsBound) {
    const auto& row = GetParam();
    EXPECT_EQ(link->unsentBytes(), 0u);
    if (row.proven) link->setMaxUnsentBytes(TCPConnection::kProvenUnsentLimit);
    for (const size_t bytes : row.frames) link->send(frameOf(bytes));
    executor.runUntilIdle();
    EXPECT_EQ(stream->isCancelled(), row.closed);
    EXPECT_EQ(unsentLines(), row.closed ? 1u : 0u);
    // Once closed, more sends neither queue nor log again.
    if (row.closed) {
        const size_t before = link->unsentBytes();
        link->send(frameOf(MiB));
        link->send(M::touchDelta({1, 1}));
        EXPECT_EQ(link->unsentBytes(), before);
        EXPECT_EQ(unsentLines(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, UnsentBound, ::testing::ValuesIn(unsentRows()), [](const auto& info) {
    std::string name = info.param.name;
    for (auto& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

TEST_F(UnsentBound, WrittenBytesNoLongerCount) {
    // The tablet takes everything it was sent so far; the link then hands over what waited.
    const auto takeAll = [this] {
        while (stream->heldSendCompletions() > 0) {
            stream->releaseSendCompletions();
            executor.runUntilIdle();
        }
    };
    for (int i = 0; i < 3; ++i) link->send(frameOf(MiB));
    EXPECT_GE(link->unsentBytes(), 3 * MiB);
    EXPECT_LE(link->unsentBytes(), 3 * MiB + 4096);
    takeAll();
    EXPECT_EQ(link->unsentBytes(), 0u);
    // A tablet that reads may be sent far more than the bound over time.
    for (int i = 0; i < 3; ++i) link->send(frameOf(MiB));
    takeAll();
    for (int i = 0; i < 3; ++i) link->send(frameOf(MiB));
    executor.runUntilIdle();
    EXPECT_FALSE(stream->isCancelled());
    takeAll();
    EXPECT_EQ(tablet->takeReceived().size(), 9 * MiB);
}

TEST_F(UnsentBound, WaitingSmallFramesCostAboutTheirBytesAndGoInOneWrite) {
    link->send(M::ping(0));  // on its way, never taken
    platform::Bytes expected = MessageCodec::encode(M::ping(0));
    for (uint32_t i = 1; i <= 20'000; ++i) {
        link->send(M::pong(i));
        MessageCodec::encode(M::pong(i), expected);
    }
    const size_t waiting = expected.size() - MessageCodec::encode(M::ping(0)).size();
    EXPECT_GE(link->unsentBytes(), waiting);
    // Blocks of the send buffer, not a write's bookkeeping per frame.
    EXPECT_LE(link->unsentBytes(), waiting + 2 * (TCPConnection::kSendBlockBytes + 1024));
    EXPECT_EQ(stream->sendCount(), 1u);
    while (stream->heldSendCompletions() > 0) {
        stream->releaseSendCompletions();
        executor.runUntilIdle();
    }
    const size_t perBlock = TCPConnection::kSendBlockBytes / MessageCodec::encode(M::pong(0)).size();
    EXPECT_EQ(stream->sendCount(), 1u + (20'000 + perBlock - 1) / perBlock);
    EXPECT_EQ(tablet->takeReceived(), expected) << "in the order they were sent";
    EXPECT_EQ(link->unsentBytes(), 0u);
}

TEST_F(UnsentBound, CancellingDropsTheWaitingFramesAtOnce) {
    for (uint32_t i = 0; i < 50'000; ++i) link->send(M::pong(i));
    EXPECT_GT(link->unsentBytes(), 400'000u);
    link->cancel();
    EXPECT_LT(link->unsentBytes(), 4096u) << "only the write on its way waits for its completion";
    executor.runUntilIdle();
    EXPECT_EQ(link->unsentBytes(), 0u);
    EXPECT_EQ(stream->sendCount(), 1u);
}

// --------------------------------------------------------------------------------------------
// The dispatcher's use of it

class DispatchBounds : public DispatchFixture {
protected:
    // Frames that arrive in one read, as from a tablet sending fast.
    void sendAtOnce(const std::vector<LumaroMessage>& messages) {
        platform::Bytes bytes;
        for (const auto& m : messages) MessageCodec::encode(m, bytes);
        tablet->write(bytes);
        executor.runUntilIdle();
    }
    size_t sentCount(Kind kind) { return countKind(sentToTablet(), kind); }
    void SetUp() override { fakes.frontmost->lookups = 0; }  // the one made at link-up
};

TEST_F(DispatchBounds, FrontmostAsksInOneReadFoldIntoOneLookup) {
    fakes.pairing->allows = true;
    sendAtOnce(std::vector<LumaroMessage>(50, M::requestFrontmostApp()));
    EXPECT_EQ(fakes.frontmost->lookups, 1);
    EXPECT_EQ(sentCount(Kind::frontmostApp), 1u);
    // Asked again once it was answered, it is looked up again.
    send(M::requestFrontmostApp());
    EXPECT_EQ(fakes.frontmost->lookups, 2);
    EXPECT_EQ(sentCount(Kind::frontmostApp), 1u);
}

TEST_F(DispatchBounds, AnUnprovenTabletsFrontmostAskIsRefusedBeforeAnyLookup) {
    sendAtOnce(std::vector<LumaroMessage>(1000, M::requestFrontmostApp()));
    EXPECT_EQ(fakes.frontmost->lookups, 0);
    EXPECT_EQ(sentCount(Kind::frontmostApp), 0u);
    EXPECT_EQ(loggedCount("[配对] 🔒 未通过验证的对端 → requestFrontmostApp 已被丢弃"), 1u);
}

TEST_F(DispatchBounds, IconAsksForTheSameAppFoldWhileItsIconIsOnTheWay) {
    fakes.touchBar->holdIcons = true;
    fakes.touchBar->icon = platform::Bytes{0x89, 0x50};
    std::vector<LumaroMessage> asks(20, M::requestAppIcon("com.example.a"));
    asks.push_back(M::requestAppIcon("com.example.b"));
    sendAtOnce(asks);
    EXPECT_EQ(fakes.journal.count("touchBar.icon(com.example.a)"), 1u);
    EXPECT_EQ(fakes.journal.count("touchBar.icon(com.example.b)"), 1u);
    fakes.touchBar->releaseIcons();
    executor.runUntilIdle();
    const auto sent = sentToTablet();
    ASSERT_EQ(countKind(sent, Kind::appIcon), 2u);
    EXPECT_EQ(*sent[0].as<AppIcon>(), (AppIcon{"com.example.a", {0x89, 0x50}}));
    send(M::requestAppIcon("com.example.a"));
    EXPECT_EQ(fakes.journal.count("touchBar.icon(com.example.a)"), 2u);
}

TEST_F(DispatchBounds, ALinkAskingForMoreIconsThanItsBoundIsClosedWithOneLine) {
    fakes.touchBar->holdIcons = true;
    std::vector<LumaroMessage> asks;
    for (size_t i = 0; i < LinkWorkLedger::kMaxWaiting + 20; ++i) {
        asks.push_back(M::requestAppIcon("com.example." + std::to_string(i)));
    }
    sendAtOnce(asks);
    EXPECT_EQ(fakes.touchBar->heldIcons.size(), LinkWorkLedger::kMaxWaiting);
    EXPECT_EQ(loggedCount("对端排队待办的请求已到上限"), 1u);
    EXPECT_TRUE(tablet->isCancelled() || !hub->primaryConnection());
    EXPECT_FALSE(hub->primaryConnection());
    // The late answers still free the link's place, and a new tablet is served.
    fakes.touchBar->releaseIcons();
    executor.runUntilIdle();
    EXPECT_EQ(dispatcher->work().waiting(Link::tcp), 0u);
}

// A tablet's strip commands whose work has not run yet, sent in bursts (the work of each burst
// runs before the next one comes).
struct StripBurstRow {
    const char* name;
    std::vector<size_t> bursts;
    size_t handled;
    bool closed;
};

void PrintTo(const StripBurstRow& row, std::ostream* out) { *out << row.name; }

class StripBursts : public DispatchBounds, public ::testing::WithParamInterface<StripBurstRow> {};

TEST_P(StripBursts, ALinkPastItsBoundOfWaitingStripCommandsIsClosedWithOneLine) {
    const auto& row = GetParam();
    fakes.pairing->allows = true;
    fakes.touchBar->holdCommands = true;
    const TouchBarCommand playPause(TouchBarCommand::MediaPlayPause{});
    for (const size_t count : row.bursts) {
        if (!hub->primaryConnection()) break;
        sendAtOnce(std::vector<LumaroMessage>(count, M::touchBarCommand(playPause)));
        fakes.touchBar->releaseCommands();
        executor.runUntilIdle();
    }
    EXPECT_EQ(fakes.journal.count(call("touchBar.handle", int(playPause.actionByte()))), row.handled);
    EXPECT_EQ(loggedCount("对端排队待办的请求已到上限"), row.closed ? 1u : 0u);
    EXPECT_EQ(hub->primaryConnection() == nullptr, row.closed);
    EXPECT_EQ(dispatcher->work().waiting(Link::tcp), 0u);
}

const std::vector<StripBurstRow>& stripBurstRows() {
    constexpr size_t bound = LinkWorkLedger::kMaxWaiting;
    static const std::vector<StripBurstRow> rows = {
        {"a few commands each run", {3}, 3, false},
        {"a burst up to the bound each runs", {bound}, bound, false},
        {"bursts whose work ran in between each run", {bound, bound, bound}, 3 * bound, false},
        {"a burst past the bound closes the link", {bound + 40}, bound, true},
    };
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Bursts, StripBursts, ::testing::ValuesIn(stripBurstRows()), [](const auto& info) {
    std::string name = info.param.name;
    for (auto& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

}  // namespace link_bounds_test
