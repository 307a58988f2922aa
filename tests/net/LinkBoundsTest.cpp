// What one link may cost: the bytes waiting to go out on it, and the work its requests have
// waiting on other queues, folded per kind and bounded per link.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/protocol/MessageCodec.h"
#include "net/DispatchFixture.h"
#include "net/InboundLink.h"
#include "net/LinkWorkLedger.h"
#include "net/TCPConnection.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"
#include "transfer/wire/TransferPacket.h"

namespace link_bounds_test {

using M = LumaroMessage;
using Kind = LumaroMessage::Kind;
using Work = LinkWorkLedger::Work;
using Admission = LinkWorkLedger::Admission;

// --------------------------------------------------------------------------------------------
// The ledger

// Four connections, each with its own ledger, named for the places they came by.
enum class Link : size_t { tcp, multipeer, usb, secondary };

// One call on the ledger of one connection. A finish has no result to compare, so `expected` is
// read for an admit alone.
struct LedgerStep {
    bool finish;  // false: admit
    Link link;
    Work work;
    // Tells apart asks of the same kind; the rows set it for app icons and leave it empty for the
    // other work.
    std::string key;
    Admission expected = Admission::run;  // for an admit
};

// A scenario whose steps run in order on fresh ledgers, so a later step may rely on what the
// earlier ones left waiting.
struct LedgerRow {
    const char* name;
    std::vector<LedgerStep> steps;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failing row would be printed as raw bytes.
void PrintTo(const LedgerRow& row, std::ostream* out) { *out << row.name; }

LedgerStep admit(Link link, Work work, Admission expected, std::string key = {}) {
    return {false, link, work, std::move(key), expected};
}
// Leaves `expected` at its default, which the test does not look at for a finish.
LedgerStep finish(Link link, Work work, std::string key = {}) { return {true, link, work, std::move(key)}; }

// The table is a function-local static, built on first use, so it does not depend on the
// initialization order of other globals. In the row on icon IDs, the first key leaves 10 bytes of
// the key bound free: a 20-byte key is refused on that link, accepted on another, and accepted on
// the first once the long key is finished.
const std::vector<LedgerRow>& ledgerRows() {
    static const std::vector<LedgerRow> rows = {
        {"a second ask of a kind folds into the waiting one",
         {admit(Link::tcp, Work::frontmostApp, Admission::run), admit(Link::tcp, Work::frontmostApp, Admission::folded),
          admit(Link::tcp, Work::frontmostApp, Admission::folded)}},
        {"once the waiting one ran, the next ask runs again",
         {admit(Link::tcp, Work::frontmostApp, Admission::run), finish(Link::tcp, Work::frontmostApp),
          admit(Link::tcp, Work::frontmostApp, Admission::run)}},
        {"each connection folds only its own asks",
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

// Replays a row against four independent ledgers, which is how the rows can show that one
// connection's waiting work neither folds into nor uses up another's.
TEST_P(LedgerTable, AdmitsFoldsAndBounds) {
    std::array<LinkWorkLedger, 4> ledgers;
    size_t i = 0;
    for (const auto& step : GetParam().steps) {
        // The enumerator is the array index, tcp 0 to secondary 3. A link added to the enum needs
        // a larger array here.
        auto& ledger = ledgers[static_cast<size_t>(step.link)];
        if (step.finish) {
            ledger.finish(step.work, step.key);
        } else {
            // A mismatch does not stop the row, so the steps after it are still reported; the step
            // number tells which one failed.
            EXPECT_EQ(ledger.admit(step.work, step.key), step.expected) << "step " << i;
        }
        ++i;
    }
}

// Turns the row's sentence into a test name, since GoogleTest takes only letters, digits and
// underscores there. The names must also stay unique within the table after the replacement, so
// two rows may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Steps, LedgerTable, ::testing::ValuesIn(ledgerRows()), [](const auto& info) {
    std::string name = info.param.name;
    for (auto& c : name) {
        // The cast matters because isalnum is undefined for a negative char, which a non-ASCII
        // byte in a name can be.
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

// Fills the ledger with distinct keys so that nothing folds, then checks both sides of the bound.
TEST(LinkWorkLedger, AConnectionHasAtMostTheBoundOfWorkWaiting) {
    LinkWorkLedger ledger, other;
    for (size_t i = 0; i < LinkWorkLedger::kMaxWaiting; ++i) {
        // Stops at the first refusal: the checks below mean nothing unless the ledger is exactly
        // full.
        ASSERT_EQ(ledger.admit(Work::appIcon, "com.app." + std::to_string(i)), Admission::run) << i;
    }
    EXPECT_EQ(ledger.waiting(), LinkWorkLedger::kMaxWaiting);
    EXPECT_EQ(ledger.admit(Work::appIcon, "com.app.more"), Admission::overBound);
    // The bound is over the whole connection, so work of another kind is refused too although none
    // of that kind waits.
    EXPECT_EQ(ledger.admit(Work::inputSourceSwitch), Admission::overBound);
    // What already waits still folds, and another connection is not touched.
    EXPECT_EQ(ledger.admit(Work::appIcon, "com.app.7"), Admission::folded);
    EXPECT_EQ(other.admit(Work::appIcon, "com.app.more"), Admission::run);
    // Neither the refused asks nor the folded one added to the count.
    EXPECT_EQ(ledger.waiting(), LinkWorkLedger::kMaxWaiting);
}

// Strip commands do not fold, so a full ledger can be made from identical ones.
TEST(LinkWorkLedger, StripCommandsShareTheConnectionsBoundWithTheOtherWork) {
    LinkWorkLedger ledger, other;
    EXPECT_EQ(ledger.admit(Work::frontmostApp), Admission::run);
    // Starts at 1 because the frontmost lookup above already holds one place; the loop then takes
    // the remaining kMaxWaiting - 1.
    for (size_t i = 1; i < LinkWorkLedger::kMaxWaiting; ++i) {
        ASSERT_EQ(ledger.admit(Work::stripCommand), Admission::run) << i;
    }
    EXPECT_EQ(ledger.admit(Work::stripCommand), Admission::overBound);
    EXPECT_EQ(other.admit(Work::stripCommand), Admission::run);
    // One finish frees one place, whichever of the identical commands it was, so just one more is
    // admitted.
    ledger.finish(Work::stripCommand);
    EXPECT_EQ(ledger.admit(Work::stripCommand), Admission::run);
}

// --------------------------------------------------------------------------------------------
// Unsent bytes of one control link

constexpr const char* kUnsentLine = "不读数据，待发送的";

// One message whose frame is `bytes` long (at least 16).
LumaroMessage frameOf(size_t bytes) {
    // Measures what the codec adds by encoding an icon with an empty body, then fills the rest. A
    // size below this overhead would wrap around in the unsigned subtraction and ask for a huge
    // buffer.
    const size_t overhead = MessageCodec::encode(M::appIcon("x", {})).size();
    return M::appIcon("x", platform::Bytes(bytes - overhead, 0x5A));
}

// Frames sent one after another to a tablet that takes nothing, and whether the link must have
// been closed by the end.
struct UnsentRow {
    const char* name;
    // When set, the link's limit is raised to kProvenUnsentLimit before the first frame; otherwise
    // the connection's default holds.
    bool proven;
    std::vector<size_t> frames;
    bool closed;
};

// Lets GoogleTest show the row's sentence instead of the bytes of the struct.
void PrintTo(const UnsentRow& row, std::ostream* out) { *out << row.name; }

constexpr size_t MiB = 1u << 20;

// The first two rows close in on the unproven bound: three frames of 1 MiB and one 4096 bytes
// short of it stay, while four full ones and a 64-byte frame are too much. The 5 MiB rows show
// that the bound is judged against what already waits: such a frame passes on an empty link but
// not behind 64 unsent bytes. In the last row the parentheses matter, as they give 65 frames of 1
// MiB where braces would give two elements.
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

// A started TCPConnection over an in-memory pair whose sends never complete until a test releases
// them, so unsent bytes pile up under the test's control.
class UnsentBound : public ::testing::TestWithParam<UnsentRow> {
protected:
    // The link is started and the queues are run before completions are held, so that start-up is
    // over when a test begins counting.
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
    // Drops the link first and then runs the queues, so that work still queued finishes while the
    // members below exist.
    ~UnsentBound() override {
        link.reset();
        executor.runUntilIdle();
    }
    // Runs the queues before counting, because log lines are printed on the virtual executor and
    // may still be waiting there.
    size_t unsentLines() {
        executor.runUntilIdle();
        size_t n = 0;
        for (const auto& line : lines) n += line.find(kUnsentLine) != std::string::npos;
        return n;
    }

    // Declaration order matters from here on: the executor is built on the clock, and the log
    // takes the home path, the clock and the executor and writes into `lines`. Members are
    // destroyed in reverse, so the log goes before anything it uses.
    TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    std::vector<std::string> lines;
    TestGestureLog gestureLog{home.path(), clock, executor, [this](std::string_view line) { lines.emplace_back(line); },
                              true};
    // The far end, used to read what really arrived.
    std::shared_ptr<platform::MemoryConnection> tablet;
    // The link's own end, kept so that tests can hold or release completions, count writes and see
    // a cancel.
    std::shared_ptr<platform::MemoryConnection> stream;
    std::shared_ptr<TCPConnection> link;
};

// Sends a row's frames without running the queues in between, then checks the close and its single
// log line together.
TEST_P(UnsentBound, ClosesALinkOnlyPastItsBound) {
    const auto& row = GetParam();
    EXPECT_EQ(link->unsentBytes(), 0u);
    // Has to come before the sends, since the frames of a proven row would not fit under the
    // default limit.
    if (row.proven) link->setMaxUnsentBytes(TCPConnection::kProvenUnsentLimit);
    for (const size_t bytes : row.frames) link->send(frameOf(bytes));
    executor.runUntilIdle();
    EXPECT_EQ(stream->isCancelled(), row.closed);
    EXPECT_EQ(unsentLines(), row.closed ? 1u : 0u);
    // Once closed, more sends neither queue nor log again.
    if (row.closed) {
        // The count is compared with its value right after the close, not with zero: what matters
        // is that further sends, large or small, add nothing to it.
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

// The bound is on what waits at one moment, not on the total sent. Three rounds of 3 MiB pass
// through an unproven link, though 9 MiB at once would close it.
TEST_F(UnsentBound, WrittenBytesNoLongerCount) {
    // The tablet takes everything it was sent so far; the link then hands over what waited.
    const auto takeAll = [this] {
        // One release is not enough: a finished write lets the link start the next one, whose
        // completion is held again. The loop ends once a turn of the queues leaves no completion
        // held.
        while (stream->heldSendCompletions() > 0) {
            stream->releaseSendCompletions();
            executor.runUntilIdle();
        }
    };
    for (int i = 0; i < 3; ++i) link->send(frameOf(MiB));
    // The lower limit shows that no payload is missed; the upper one leaves 4096 bytes for
    // bookkeeping.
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
    // Each frame is exactly 1 MiB including its overhead, so the total can be compared without
    // slack.
    EXPECT_EQ(tablet->takeReceived().size(), 9 * MiB);
}

// One ping is kept in flight so that the 20,000 pongs behind it must gather in the send buffer.
// The test then checks their cost while waiting, the number of writes they go out in, and their
// order.
TEST_F(UnsentBound, WaitingSmallFramesCostAboutTheirBytesAndGoInOneWrite) {
    link->send(M::ping(0));  // on its way, never taken
    platform::Bytes expected = MessageCodec::encode(M::ping(0));
    for (uint32_t i = 1; i <= 20'000; ++i) {
        link->send(M::pong(i));
        // This form of encode appends to the buffer, so `expected` grows into the exact byte
        // stream the tablet should read.
        MessageCodec::encode(M::pong(i), expected);
    }
    // The ping is taken off because it is already being written and not among the frames that
    // wait.
    const size_t waiting = expected.size() - MessageCodec::encode(M::ping(0)).size();
    EXPECT_GE(link->unsentBytes(), waiting);
    // Blocks of the send buffer, not a write's bookkeeping per frame.
    EXPECT_LE(link->unsentBytes(), waiting + 2 * (TCPConnection::kSendBlockBytes + 1024));
    // The ping's write is still the only one: nothing more is handed to the stream until its
    // completion comes.
    EXPECT_EQ(stream->sendCount(), 1u);
    while (stream->heldSendCompletions() > 0) {
        stream->releaseSendCompletions();
        executor.runUntilIdle();
    }
    // Whole frames that fit in a block; a frame is not split across two. The pongs are taken to be
    // equally long, whatever their number.
    const size_t perBlock = TCPConnection::kSendBlockBytes / MessageCodec::encode(M::pong(0)).size();
    // One write for the ping plus the pongs divided by block, rounded up. With 3000 frames to a
    // block, for example, 20,000 pongs would need (20,000 + 2999) / 3000 = 7 writes.
    EXPECT_EQ(stream->sendCount(), 1u + (20'000 + perBlock - 1) / perBlock);
    EXPECT_EQ(tablet->takeReceived(), expected) << "in the order they were sent";
    EXPECT_EQ(link->unsentBytes(), 0u);
}

// Cancelling must free the backlog in the call itself, without waiting for the queues, so that a
// closed link does not go on holding its memory.
TEST_F(UnsentBound, CancellingDropsTheWaitingFramesAtOnce) {
    for (uint32_t i = 0; i < 50'000; ++i) link->send(M::pong(i));
    // Makes sure there is a real backlog to drop: 50,000 frames at more than 8 bytes each on
    // average.
    EXPECT_GT(link->unsentBytes(), 400'000u);
    link->cancel();
    EXPECT_LT(link->unsentBytes(), 4096u) << "only the write on its way waits for its completion";
    executor.runUntilIdle();
    // Completions are still held here and the test releases none, so it is the cancel that ends
    // the write in flight.
    EXPECT_EQ(link->unsentBytes(), 0u);
    // The first pong was the one write; the dropped frames never reached the stream.
    EXPECT_EQ(stream->sendCount(), 1u);
}

// --------------------------------------------------------------------------------------------
// The dispatcher's use of it

class DispatchBounds : public DispatchFixture {
protected:
    // Frames that arrive in one read, as from a tablet sending fast.
    void sendAtOnce(const std::vector<LumaroMessage>& messages) {
        // Encodes the messages back to back into one buffer and writes it once. The queues run
        // only afterwards, so work the first message sets off on another queue is still waiting
        // when the later ones are read.
        platform::Bytes bytes;
        for (const auto& m : messages) MessageCodec::encode(m, bytes);
        tablet->write(bytes);
        executor.runUntilIdle();
    }
    // Takes what was sent since the last look, so a second call counts newer messages alone.
    size_t sentCount(Kind kind) { return countKind(sentToTablet(), kind); }
    void SetUp() override { fakes.frontmost->lookups = 0; }  // the one made at link-up
};

// Of 50 asks in one read, the first starts a lookup and the other 49 fold into it, giving one
// lookup and one answer.
TEST_F(DispatchBounds, FrontmostAsksInOneReadFoldIntoOneLookup) {
    fakes.pairing->allows = true;
    sendAtOnce(std::vector<LumaroMessage>(50, M::requestFrontmostApp()));
    EXPECT_EQ(fakes.frontmost->lookups, 1);
    EXPECT_EQ(sentCount(Kind::frontmostApp), 1u);
    // Asked again once it was answered, it is looked up again.
    send(M::requestFrontmostApp());
    // The answer must have finished the entry in the ledger; otherwise this ask would fold into
    // work that is already over and never be answered.
    EXPECT_EQ(fakes.frontmost->lookups, 2);
    EXPECT_EQ(sentCount(Kind::frontmostApp), 1u);
}

// `allows` is left unset, so the peer is unproven. The refusal comes before the lookup and is
// logged once, not a thousand times.
TEST_F(DispatchBounds, AnUnprovenTabletsFrontmostAskIsRefusedBeforeAnyLookup) {
    sendAtOnce(std::vector<LumaroMessage>(1000, M::requestFrontmostApp()));
    EXPECT_EQ(fakes.frontmost->lookups, 0);
    EXPECT_EQ(sentCount(Kind::frontmostApp), 0u);
    EXPECT_EQ(loggedCount("[配对] 🔒 未通过验证的对端 → requestFrontmostApp 已被丢弃"), 1u);
}

TEST_F(DispatchBounds, IconAsksForTheSameAppFoldWhileItsIconIsOnTheWay) {
    // Keeps the icon answers back, so the asks stay in the ledger while the rest of the read is
    // handled.
    fakes.touchBar->holdIcons = true;
    fakes.touchBar->icon = platform::Bytes{0x89, 0x50};
    std::vector<LumaroMessage> asks(20, M::requestAppIcon("com.example.a"));
    asks.push_back(M::requestAppIcon("com.example.b"));
    sendAtOnce(asks);
    // Folding goes by app: 20 asks for one app and one for another make two icon loads.
    EXPECT_EQ(fakes.journal.count("touchBar.icon(com.example.a)"), 1u);
    EXPECT_EQ(fakes.journal.count("touchBar.icon(com.example.b)"), 1u);
    fakes.touchBar->releaseIcons();
    executor.runUntilIdle();
    const auto sent = sentToTablet();
    // Stops here on a wrong count, because the next line indexes into the vector.
    ASSERT_EQ(countKind(sent, Kind::appIcon), 2u);
    EXPECT_EQ(*sent[0].as<AppIcon>(), (AppIcon{"com.example.a", {0x89, 0x50}}));
    send(M::requestAppIcon("com.example.a"));
    // The journal adds up over the test, so 2 means one new load since the first answer.
    EXPECT_EQ(fakes.journal.count("touchBar.icon(com.example.a)"), 2u);
}

// Every ask names a different app, so none folds. The first kMaxWaiting are taken, the next one
// closes the link, and those behind it add neither work nor log lines.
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
    // Answers that come after the close must still finish their entries, or the count would never
    // return to zero.
    EXPECT_EQ(dispatcher->waitingWork(InboundTransport::tcp), 0u);
}

// What a tablet writes right behind its proof, in the same read.
class BehindAProof : public DispatchBounds, public ::testing::WithParamInterface<bool> {};

// Runs once with a proof that is accepted and once with one that is not. The messages behind it
// must wait for the verdict, although they arrive in the same read.
TEST_P(BehindAProof, IsJudgedOnceTheProofTookEffect) {
    const bool good = GetParam();
    // Called while the proof is being judged; a good one sets the permissions at that moment.
    // Anything judged earlier would still be refused, which is how the test notices a message that
    // overtook the proof.
    fakes.pairing->onProof = [&](std::string_view) {
        if (good) fakes.pairing->allows = fakes.pairing->transfers = true;
    };
    TransferPacket text;
    text.op = TransferOp::text;
    text.id = "QUEUED";
    sendAtOnce({M::identityProof(IdentityProof{}), M::transfer(text, {}), M::touchDelta({3, 4}),
                M::requestList(ListKind::clipboard)});
    // Pairs of a recorded call and the queue it ran on. The pairing.connected entries are left out
    // because they belong to the link coming up, not to what was sent.
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& entry : calls()) {
        if (!entry.first.starts_with("pairing.connected")) seen.push_back(entry);
    }
    using Seen = std::vector<std::pair<std::string, std::string>>;
    if (good) {
        // In the order they came, after the proof, on the link's own queue.
        ASSERT_EQ(seen.size(), 4u) << ::testing::PrintToString(seen);
        // The verdict is made on the main queue, while the three messages after it run on the
        // link's queue: waiting for the proof must not move them to the main one.
        EXPECT_EQ(seen[0],
                  (std::pair<std::string, std::string>(call("pairing.verdict", "proofWithoutContext", 0), "main")));
        EXPECT_TRUE(seen[1].first.starts_with("transfer.receive")) << seen[1].first;
        EXPECT_EQ(seen[1].second, "link");
        EXPECT_EQ(seen[2], (std::pair<std::string, std::string>(call("pointer.move", 3.0f, 4.0f), "link")));
        EXPECT_EQ(seen[3], (std::pair<std::string, std::string>("clipboard.previewItems", "link")));
        EXPECT_EQ(sentCount(Kind::listPayload), 1u);
    } else {
        // After a failed proof the verdict is the only call left; the text, the pointer move and
        // the list request leave no trace.
        EXPECT_EQ(seen, (Seen{{call("pairing.verdict", "proofWithoutContext", 0), "main"}}));
        EXPECT_EQ(sentCount(Kind::listPayload), 0u);
    }
}

// A paired tablet that writes its proof and 600 texts in one write: every text is taken after
// the proof; behind a failed proof none is.
TEST_P(BehindAProof, SixHundredTextsInTheSameWriteAreAllTakenOnceTheProofTookEffect) {
    const bool good = GetParam();
    fakes.pairing->onProof = [&](std::string_view) {
        if (good) fakes.pairing->allows = fakes.pairing->transfers = true;
    };
    std::vector<LumaroMessage> messages{M::identityProof(IdentityProof{})};
    for (int i = 0; i < 600; ++i) {
        TransferPacket text;
        text.op = TransferOp::text;
        text.id = "T" + std::to_string(i);
        text.text = "text " + std::to_string(i);
        messages.push_back(M::transfer(text, {}));
    }
    sendAtOnce(messages);
    std::vector<std::string> received;
    for (const auto& entry : calls()) {
        if (entry.first.starts_with("transfer.receive")) received.push_back(entry.first);
    }
    // No line about too many messages may appear in either case, so the burst itself is not held
    // against the tablet.
    EXPECT_EQ(loggedCount("塞来太多消息"), 0u);
    ASSERT_EQ(received.size(), good ? 600u : 0u);
    if (good) {
        // With the count already checked, the first and last ids show that the texts kept their
        // order.
        EXPECT_NE(received.front().find("T0"), std::string::npos) << received.front();
        EXPECT_NE(received.back().find("T599"), std::string::npos) << received.back();
        EXPECT_TRUE(hub->primaryConnection());
    }
}

INSTANTIATE_TEST_SUITE_P(Proofs, BehindAProof, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AGoodOne" : "AFailedOne"; });

// Waiting work belongs to a connection, not to its slot. Each tablet asks for 12 icons fewer than
// the bound, so a count carried over from the first would push the second past it as soon as the
// bound is above 24.
TEST_F(DispatchBounds, ANewConnectionInTheSlotStartsWithNothingWaiting) {
    fakes.touchBar->holdIcons = true;
    const auto asks = [](const std::string& prefix) {
        std::vector<LumaroMessage> out;
        for (size_t i = 0; i < LinkWorkLedger::kMaxWaiting - 12; ++i) {
            out.push_back(M::requestAppIcon(prefix + std::to_string(i)));
        }
        return out;
    };
    sendAtOnce(asks("com.first."));
    EXPECT_EQ(dispatcher->waitingWork(InboundTransport::tcp), LinkWorkLedger::kMaxWaiting - 12);
    // The first tablet leaves with its icons still on the way; the next one in the slot may ask
    // for as many as its own bound allows.
    tablet->endWriting();
    executor.runUntilIdle();
    // The old connection has to be gone before the next tablet dials, or the slot would still be
    // taken.
    ASSERT_FALSE(hub->primaryConnection());
    tablet = dial("192.168.1.21");
    executor.runUntilIdle();
    sendAtOnce(asks("com.second."));
    EXPECT_EQ(loggedCount("对端排队待办的请求已到上限"), 0u);
    EXPECT_TRUE(hub->primaryConnection());
    // Both batches of icons are still held, yet the count below shows the new connection's share
    // alone.
    EXPECT_EQ(fakes.touchBar->heldIcons.size(), 2 * (LinkWorkLedger::kMaxWaiting - 12));
    EXPECT_EQ(dispatcher->waitingWork(InboundTransport::tcp), LinkWorkLedger::kMaxWaiting - 12);
}

// A tablet's strip commands whose work has not run yet, sent in bursts (the work of each burst
// runs before the next one comes).
struct StripBurstRow {
    const char* name;
    // The number of commands in each single write.
    std::vector<size_t> bursts;
    // The commands that must have run by the end, over all bursts.
    size_t handled;
    bool closed;
};

void PrintTo(const StripBurstRow& row, std::ostream* out) { *out << row.name; }

class StripBursts : public DispatchBounds, public ::testing::WithParamInterface<StripBurstRow> {};

TEST_P(StripBursts, ALinkPastItsBoundOfWaitingStripCommandsIsClosedWithOneLine) {
    const auto& row = GetParam();
    fakes.pairing->allows = true;
    // Admitted commands stay waiting until released, so a burst meets the bound as if its work had
    // not had time to run.
    fakes.touchBar->holdCommands = true;
    const TouchBarCommand playPause(TouchBarCommand::MediaPlayPause{});
    for (const size_t count : row.bursts) {
        // A closed link can take no further bursts, so the row ends early.
        if (!hub->primaryConnection()) break;
        sendAtOnce(std::vector<LumaroMessage>(count, M::touchBarCommand(playPause)));
        // Running the held commands frees their places, which is why several full bursts in a row
        // are allowed.
        fakes.touchBar->releaseCommands();
        executor.runUntilIdle();
    }
    // On a link that was closed, the commands admitted before the bound was passed still run; the
    // ones beyond it do not.
    EXPECT_EQ(fakes.journal.count(call("touchBar.handle", int(playPause.actionByte()))), row.handled);
    EXPECT_EQ(loggedCount("对端排队待办的请求已到上限"), row.closed ? 1u : 0u);
    EXPECT_EQ(hub->primaryConnection() == nullptr, row.closed);
    EXPECT_EQ(dispatcher->waitingWork(InboundTransport::tcp), 0u);
}

// In the last row a burst of bound + 40 has `bound` commands handled and closes the link. The
// third row sends three times the bound without harm, because its work runs between the bursts.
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

// --------------------------------------------------------------------------------------------
// What waits behind an identity message of one connection

using Arrival = InboundLink::Arrival;

// One call on an InboundLink: a message arriving, the waiting identity message taken for its turn,
// the ordinary ones taken, or the question of what comes next. Fields that do not belong to the
// chosen call keep their defaults and are not read.
struct IdentityStep {
    enum What { arrive, takeIdentity, takeHeld, next } what;
    Kind kind = Kind::ping;
    Arrival expected = Arrival::judgeNow;               // for an arrival
    InboundLink::Next after = InboundLink::Next::idle;  // for `next`
};

struct IdentityRow {
    const char* name;
    std::vector<IdentityStep> steps;
    // Counts the identity message itself while it waits: a greeting with two messages behind it
    // makes 3.
    size_t heldAtEnd;
};

void PrintTo(const IdentityRow& row, std::ostream* out) { *out << row.name; }

// Kinds not listed become a touchDelta, which serves as the ordinary message. A row that needs
// another kind must add a case, or it would silently test a pointer move.
LumaroMessage sample(Kind kind) {
    switch (kind) {
        case Kind::identityHello:
            return M::identityHello(IdentityHello{});
        case Kind::identityProof:
            return M::identityProof(IdentityProof{});
        case Kind::pairingApply:
            return M::pairingApply(PairingApply{});
        case Kind::requestList:
            return M::requestList(ListKind::clipboard);
        default:
            return M::touchDelta({1, 2});
    }
}

IdentityStep in(Kind kind, Arrival expected) { return {IdentityStep::arrive, kind, expected}; }
IdentityStep turn() { return {IdentityStep::takeIdentity}; }
IdentityStep drain() { return {IdentityStep::takeHeld}; }
IdentityStep then(InboundLink::Next after) { return {IdentityStep::next, Kind::ping, Arrival::judgeNow, after}; }

// The chain row shows the whole cycle. A proof, a touch and a pairing request are held (3). The
// turn takes the proof (2), and `next` says ordinary. Draining takes the touch and stops at the
// pairing request (1), and `next` says identity. Its turn empties the queue (0), `next` says idle,
// and a new touch is judged at once. The row before it shows that without that last `next` the
// chain is still open: messages are held although nothing waits.
const std::vector<IdentityRow>& identityRows() {
    using N = InboundLink::Next;
    static const std::vector<IdentityRow> rows = {
        {"nothing waits: an ordinary message is judged at once", {in(Kind::touchDelta, Arrival::judgeNow)}, 0},
        {"a greeting takes a turn and what comes behind it waits",
         {in(Kind::identityHello, Arrival::identityTurn), in(Kind::touchDelta, Arrival::held),
          in(Kind::requestList, Arrival::held)},
         3},
        {"greetings in a row fold into the waiting one",
         {in(Kind::identityHello, Arrival::identityTurn), in(Kind::identityHello, Arrival::folded),
          in(Kind::identityHello, Arrival::folded)},
         1},
        {"a proof behind a greeting waits, and proofs in a row fold",
         {in(Kind::identityHello, Arrival::identityTurn), in(Kind::identityProof, Arrival::held),
          in(Kind::identityProof, Arrival::folded)},
         2},
        {"a greeting that would pass other messages is out of turn",
         {in(Kind::identityHello, Arrival::identityTurn), in(Kind::touchDelta, Arrival::held),
          in(Kind::identityHello, Arrival::outOfTurn)},
         2},
        {"a greeting taken by its turn no longer waits: the next one waits of its own",
         {in(Kind::identityHello, Arrival::identityTurn), turn(), in(Kind::touchDelta, Arrival::held),
          in(Kind::identityHello, Arrival::held)},
         2},
        {"after the turn the held messages go in order, then the chain ends",
         {in(Kind::identityProof, Arrival::identityTurn), in(Kind::touchDelta, Arrival::held),
          in(Kind::pairingApply, Arrival::held), turn(), then(N::ordinary), drain(), then(N::identity), turn(),
          then(N::idle), in(Kind::touchDelta, Arrival::judgeNow)},
         0},
        {"other identity messages wait in order like any other",
         {in(Kind::pairingApply, Arrival::identityTurn), in(Kind::pairingApply, Arrival::held),
          in(Kind::pairingApply, Arrival::held)},
         3},
    };
    return rows;
}

class IdentityBound : public ::testing::TestWithParam<IdentityRow> {};

// Runs a row on one link from its first message. The steps depend on each other, so after a
// failure the later ones may fail as a consequence.
TEST_P(IdentityBound, HoldsFoldsAndBounds) {
    InboundLink link({});
    size_t i = 0;
    for (const auto& step : GetParam().steps) {
        switch (step.what) {
            case IdentityStep::arrive:
                EXPECT_EQ(link.arrive(sample(step.kind), false), step.expected) << "step " << i;
                break;
            case IdentityStep::takeIdentity:
                // take(true) must find an identity message; a row that asks for a turn when none
                // is at the front fails here.
                EXPECT_TRUE(link.take(true)) << "step " << i;
                break;
            case IdentityStep::takeHeld:
                // take(false) yields ordinary messages one at a time and gives nothing when the
                // queue is empty or an identity message comes next.
                while (link.take(false)) {
                }
                break;
            case IdentityStep::next:
                EXPECT_EQ(link.next(), step.after) << "step " << i;
                break;
        }
        ++i;
    }
    EXPECT_EQ(link.held(), GetParam().heldAtEnd);
}

INSTANTIATE_TEST_SUITE_P(Steps, IdentityBound, ::testing::ValuesIn(identityRows()), [](const auto& info) {
    std::string name = info.param.name;
    for (auto& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

// Uses plain TEST, so it runs without a row although its suite name is also that of the class
// above.
TEST(IdentityBound, AConnectionHoldsAtMostItsBoundBehindAnIdentityMessage) {
    InboundLink link({});
    ASSERT_EQ(link.arrive(M::identityHello(IdentityHello{}), false), Arrival::identityTurn);
    // Starts at 1 because the greeting holds the first place; with the loop's kMaxHeld - 1 touches
    // the queue is exactly full.
    for (size_t i = 1; i < InboundLink::kMaxHeld; ++i) {
        ASSERT_EQ(link.arrive(M::touchDelta({1, 0}), false), Arrival::held) << i;
    }
    EXPECT_EQ(link.arrive(M::touchDelta({1, 0}), false), Arrival::overBound);
    // Transfer bodies count in bytes too.
    InboundLink bytes({});
    ASSERT_EQ(bytes.arrive(M::identityProof(IdentityProof{}), false), Arrival::identityTurn);
    TransferPacket packet;
    packet.op = TransferOp::text;
    // The body leaves 4096 bytes of the bound, enough for the proof and the packet's own cost. A
    // second body of 4096 uses that up, and the costs around it push the total over.
    EXPECT_EQ(bytes.arrive(M::transfer(packet, platform::Bytes(InboundLink::kMaxHeldBytes - 4096)), false),
              Arrival::held);
    EXPECT_EQ(bytes.arrive(M::transfer(packet, platform::Bytes(4096)), false), Arrival::overBound);
}

// A paired tablet writes all it has right behind its proof: behind a proof only the bytes bound
// what waits, and once the chain of turns is done the count bound holds again.
TEST(IdentityBound, BehindAProofOnlyTheBytesBoundWhatWaits) {
    struct Row {
        const char* name;
        std::vector<Kind> first;
        size_t heldBeforeOver;  // 0: the bytes are the bound
    };
    const Row rows[] = {
        {"a proof alone", {Kind::identityProof}, 0},
        {"a greeting, then its proof", {Kind::identityHello, Kind::identityProof}, 0},
        {"a greeting alone", {Kind::identityHello}, InboundLink::kMaxHeld},
        {"a pairing request", {Kind::pairingApply}, InboundLink::kMaxHeld},
    };
    // 200 characters make the text cost more than its place in the queue; the lambda is called on
    // the spot so that `text` can be const.
    const auto text = [] {
        TransferPacket packet;
        packet.op = TransferOp::text;
        packet.text = std::string(200, 't');
        return M::transfer(packet, {});
    }();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        InboundLink link({});
        // The first message gets a turn and a second is held, so the check is only that neither is
        // refused.
        for (const Kind kind : row.first) ASSERT_NE(link.arrive(sample(kind), false), Arrival::overBound);
        // Starts from the identity messages already held, because the count bound includes them.
        size_t held = link.held();
        while (link.arrive(text, false) == Arrival::held) ++held;
        if (row.heldBeforeOver) {
            EXPECT_EQ(held, row.heldBeforeOver);
        } else {
            // Far more texts than the count bound allows show that only bytes limited them.
            EXPECT_GT(held, 100 * InboundLink::kMaxHeld);
            // `held` also counts the identity messages, whose cost differs from a text's, so the
            // product can miss the true total a little; 4096 covers that.
            EXPECT_LE(held * InboundLink::cost(text), InboundLink::kMaxHeldBytes + 4096);
            EXPECT_GE((held + 1) * InboundLink::cost(text), InboundLink::kMaxHeldBytes);
        }
    }
    // Identity messages each take a main-queue turn: behind a proof they are still counted.
    {
        InboundLink behind({});
        ASSERT_EQ(behind.arrive(sample(Kind::identityProof), false), Arrival::identityTurn);
        for (size_t i = 0; i < 600; ++i) ASSERT_EQ(behind.arrive(text, false), Arrival::held) << i;
        // The proof is the first identity message, so kMaxHeld - 1 requests fill the count. The
        // 600 texts in between take no part in it.
        for (size_t i = 1; i < InboundLink::kMaxHeld; ++i) {
            ASSERT_EQ(behind.arrive(sample(Kind::pairingApply), false), Arrival::held) << i;
        }
        EXPECT_EQ(behind.arrive(sample(Kind::pairingApply), false), Arrival::overBound);
        // The refused request left the link's rules as they were: an ordinary message still has
        // room by bytes.
        EXPECT_EQ(behind.arrive(text, false), Arrival::held);
    }
    // After the proof and all behind it were judged, a new greeting's followers are counted again.
    InboundLink link({});
    ASSERT_EQ(link.arrive(sample(Kind::identityProof), false), Arrival::identityTurn);
    for (size_t i = 0; i < 600; ++i) ASSERT_EQ(link.arrive(text, false), Arrival::held) << i;
    ASSERT_TRUE(link.take(true));
    // Asking what comes next is part of the protocol: it moves the link on from the proof's turn
    // to the messages behind it.
    EXPECT_EQ(link.next(), InboundLink::Next::ordinary);
    size_t judged = 0;
    while (link.take(false)) ++judged;
    EXPECT_EQ(judged, 600u);
    // Idle closes the chain, and with it the proof's exemption from the count.
    EXPECT_EQ(link.next(), InboundLink::Next::idle);
    ASSERT_EQ(link.arrive(sample(Kind::identityHello), false), Arrival::identityTurn);
    for (size_t i = 1; i < InboundLink::kMaxHeld; ++i) ASSERT_EQ(link.arrive(text, false), Arrival::held) << i;
    EXPECT_EQ(link.arrive(text, false), Arrival::overBound);
}

// Every held message counts at what it takes, not transfer bodies only: texts of a few hundred
// kilobytes reach the byte bound long before the count bound.
TEST(IdentityBound, EveryHeldMessageCountsAtWhatItsPayloadTakes) {
    // 256 KiB, carried in turn by a language name, an envelope's message, a sync packet's entries
    // and an app id, so a payload left out of the cost shows up under its kind.
    const std::string big(256u << 10, 'x');
    ShortcutsCenterEnvelope envelope;
    envelope.op = "run";
    envelope.message = big;
    TransferSyncPacket sync;
    // Four entries of 64 KiB add up to the same 256 KiB, so the cost has to sum over the entries
    // and not look at one.
    sync.entries.resize(4);
    for (auto& entry : sync.entries) entry.text = std::string(64u << 10, 'y');
    const std::vector<LumaroMessage> bulky{M::appLanguage(big), M::shortcutsCenter(envelope), M::transferSync(sync),
                                           M::requestAppIcon(big)};
    for (const auto& message : bulky) {
        SCOPED_TRACE(std::string(name(message.kind())));
        // Strictly more than the payload, as the message object itself counts too.
        EXPECT_GT(InboundLink::cost(message), 256u << 10);
        InboundLink link({});
        ASSERT_EQ(link.arrive(M::identityHello(IdentityHello{}), false), Arrival::identityTurn);
        size_t held = 0;
        while (link.arrive(message, false) == Arrival::held) ++held;
        // The bytes must run out first; reaching the count bound would mean the payload was not
        // weighed.
        EXPECT_LT(held, InboundLink::kMaxHeld);
        EXPECT_LE(held * InboundLink::cost(message), InboundLink::kMaxHeldBytes);
        // One more message would have reached the bound, so the link did not refuse too early.
        EXPECT_GE((held + 1) * InboundLink::cost(message), InboundLink::kMaxHeldBytes);
    }
    // A small message still costs its place in the queue.
    EXPECT_GE(InboundLink::cost(M::touchDelta({1, 0})), sizeof(LumaroMessage));
}

}  // namespace link_bounds_test
