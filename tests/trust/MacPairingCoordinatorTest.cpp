/*
 * Drives the Mac's side of tablet pairing through one shared fixture and checks what it answers,
 * logs, stores and lets through. A tablet greets, the Mac answers with a greeting holding a fresh
 * nonce and a proof of its own, and the tablet signs that nonce; a link's gate opens once the key
 * is proven there and the tablet is paired, so a test greets before it proves. Direct answers land
 * in replies, while reissued greetings, closes and terminations are read from the fake hub. The
 * suites are aliases of the same fixture, so they share its store, clock and log helpers and
 * differ in name alone.
 */
#include "platform/UnicodeText.h"
#include "trust/CoordinatorFixture.h"

namespace {

// Runs every task at once on the caller's thread: a log on it hands each line over the moment
// it is written, as a fast log thread may do while the writer is held up.
class InlineQueue final : public platform::Queue {
public:
    // The clock is held by reference, so it must outlive this queue and whoever still shares it.
    explicit InlineQueue(const platform::Clock& clock) : clock_(clock) {}
    const std::string& label() const override { return label_; }
    // The task has finished before async returns, and a task that queues another runs that one
    // nested inside itself rather than after itself.
    void async(platform::Task task) override { task(); }
    // The delay is ignored. By the time the caller has the token the task has already run, so
    // there is nothing left to cancel.
    platform::CancelToken asyncAfter(double, platform::Task task) override {
        task();
        return {};
    }
    // Calling this from a task already on the queue cannot deadlock, because nothing is waited
    // for.
    void sync(platform::Task task) override { task(); }
    // True on whatever thread asks, which fits a queue that runs its work on the caller's thread.
    bool isCurrent() const override { return true; }
    // Time comes from the clock passed in, so advancing a test clock moves this queue's time with
    // it.
    double now() const override { return clock_.uptime(); }

private:
    const platform::Clock& clock_;
    std::string label_ = "com.lumaro.test.inline";
};

// Main, global, serial and pooled work all share a single inline queue here, so labels and
// priorities make no difference and work handed to another queue still runs before the call
// returns.
class InlineExecutor final : public platform::Executor {
public:
    explicit InlineExecutor(const platform::Clock& clock) : queue_(std::make_shared<InlineQueue>(clock)) {}
    platform::QueuePtr makeSerialQueue(std::string, platform::Priority) override { return queue_; }
    platform::QueuePtr makePooledSerialQueue(std::string, platform::Priority) override { return queue_; }
    platform::Queue& mainQueue() override { return *queue_; }
    platform::Queue& globalQueue(platform::Priority) override { return *queue_; }

private:
    // Shared ownership lets a component that was given the queue keep it beyond the executor's
    // life. mainQueue and globalQueue return plain references, which are good only while some
    // owner remains.
    std::shared_ptr<InlineQueue> queue_;
};

using Greeting = CoordinatorFixture;

TEST_F(Greeting, NewTabletGetsTheMacsGreetingThenItsProofAndWaitsForPairing) {
    TabletIdentity tablet;
    connect();
    // Cleared so that the indexes below count from the answer to this greeting.
    replies.clear();
    handle(LumaroMessage::identityHello(tablet.hello()));

    // The order matters to the tablet: the proof is checked against the Mac's greeting, so that
    // greeting has to arrive first.
    ASSERT_EQ(replies.size(), 2u);
    ASSERT_EQ(replies[0].kind(), Kind::identityHello);
    ASSERT_EQ(replies[1].kind(), Kind::identityProof);
    const auto& mine = *replies[0].as<IdentityHello>();
    EXPECT_TRUE(TabletIdentity::macHelloVerifies(mine));
    EXPECT_TRUE(tablet.macProofVerifies(mine, *replies[1].as<IdentityProof>()));
    EXPECT_EQ(mine.deviceID, mac.deviceID());
    EXPECT_EQ(mine.role, PeerRole::mac);
    EXPECT_EQ(mine.appVersion, "1.4.2");
    // The tablet is not in the store yet, so the Mac must not claim to trust it.
    EXPECT_FALSE(mine.trustsRecipient);
    // The Mac has to ask for a signature over a nonce of its own. Handing the tablet's nonce back
    // would leave the tablet choosing what it signs.
    EXPECT_NE(mine.nonce, tablet.lastNonce());

    const auto phase = coordinator->phase().get();
    // A valid greeting from an unknown key is enough to fill the card and call for attention, with
    // one menu bar show and one beep, though nothing is proven yet.
    ASSERT_EQ(phase.kind(), Phase::Case::untrusted);
    EXPECT_EQ(phase.card()->deviceID, tablet.deviceID());
    EXPECT_EQ(phase.card()->fingerprint, tablet.fingerprint());
    EXPECT_EQ(phase.card()->name, "小林的 iPad");
    EXPECT_EQ(coordinator->lastEvent().get(), "新设备请求配对：小林的 iPad");
    EXPECT_EQ(fakes.menuBar->shows, 1);
    EXPECT_EQ(fakes.beep->beeps, 1);
    // Nothing of a greeting is written before its key is proven.
    EXPECT_FALSE(settings.string(Coordinator::lastPeerModelKey));

    // Proven but not paired: still shut, and its model is not written.
    prove(tablet, mine);
    EXPECT_FALSE(settings.string(Coordinator::lastPeerModelKey));
    // Settled and open are separate answers: settled needs just the proof of the key, while the
    // gate also needs the tablet to be paired.
    EXPECT_TRUE(coordinator->isPrimaryHandshakeSettled());
    EXPECT_FALSE(gateOpen());
    EXPECT_FALSE(coordinator->allowsTransfer(Link::tcp));
}

TEST_F(Greeting, AHugeNameAndModelAreKeptCutAndTheModelIsWrittenOnceAPairedKeyIsProven) {
    // The name is fixed when the identity is made, while the model is passed with the greeting, so
    // the two long texts enter by different ways and both must be cut.
    TabletIdentity tablet("7F1C2B0E-5D9A-4E61-9C3B-2A8D6F4E1B70", std::string(60'000, 'n'));
    // Pairing is what lets the proof below write the model; for an unpaired tablet a good proof
    // writes nothing.
    trust(tablet);
    connect();
    replies.clear();
    handle(LumaroMessage::identityHello(tablet.hello(std::string(60'000, 'm'))));
    ASSERT_FALSE(replies.empty());
    const IdentityHello mine = *replies[0].as<IdentityHello>();
    const auto phase = coordinator->phase().get();
    const auto* card = phase.card();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->name, std::string(kMaxPeerTextCharacters, 'n'));
    EXPECT_EQ(card->model, std::string(kMaxPeerTextCharacters, 'm'));
    // Even for a paired tablet the greeting alone leaves the setting empty, since whoever sent it
    // has not shown the key.
    EXPECT_FALSE(settings.string(Coordinator::lastPeerModelKey));
    prove(tablet, mine);
    EXPECT_EQ(settings.string(Coordinator::lastPeerModelKey), std::string(kMaxPeerTextCharacters, 'm'));
}

// A text and what must be left of it. The name labels the case in the test's name and in failure
// output, and takes no part in the check.
struct BoundRow {
    const char* name;
    std::string text;
    std::string kept;
};

// GoogleTest finds this through argument-dependent lookup and prints the row's name on a failure
// instead of dumping the object's bytes.
void PrintTo(const BoundRow& row, std::ostream* out) { *out << row.name; }

// n counts pieces, not bytes: times(127, a two-byte mark) gives 254 bytes.
std::string times(size_t n, const std::string& piece) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

class PeerTextBound : public ::testing::TestWithParam<BoundRow> {};

TEST_P(PeerTextBound, CutsToCharactersThenBytesOnASequenceBoundary) {
    const auto& row = GetParam();
    const std::string kept = boundedPeerText(row.text);
    EXPECT_EQ(kept, row.kept);
    EXPECT_LE(kept.size(), kMaxPeerTextBytes);
    // A cut in the middle of a multi-byte sequence would leave a broken tail, which this catches
    // even if a row's expected text were mistyped the same way.
    EXPECT_TRUE(platform::isValidUTF8(reinterpret_cast<const uint8_t*>(kept.data()), kept.size()));
}

// One hundred 林 of 3 bytes are cut to 64 characters, 192 bytes, so the byte bound is not reached.
// Seventy flags are first cut to 64, which is still 512 bytes, and then to 32, which is 256. The
// base letter with its marks is one character, so bytes alone decide: 1 + 127 * 2 = 255, and one
// more mark would make 257. Together the flags and the marks place the byte bound at 256.
INSTANTIATE_TEST_SUITE_P(Texts, PeerTextBound,
                         ::testing::Values(BoundRow{"short", "小林的 iPad", "小林的 iPad"}, BoundRow{"empty", "", ""},
                                           BoundRow{"long_ascii", std::string(100, 'a'), std::string(64, 'a')},
                                           BoundRow{"long_cjk", times(100, "林"), times(64, "林")},
                                           // 64 flags of 8 bytes each pass the character bound, not the byte bound.
                                           BoundRow{"wide_characters", times(70, "🇨🇳"), times(32, "🇨🇳")},
                                           // One character of a base and many combining marks: cut inside it, never
                                           // inside a sequence.
                                           BoundRow{"one_huge_character", "e" + times(300, "\xCC\x81"),
                                                    "e" + times(127, "\xCC\x81")}),
                         [](const auto& info) { return std::string(info.param.name); });

// A link that proved one key and greets with the next is between greeting and proof: not settled,
// but it has shown an identity, which the hub's hello deadline asks for; a new link has not.
TEST_F(Greeting, ALinkThatProvedOnceHasProvedThoughItGreetsAgain) {
    TabletIdentity first("C0000000-0000-4000-8000-000000000001", "甲");
    TabletIdentity second("C0000000-0000-4000-8000-000000000002", "乙");
    connect();
    EXPECT_FALSE(coordinator->primaryLinkHasProved());
    replies.clear();
    handle(LumaroMessage::identityHello(first.hello()));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_FALSE(coordinator->primaryLinkHasProved()) << "greeted, not proven";
    prove(first, *replies[0].as<IdentityHello>());
    EXPECT_TRUE(coordinator->primaryLinkHasProved());

    // The second identity greets on the same link, with no disconnect between. The current
    // greeting is now unanswered, which undoes settled but not what the link showed before.
    handle(LumaroMessage::identityHello(second.hello()));
    EXPECT_FALSE(coordinator->isPrimaryHandshakeSettled());
    EXPECT_TRUE(coordinator->primaryLinkHasProved());

    coordinator->notePeerDisconnected();
    EXPECT_FALSE(coordinator->primaryLinkHasProved()) << "a new link starts with nothing proven";
}

TEST_F(Greeting, BadSignatureChangesNothingButTheEventLine) {
    TabletIdentity tablet;
    connect();
    auto hello = tablet.hello();
    // One flipped bit keeps the signature's length, so it is the verification that has to refuse
    // it, not a length check.
    hello.signature[5] ^= 0x01;
    replies.clear();
    handle(LumaroMessage::identityHello(hello));
    EXPECT_TRUE(replies.empty());
    // connect() left the coordinator waiting for an identity, and a refused greeting must leave it
    // waiting. The same refusal without connect() leaves it idle, as the next test shows.
    EXPECT_EQ(phase(), Phase::Case::awaitingIdentity);
    EXPECT_EQ(coordinator->lastEvent().get(), "收到一条签名无效的身份声明（已忽略）");
    EXPECT_EQ(fakes.beep->beeps, 0);
    EXPECT_EQ(log.countContaining("收到签名无效的 hello"), 1u);
}

// The signature covers the nonce, the device ID and the public key, so changing one of them
// without signing again must fail just as a shortened signature does.
TEST_F(Greeting, TamperedFieldsOfTheGreetingAreRefused) {
    TabletIdentity tablet;
    // Needed only for a well-formed public key that belongs to someone else, so that the key row
    // fails on the signature and not on the key's format.
    TabletIdentity other("0D3E5B7A-1111-4C2B-9F00-000000000001");
    struct Row {
        const char* field;
        std::function<void(IdentityHello&)> tamper;
    };
    const std::vector<Row> rows = {
        {"nonce", [](IdentityHello& h) { h.nonce[0] ^= 0xFF; }},
        {"deviceID", [](IdentityHello& h) { h.deviceID += "X"; }},
        {"publicKey", [&](IdentityHello& h) { h.publicKey = other.publicKey(); }},
        {"signature", [](IdentityHello& h) { h.signature.pop_back(); }},
    };
    for (const auto& row : rows) {
        // Built anew for each row, so that one row's change does not carry into the next and hide
        // which field was refused.
        auto hello = tablet.hello();
        row.tamper(hello);
        replies.clear();
        handle(LumaroMessage::identityHello(hello));
        EXPECT_TRUE(replies.empty()) << row.field;
        EXPECT_EQ(phase(), Phase::Case::idle) << row.field;
    }
}

TEST_F(Greeting, TheSameGreetingTwiceGetsTheSameAnswerAndNoNewNonce) {
    TabletIdentity tablet;
    // Built once and sent twice, because the repeat is recognised by being the same greeting; a
    // newly made one would count as new.
    const auto hello = tablet.hello();
    handle(LumaroMessage::identityHello(hello));
    const auto first = replies;
    replies.clear();
    handle(LumaroMessage::identityHello(hello));
    // Compares whole messages, so an answer with another nonce would fail here. The cached answer
    // has to come back as it was first sent.
    EXPECT_EQ(replies, first);
    // The nonce list did not grow: a proof over the one nonce issued still passes.
    prove(tablet, *first[0].as<IdentityHello>());
    EXPECT_TRUE(coordinator->isPrimaryHandshakeSettled());
}

TEST_F(Greeting, EmptyDisplayNameTakesTheRolesName) {
    TabletIdentity tablet("2C4E6A80-0000-4000-8000-000000000002", "");
    greet(tablet);
    // The card never stays nameless: an empty name is replaced by one that fits the tablet's role.
    EXPECT_EQ(coordinator->phase().get().card()->name, "iPad");
}

TEST_F(Greeting, ANewerProtocolVersionIsLoggedAndHandled) {
    TabletIdentity tablet;
    auto hello = tablet.hello();
    hello.protocolVersion = 2;  // outside the signed bytes
    handle(LumaroMessage::identityHello(hello));
    // Raised after signing and not signed again, the greeting still passes. The phase is the
    // ordinary one for an unpaired tablet, so a newer version alone costs it nothing.
    EXPECT_EQ(phase(), Phase::Case::untrusted);
    EXPECT_EQ(log.countContaining("对端协议版本 2 比本机新"), 1u);
}

TEST_F(Greeting, TrustedTabletOpensTheGateOnlyAfterItsProof) {
    TabletIdentity tablet;
    trust(tablet);
    connect();
    const auto mine = greet(tablet);
    EXPECT_TRUE(mine.trustsRecipient);
    // The phase already says trusted on the strength of the greeting, because the key it names is
    // in the store. It says who the peer claims to be, so code that lets data through must ask the
    // gate, which stays shut here.
    EXPECT_EQ(phase(), Phase::Case::trusted);
    EXPECT_EQ(coordinator->lastEvent().get(), "小林的 iPad 已验证（已配对）");
    EXPECT_EQ(fakes.beep->beeps, 0);
    EXPECT_FALSE(gateOpen());
    EXPECT_EQ(fakes.hub->flushes, 0);

    prove(tablet, mine);
    EXPECT_TRUE(gateOpen());
    EXPECT_TRUE(coordinator->allowsTransfer(Link::tcp));
    // The hub is flushed when a proof opens the gate, once per opening: 0 after the greeting, 1
    // now, and 2 after the second greeting and proof.
    EXPECT_EQ(fakes.hub->flushes, 1);
    ASSERT_TRUE(store.peer(tablet.deviceID())->lastConnectedAt);

    // Every new greeting shuts it again until the next proof.
    const auto again = greet(tablet);
    EXPECT_FALSE(gateOpen());
    prove(tablet, again);
    EXPECT_TRUE(gateOpen());
    EXPECT_EQ(fakes.hub->flushes, 2);
}

// A tablet (or a test) that reads the proof's line sends its payload at once: by the time the
// line is out, the gate lets it through.
TEST_F(Greeting, TheProofsLineComesOnlyOnceTheGateIsOpen) {
    TabletIdentity tablet;
    trust(tablet);
    connect();
    const auto mine = greet(tablet);
    // With the inline queue the sink below runs inside the coordinator's own log call, so it sees
    // the gate exactly as it stands when the line is written. A queue on another thread could run
    // later and miss a wrong order.
    InlineExecutor lineByLine(clock);
    // Empty means the line never came, which the assertion below tells apart from a line that came
    // while the gate was shut.
    std::optional<bool> openAtTheLine;
    LumaroGestureLog::resetForTesting({log.home().path(), true, &clock, &lineByLine, [&](std::string_view line) {
                                           if (line.find("通过身份证明（签名验证通过）") != line.npos) {
                                               openAtTheLine = coordinator->allowsTransfer(Link::tcp);
                                           }
                                       }});
    prove(tablet, mine);
    ASSERT_TRUE(openAtTheLine);
    EXPECT_TRUE(*openAtTheLine);
    EXPECT_EQ(fakes.hub->flushes, 1);
}

TEST_F(Greeting, AKnownKeyUnderANewDeviceIDIsTheSameTablet) {
    TabletIdentity tablet;
    trust(tablet);
    // Only its device ID is used. The greeting and the proof are both made with the first tablet's
    // key.
    TabletIdentity reinstalled("99999999-AAAA-4BBB-8CCC-DDDDDDDDDDDD");
    // Same key, new device ID.
    IdentityHello hello = tablet.hello();
    hello.deviceID = reinstalled.deviceID();
    // The device ID is part of the signed bytes, so the changed greeting must be signed again or
    // it would be refused as tampered.
    hello.signature = tablet.keys().sign(TabletKeyPair::signatureInput(hello.nonce, hello.deviceID, hello.publicKey));
    replies.clear();
    handle(LumaroMessage::identityHello(hello));
    // The lookup goes by key: the new ID is not in the store, yet the tablet counts as paired.
    EXPECT_EQ(phase(), Phase::Case::trusted);
    // The record moves once the key is proven, not for the greeting alone.
    EXPECT_TRUE(store.peer(tablet.deviceID()));
    ASSERT_FALSE(replies.empty());
    prove(tablet, *replies[0].as<IdentityHello>());
    // The record is moved, not copied. If the old ID stayed behind, one key would hold two entries
    // and removing one would leave the tablet paired through the other.
    EXPECT_FALSE(store.peer(tablet.deviceID()));
    ASSERT_TRUE(store.peer(reinstalled.deviceID()));
    EXPECT_EQ(log.countContaining("换了设备 ID"), 1u);
}

TEST_F(Greeting, AKnownDeviceIDWithAnotherKeyMustPairAgainWithoutABeep) {
    TabletIdentity original;
    trust(original);
    // Same device ID, but a key pair of its own. An ID alone must not bring any trust with it.
    TabletIdentity impostor(original.deviceID());
    greet(impostor);
    EXPECT_EQ(phase(), Phase::Case::untrusted);
    // Unlike a brand new tablet, this one neither beeps nor shows the menu bar; the changed key is
    // told in the event line alone.
    EXPECT_EQ(fakes.beep->beeps, 0);
    EXPECT_EQ(fakes.menuBar->shows, 0);
    EXPECT_EQ(coordinator->lastEvent().get(), "「小林的 iPad」的密钥变了（重装过？），需要重新匹配");
    // The stored key must survive the greeting. Overwriting it here would hand the pairing to
    // whoever says the ID.
    EXPECT_EQ(store.peer(original.deviceID())->fingerprint, original.fingerprint());
}

TEST_F(Greeting, MessagesOnlyTheMacSendsAreIgnored) {
    TabletIdentity tablet;
    greet(tablet);
    // The whole phase value is kept, card included, so a change in its details would show as well
    // as a change of case.
    const auto before = coordinator->phase().get();
    replies.clear();
    handle(LumaroMessage::pairingResult({}));
    handle(LumaroMessage::pairingPrompt({}));
    handle(LumaroMessage::pairingDecision({}));
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(coordinator->phase().get(), before);
}

TEST_F(Greeting, TheOldCodeRequestIsRefusedWithAnUpdateHint) {
    // Sent with no greeting before it: this request is answered at any rate, so that an old tablet
    // is told what to do rather than left waiting.
    PairingRequest request{"123456", Bytes{1, 2, 3}};
    handle(LumaroMessage::pairingRequest(request));
    ASSERT_EQ(replies.size(), 1u);
    const auto* result = replies[0].as<PairingResult>();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, PairingStatus::rejected);
    EXPECT_EQ(result->attemptsLeft, 0);
    // The request's nonce comes back unchanged, which ties the refusal to the request it answers.
    EXPECT_EQ(result->requestNonce, (Bytes{1, 2, 3}));
    EXPECT_EQ(result->message, "这台 Mac 已改用「请求匹配」：请在 iPad 上更新 Corvx 后点「请求匹配」");
}

TEST_F(Greeting, ASessionEndNoticeIsLoggedWithItsTextEscaped) {
    // The text holds a real line break. Written raw, its second half would stand in the log as a
    // line of its own, so it must come out as a backslash and an n.
    handle(LumaroMessage::sessionTerminated({SessionTerminationReason::hostQuitting, "bye\nforged line"}));
    EXPECT_EQ(log.countContaining("对端告知结束会话：hostQuitting（bye\\nforged line）"), 1u);
}

TEST_F(Greeting, NoRandomMeansNoGreetingAndNoProof) {
    TabletIdentity tablet;
    // Without random bytes there is no nonce to offer, and an empty or fixed one could be met by
    // an old signature. The Mac therefore stays silent.
    random.setFailing(true);
    replies.clear();
    handle(LumaroMessage::identityHello(tablet.hello()));
    EXPECT_TRUE(replies.empty());
    // The tablet's own greeting was still valid and is recorded; only the Mac's answer is held
    // back.
    EXPECT_EQ(phase(), Phase::Case::untrusted);
}

// --------------------------------------------------------------------------------------------

using Proof = CoordinatorFixture;

TEST_F(Proof, WithoutAGreetingItIsIgnored) {
    TabletIdentity tablet;
    // No greeting means no nonce was issued, so there is neither a key nor signed data to check
    // this against.
    handle(LumaroMessage::identityProof(tablet.proofOver(Bytes(16, 7))));
    EXPECT_EQ(log.countContaining("没有可用的会话上下文"), 1u);
    EXPECT_FALSE(coordinator->isPrimaryHandshakeSettled());
}

TEST_F(Proof, ATamperedProofIsRefusedAndTheGreetingReissued) {
    TabletIdentity tablet;
    trust(tablet);
    const auto mine = greet(tablet);
    auto proof = tablet.proofOver(mine.nonce);
    proof.signature[0] ^= 0x80;
    // Empties the hub's record, so that the next take() holds just what the wrong proof set off.
    fakes.hub->take();
    handle(LumaroMessage::identityProof(proof));
    EXPECT_FALSE(gateOpen());
    // The reissue is sent through the hub and not as a direct reply, so it is looked for there.
    // Like a first answer it is a greeting followed by its proof.
    const auto sent = fakes.hub->take();
    ASSERT_EQ(sent.size(), 2u);
    const auto& reissued = *sent[0].as<IdentityHello>();
    EXPECT_NE(reissued.nonce, mine.nonce);
    // A failed proof costs the tablet its open gate, not its pairing.
    EXPECT_TRUE(reissued.trustsRecipient);
    EXPECT_TRUE(TabletIdentity::macHelloVerifies(reissued));
    EXPECT_TRUE(tablet.macProofVerifies(reissued, *sent[1].as<IdentityProof>()));
    EXPECT_EQ(coordinator->lastEvent().get(), "身份证明还没对上，已换新 nonce 等 小林的 iPad 再签一次（第 1 次）");

    // A good proof over the new nonce opens it.
    prove(tablet, reissued);
    EXPECT_TRUE(gateOpen());
}

TEST_F(Proof, AnyOfTheLastFourNoncesPassesButNotTheFifth) {
    TabletIdentity tablet;
    trust(tablet);
    for (int newest = 0; newest < 6; ++newest) {
        SCOPED_TRACE(newest);
        // Starts each pass with a new coordinator, so that nonces, failure counts and an open gate
        // from the pass before have no say in this one.
        make();
        std::vector<Bytes> nonces{greet(tablet).nonce};
        // Four wrong proofs, each far enough apart to reissue: five nonces in all.
        for (int i = 0; i < 4; ++i) {
            // One second is more than the 0.35 s between reissues, so each wrong proof brings a
            // new nonce. Four in a row stay below the six that drop the link.
            clock.advance(1.0);
            fakes.hub->take();
            handle(LumaroMessage::identityProof(IdentityProof{Bytes(64, 1)}));
            nonces.push_back(fakes.hub->take().at(0).as<IdentityHello>()->nonce);
        }
        if (newest == 5) break;
        // nonces.back() is the newest; index 0 the fifth-newest.
        const size_t index = nonces.size() - 1 - newest;
        handle(LumaroMessage::identityProof(tablet.proofOver(nonces[index])));
        EXPECT_EQ(gateOpen(), newest < 4);
    }
}

TEST_F(Proof, WrongProofsReissueAtMostEveryThirtyFiveHundredthsAndTheSixthDropsTheLink) {
    TabletIdentity tablet;
    greet(tablet);
    fakes.hub->take();
    const auto wrong = LumaroMessage::identityProof(IdentityProof{Bytes(64, 9)});
    handle(wrong);
    clock.advance(0.1);
    handle(wrong);
    clock.advance(0.1);
    handle(wrong);
    EXPECT_EQ(decisionsIn(fakes.hub->sent).size(), 0u);
    // The wrong proofs came at 0, 0.1 and 0.2 s, all within 0.35 s of the first reissue, so just
    // one greeting and its proof went out.
    EXPECT_EQ(fakes.hub->take().size(), 2u);  // one greeting and its proof
    EXPECT_EQ(fakes.hub->closes, 0);
    // Wrong proofs that bring no reissue still count: three before, two here, and the next is the
    // sixth, which closes.
    handle(wrong);
    handle(wrong);
    EXPECT_EQ(fakes.hub->closes, 0);
    handle(wrong);
    EXPECT_EQ(fakes.hub->closes, 1);
    EXPECT_EQ(log.countContaining("连续 6 次身份证明验不过"), 1u);
}

TEST_F(Proof, AReplayedProofOpensNothing) {
    TabletIdentity tablet;
    trust(tablet);
    const auto first = greet(tablet);
    // The same proof object is sent three times: once as the tablet's own, then as a replay on
    // another link, then as a replay after a disconnect.
    const auto recorded = tablet.proofOver(first.nonce);
    handle(LumaroMessage::identityProof(recorded));
    ASSERT_TRUE(gateOpen());

    // Someone replays the tablet's greeting and then its recorded proof on another link: that
    // link proves nothing, and the tablet's own link stays as it proved itself.
    greet(tablet, Link::multipeer);
    // The greeting on this link got a nonce of its own, and the recorded proof signs the older
    // one, already spent.
    EXPECT_FALSE(gateOpen(Link::multipeer));
    handle(LumaroMessage::identityProof(recorded), Link::multipeer);
    EXPECT_FALSE(gateOpen(Link::multipeer));
    EXPECT_TRUE(gateOpen(Link::tcp));

    // The same replay on a fresh link, after the session ended.
    coordinator->notePeerDisconnected();
    connect();
    greet(tablet);
    handle(LumaroMessage::identityProof(recorded));
    // A fresh session issues a fresh nonce, so the recorded signature covers the wrong bytes even
    // though the greeting names a paired key.
    EXPECT_FALSE(gateOpen());
}

TEST_F(Proof, AWrongProofAfterASuccessShutsTheGateUntilTheNextGoodOne) {
    TabletIdentity tablet;
    trust(tablet);
    handshake(tablet);
    ASSERT_TRUE(gateOpen());
    fakes.hub->take();
    const auto wrong = LumaroMessage::identityProof(IdentityProof{Bytes(64, 3)});
    handle(wrong);
    // A proven link is not proven for good: one wrong proof closes it, though the link itself
    // stays up.
    EXPECT_FALSE(gateOpen());
    EXPECT_FALSE(coordinator->isPrimaryHandshakeSettled());
    const auto sent = fakes.hub->take();
    ASSERT_EQ(sent.size(), 2u) << "the greeting is reissued";
    const auto reissued = *sent[0].as<IdentityHello>();
    // Within 0.35 s no second reissue, but the gate stays shut all the same.
    for (int i = 0; i < 4; ++i) handle(wrong);
    EXPECT_FALSE(gateOpen());
    EXPECT_TRUE(fakes.hub->take().empty());
    EXPECT_EQ(fakes.hub->closes, 0);
    prove(tablet, reissued);
    EXPECT_TRUE(gateOpen());

    // Six wrong ones in a row after the new success drop the link.
    for (int i = 0; i < 5; ++i) handle(wrong);
    EXPECT_EQ(fakes.hub->closes, 0);
    handle(wrong);
    EXPECT_EQ(fakes.hub->closes, 1);
}

TEST_F(Proof, ACopyOfTheGoodProofNeitherOpensNorShuts) {
    TabletIdentity tablet;
    trust(tablet);
    const auto mine = handshake(tablet);
    ASSERT_TRUE(gateOpen());
    fakes.hub->take();
    // No greeting came on this link. The primary's links share their nonces, so the copy is seen
    // as spent here too and is not taken for a wrong proof.
    handle(LumaroMessage::identityProof(tablet.proofOver(mine.nonce)), Link::multipeer);
    handle(LumaroMessage::identityProof(tablet.proofOver(mine.nonce)));
    EXPECT_TRUE(gateOpen());
    EXPECT_FALSE(gateOpen(Link::multipeer));
    EXPECT_TRUE(fakes.hub->take().empty()) << "no reissue: it was no wrong proof";
    // One line for each copy, whichever link it came on.
    EXPECT_EQ(log.countContaining("已用过的 nonce"), 2u);
}

// After a repeat of the greeting on the same connection the tablet signs the cached nonce again:
// that proof counts there, and only there.
TEST_F(Proof, ARepeatedGreetingHandsItsNonceOutAgainOnItsOwnLinkOnly) {
    TabletIdentity tablet;
    trust(tablet);
    connect();
    const auto hello = tablet.hello();
    handle(LumaroMessage::identityHello(hello));
    const auto firstAnswer = replies;
    const auto mine = *firstAnswer.at(0).as<IdentityHello>();
    prove(tablet, mine);
    ASSERT_TRUE(gateOpen());

    // The same greeting object again, now on a link that is already proven. The answer is the
    // cached one, and handing its nonce out again makes that nonce usable once more on this link.
    replies.clear();
    handle(LumaroMessage::identityHello(hello));
    EXPECT_EQ(replies, firstAnswer);
    // On another link the signed copy opens nothing.
    handle(LumaroMessage::identityProof(tablet.proofOver(mine.nonce)), Link::usb);
    EXPECT_FALSE(gateOpen(Link::usb));
    EXPECT_TRUE(gateOpen(Link::tcp));
    // On its own link it is a good proof again.
    prove(tablet, mine);
    // The first proof and this one. The copy on the USB link in between added no line.
    EXPECT_EQ(log.countContaining("通过身份证明（签名验证通过）"), 2u);
    EXPECT_TRUE(gateOpen());
    // And spent again.
    handle(LumaroMessage::identityProof(tablet.proofOver(mine.nonce)));
    // The count has not moved: one more handing out allows one more good proof, not any number.
    EXPECT_EQ(log.countContaining("通过身份证明（签名验证通过）"), 2u);

    // The same greeting on another link is a greeting of its own, with a fresh nonce.
    replies.clear();
    handle(LumaroMessage::identityHello(hello), Link::usb);
    ASSERT_FALSE(repliesOf(Kind::identityHello).empty());
    // The cached answer belongs to the link it was given on, so the same bytes elsewhere get a new
    // nonce and the old signature is of no use there.
    EXPECT_NE(repliesOf(Kind::identityHello)[0].as<IdentityHello>()->nonce, mine.nonce);
    handle(LumaroMessage::identityProof(tablet.proofOver(mine.nonce)), Link::usb);
    EXPECT_FALSE(gateOpen(Link::usb));
}

TEST_F(Proof, ARepeatOnANewConnectionInTheLinksPlaceIsNoRepeat) {
    TabletIdentity tablet;
    trust(tablet);
    connect();
    const auto hello = tablet.hello();
    handle(LumaroMessage::identityHello(hello), Link::usb);
    const auto mine = *replies.at(0).as<IdentityHello>();
    prove(tablet, mine, Link::usb);
    ASSERT_TRUE(gateOpen(Link::usb));
    // Replacing the connection also drops the link's cached answer. If it were kept, a recorded
    // greeting and proof played on the new connection would open it.
    coordinator->noteLinkReplaced(Link::usb);
    replies.clear();
    handle(LumaroMessage::identityHello(hello), Link::usb);
    ASSERT_FALSE(repliesOf(Kind::identityHello).empty());
    EXPECT_NE(repliesOf(Kind::identityHello)[0].as<IdentityHello>()->nonce, mine.nonce);
    handle(LumaroMessage::identityProof(tablet.proofOver(mine.nonce)), Link::usb);
    // The proof signs the nonce of the connection that is gone, while the new one was given
    // another.
    EXPECT_FALSE(gateOpen(Link::usb));
}

TEST_F(Proof, TrustIsBoundToTheLinkThatShowedTheProof) {
    TabletIdentity tablet;
    trust(tablet);
    handshake(tablet, Link::tcp);
    EXPECT_TRUE(coordinator->allowsPayload(Link::tcp));
    EXPECT_FALSE(coordinator->allowsPayload(Link::multipeer));
    EXPECT_FALSE(coordinator->allowsPayload(Link::usb));
    // Asked without a link, the answer is yes as soon as one link is proven, here TCP alone. Code
    // that acts for a certain link must name it.
    EXPECT_TRUE(coordinator->allowsPayload());

    // The same tablet proves itself on the USB tunnel too: both open.
    handshake(tablet, Link::usb);
    EXPECT_TRUE(coordinator->allowsPayload(Link::tcp));
    EXPECT_TRUE(coordinator->allowsTransfer(Link::usb));
    EXPECT_FALSE(coordinator->allowsPayload(Link::multipeer));

    // Another paired tablet proving itself on the peer-to-peer link is a newcomer there: it is
    // handed to the hub to be placed, and takes nothing of the tablet's.
    TabletIdentity other("11111111-2222-4333-8444-555555555555", "另一台");
    trust(other);
    handshake(other, Link::multipeer);
    // Paired and proven is not enough here: the session belongs to the first tablet, and this link
    // stays shut until the hub has placed the newcomer.
    EXPECT_FALSE(coordinator->allowsPayload(Link::multipeer));
    EXPECT_TRUE(coordinator->allowsPayload(Link::tcp));
    EXPECT_TRUE(coordinator->allowsPayload(Link::usb));
    EXPECT_EQ(fakes.hub->newcomersPlaced, std::vector<Link>{Link::multipeer});
    // The session's own tablet is unchanged, which is why its two links above stay open.
    EXPECT_EQ(coordinator->currentDeviceID(), tablet.deviceID());
}

// What the tablet proved on one link, no greeting on another takes away: the tablet proven on
// the USB tunnel, whoever greets on the control link after it.
struct Beside {
    // besideName uses these values as indexes, so the order here and the order of its names must
    // stay the same.
    enum class Act { strangerGreets, strangerProves, replay, tabletProves };
    Act act;
    // What the TCP gate must say afterwards. The USB gate must be open in every case.
    bool controlLinkOpen;
};

std::string besideName(Beside::Act act) {
    // Indexed by the enum's value: Replay is 2 and yields the third name. A new act needs a new
    // name and a larger array, or the index runs past the end.
    constexpr std::array<const char*, 4> names{"StrangerGreets", "StrangerProves", "Replay", "TabletProvesThereToo"};
    return names[static_cast<size_t>(act)];
}

class ANewcomerBesideTheTablet : public CoordinatorFixture, public ::testing::WithParamInterface<Beside> {};

TEST_P(ANewcomerBesideTheTablet, LeavesTheTabletsLinkAndSessionAsTheyWere) {
    using Act = Beside::Act;
    TabletIdentity tablet;
    trust(tablet);
    connect();
    // The Mac's greeting is kept because the replay case signs its nonce again, after the proof on
    // USB has spent it.
    const auto mine = handshake(tablet, Link::usb);
    ASSERT_TRUE(gateOpen(Link::usb));
    fakes.hub->take();

    TabletIdentity stranger("99999999-2222-4333-8444-555555555555", "陌生人");
    switch (GetParam().act) {
        case Act::strangerGreets:
            greet(stranger, Link::tcp);
            break;
        case Act::strangerProves:
            handshake(stranger, Link::tcp);
            break;
        case Act::replay:
            // A fresh and valid greeting from the paired tablet, followed by a proof over the
            // spent USB nonce. The greeting gets its own nonce on TCP, which nobody signs, so TCP
            // stays shut.
            handle(LumaroMessage::identityHello(tablet.hello()), Link::tcp);
            handle(LumaroMessage::identityProof(tablet.proofOver(mine.nonce)), Link::tcp);
            break;
        case Act::tabletProves:
            handshake(tablet, Link::tcp);
            break;
    }
    EXPECT_TRUE(gateOpen(Link::usb));
    EXPECT_EQ(gateOpen(Link::tcp), GetParam().controlLinkOpen);
    EXPECT_EQ(phase(), Phase::Case::trusted);
    // Checked beside the phase, since trusted alone would also fit a session that had passed to
    // another paired tablet.
    EXPECT_EQ(coordinator->currentFingerprint(), tablet.fingerprint());
    EXPECT_TRUE(coordinator->isPrimaryHandshakeSettled());
    EXPECT_EQ(fakes.hub->closes, 0) << "the tablet's links stay";
    // What the hub sent is the session's traffic, so a greeting found in it would mean the
    // newcomer's handshake had leaked to the tablet.
    for (const auto& m : fakes.hub->take()) {
        EXPECT_NE(m.kind(), Kind::identityHello) << "a newcomer's answers go back on its own link alone";
    }
}

INSTANTIATE_TEST_SUITE_P(Proof, ANewcomerBesideTheTablet,
                         ::testing::Values(Beside{Beside::Act::strangerGreets, false},
                                           Beside{Beside::Act::strangerProves, false},
                                           Beside{Beside::Act::replay, false}, Beside{Beside::Act::tabletProves, true}),
                         [](const auto& info) { return besideName(info.param.act); });

TEST_F(Proof, ANewcomersWrongProofsCloseItsOwnLinkAndItsRequestIsItsOwn) {
    TabletIdentity tablet;
    trust(tablet);
    connect();
    handshake(tablet, Link::usb);
    TabletIdentity stranger("99999999-2222-4333-8444-555555555555", "陌生人");
    greet(stranger, Link::tcp);
    const auto wrong = LumaroMessage::identityProof(IdentityProof{Bytes(64, 3)});
    // The newcomer's failures are counted apart from the tablet's: the sixth closes one link, seen
    // in linksClosed, while closes, which counts whole sessions dropped, stays at 0.
    for (int i = 0; i < 6; ++i) {
        handle(wrong, Link::tcp);
        clock.advance(1);
    }
    EXPECT_EQ(fakes.hub->linksClosed, std::vector<Link>{Link::tcp}) << "its link alone";
    EXPECT_EQ(fakes.hub->closes, 0);
    EXPECT_TRUE(gateOpen(Link::usb));

    // Proven on a link of its own, it asks as itself; the tablet's session stays.
    coordinator->noteLinkReplaced(Link::tcp);
    handshake(stranger, Link::tcp);
    replies.clear();
    // The sixteen bytes name the request. The approval further down passes the same bytes to pick
    // it out.
    handle(LumaroMessage::pairingApply(stranger.apply(Bytes(16, 7))), Link::tcp);
    ASSERT_EQ(coordinator->pendingRequests().get().size(), 1u);
    EXPECT_EQ(coordinator->pendingRequests().get()[0].card.fingerprint, stranger.fingerprint());
    EXPECT_EQ(phase(), Phase::Case::trusted);
    EXPECT_TRUE(gateOpen(Link::usb));
    // A pending request opens nothing, even from a proven key.
    EXPECT_FALSE(gateOpen(Link::tcp));

    // Allowed, it hears so on its own link and is handed on to be placed as a paired tablet.
    fakes.hub->take();
    coordinator->approve(Bytes(16, 7));
    ASSERT_EQ(fakes.hub->sentOn.size(), 1u);
    // The decision is sent on the newcomer's link by name. Sent to the session as a whole it would
    // reach the other tablet.
    EXPECT_EQ(fakes.hub->sentOn[0].first, Link::tcp);
    EXPECT_EQ(fakes.hub->sentOn[0].second.as<PairingDecision>()->status, PairingDecisionStatus::approved);
    EXPECT_TRUE(decisionsIn(fakes.hub->take()).empty()) << "nothing of it reaches the tablet";
    // Approval makes it a paired tablet on a link it has already proven, so it can go to the hub
    // for placing without a second handshake.
    EXPECT_EQ(fakes.hub->newcomersPlaced, std::vector<Link>{Link::tcp});
    EXPECT_EQ(coordinator->currentFingerprint(), tablet.fingerprint());
    EXPECT_TRUE(gateOpen(Link::usb));
}

// The primary's links share one engine: the nonce the Mac answered on one link may be signed on
// another, and once spent it is spent on all of them.
TEST_F(Proof, AProofOverTheWiFiLinksAnswerCountsOnTheUSBTunnelAndIsSpentOnBoth) {
    TabletIdentity tablet;
    trust(tablet);
    connect();
    const auto mine = greet(tablet, Link::tcp);
    // The greeting was answered on TCP and its nonce is signed on USB. The gate opens on the link
    // that carried the proof, not the one that carried the nonce.
    prove(tablet, mine, Link::usb);
    EXPECT_TRUE(gateOpen(Link::usb));
    EXPECT_FALSE(gateOpen(Link::tcp)) << "the Wi-Fi link showed no proof";
    EXPECT_EQ(log.countContaining("通过身份证明（签名验证通过）"), 1u);

    // The same proof on the Wi-Fi link is a copy: it opens nothing and costs nothing.
    fakes.hub->take();
    prove(tablet, mine, Link::tcp);
    EXPECT_FALSE(gateOpen(Link::tcp));
    EXPECT_TRUE(gateOpen(Link::usb));
    EXPECT_EQ(log.countContaining("已用过的 nonce"), 1u);
    EXPECT_TRUE(fakes.hub->take().empty()) << "no reissue: it was no wrong proof";
}

TEST_F(Proof, ANewConnectionInALinksPlaceStartsUnproven) {
    TabletIdentity tablet;
    trust(tablet);
    connect();
    handshake(tablet, Link::tcp);
    handshake(tablet, Link::usb);
    ASSERT_TRUE(gateOpen(Link::usb));
    fakes.hub->take();

    // Unplugged, and whoever is plugged in next gets a tunnel of its own.
    coordinator->noteLinkReplaced(Link::usb);
    EXPECT_FALSE(coordinator->allowsPayload(Link::usb));
    EXPECT_FALSE(coordinator->allowsTransfer(Link::usb));
    // Replacing one link takes back that link's proof alone, so the session and the other link go
    // on.
    EXPECT_TRUE(gateOpen(Link::tcp)) << "the tablet is still proven on its Wi-Fi link";
    EXPECT_EQ(phase(), Phase::Case::trusted);
    EXPECT_EQ(log.countContaining("[配对] USB 换了一条新连接"), 1u);

    // A link that proved nothing has nothing to lose, and says nothing.
    coordinator->noteLinkReplaced(Link::multipeer);
    // The search text also fits the USB line logged before, so a count of 1 means this second
    // replacement added nothing.
    EXPECT_EQ(log.countContaining("换了一条新连接"), 1u);
    EXPECT_TRUE(gateOpen(Link::tcp));

    // The tablet on the new tunnel proves itself there again.
    handshake(tablet, Link::usb);
    EXPECT_TRUE(gateOpen(Link::usb));
}

TEST_F(Proof, ADisconnectClosesEveryLink) {
    TabletIdentity tablet;
    trust(tablet);
    connect();
    handshake(tablet);
    coordinator->notePeerDisconnected();
    EXPECT_FALSE(coordinator->allowsPayload());
    EXPECT_FALSE(coordinator->allowsTransfer());
    // The pairing outlives the connection: the phase still names a trusted tablet while no link
    // lets anything through.
    EXPECT_EQ(phase(), Phase::Case::trusted);
}

// --------------------------------------------------------------------------------------------

using Withdrawal = CoordinatorFixture;

TEST_F(Withdrawal, AProvenTabletMayWithdrawItself) {
    TabletIdentity tablet;
    trust(tablet);
    handshake(tablet);
    // The message names a device ID. It is obeyed because the link it came on has proven the key
    // stored under that same ID.
    handle(LumaroMessage::trustRevoke({tablet.deviceID(), "用户在 iPad 上取消了配对"}));
    EXPECT_FALSE(store.peer(tablet.deviceID()));
    // This local hides the fixture's phase() helper for the rest of the test, which is why the
    // last check goes through this->.
    const auto phase = coordinator->phase().get();
    EXPECT_EQ(phase.kind(), Phase::Case::rejected);
    EXPECT_EQ(phase.reason(), "对端撤销了信任");
    EXPECT_FALSE(gateOpen());
    // Deleting the record is not enough for a session that is running: the hub must also end it,
    // and is told why.
    ASSERT_EQ(fakes.hub->terminations.size(), 1u);
    EXPECT_EQ(fakes.hub->terminations[0],
              (RecordingPairingHub::Termination{SessionTerminationReason::trustRevoked, "对方撤销了信任"}));
    // It stays withdrawn when it reconnects.
    coordinator->notePeerDisconnected();
    EXPECT_EQ(this->phase(), Phase::Case::idle);
}

TEST_F(Withdrawal, AnUnprovenOrForeignRevocationChangesNothing) {
    TabletIdentity tablet;
    TabletIdentity other("11111111-2222-4333-8444-555555555555", "另一台");
    // Says the paired tablet's device ID, which travels in clear, but holds a key of its own.
    TabletIdentity stranger(tablet.deviceID(), "冒充的 iPad");
    trust(tablet);
    trust(other);
    struct Row {
        const char* name;
        // Runs after the coordinator is rebuilt and brings the link to the state the row
        // describes, so it must not rely on anything done in an earlier row.
        std::function<void()> setUp;
        std::string target;
        Link via;
        // Left out, the message comes from the session's first tablet. Only the second-slot row
        // sets it.
        Source source = Source::primary();
    };
    const std::vector<Row> rows = {
        {"no greeting at all", [] {}, tablet.deviceID(), Link::tcp},
        {"greeted, not proven", [&] { greet(tablet); }, tablet.deviceID(), Link::tcp},
        {"proven, names another tablet", [&] { handshake(tablet); }, other.deviceID(), Link::tcp},
        {"proven on TCP, sent by the peer-to-peer link", [&] { handshake(tablet); }, tablet.deviceID(),
         Link::multipeer},
        {"a stranger proven with its own key, naming the paired tablet's ID", [&] { handshake(stranger); },
         tablet.deviceID(), Link::tcp},
        {"a stranger in the second slot, naming the paired tablet's ID", [] {}, tablet.deviceID(), Link::tcp,
         secondSlot(cardOf(stranger))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new coordinator for each row, on the same store. The rows can share it because none of
        // them may change it.
        make();
        row.setUp();
        const auto before = coordinator->phase().get();
        // Log lines add up over the rows, so each row checks for one line more than before rather
        // than for a fixed count.
        const size_t lines = log.countContaining("忽略撤销信任");
        handle(LumaroMessage::trustRevoke({row.target, "x"}), row.via, row.source);
        ASSERT_TRUE(store.peer(tablet.deviceID()));
        // Finding a record is not enough: under the same ID the stranger's key could have taken
        // its place, and the fingerprint shows that it did not.
        EXPECT_EQ(store.peer(tablet.deviceID())->fingerprint, tablet.fingerprint());
        EXPECT_TRUE(store.peer(other.deviceID()));
        EXPECT_EQ(coordinator->phase().get(), before);
        EXPECT_TRUE(fakes.hub->terminations.empty());
        EXPECT_EQ(log.countContaining("忽略撤销信任"), lines + 1);
    }
}

TEST_F(Withdrawal, TheSecondTabletMayWithdrawOnlyItself) {
    TabletIdentity primary;
    TabletIdentity second("33333333-4444-4555-8666-777777777777", "第二台");
    trust(primary);
    trust(second);
    handshake(primary);
    const Coordinator::PeerCard card{second.deviceID(), "第二台", second.fingerprint(), PeerRole::ipad, "2.3.0", {}};
    // Both messages arrive on TCP, so the link cannot tell the tablets apart. The source's card
    // does, and the ID named must be that card's own.
    handle(LumaroMessage::trustRevoke({primary.deviceID(), "x"}), Link::tcp, secondSlot(card));
    EXPECT_TRUE(store.peer(primary.deviceID()));
    handle(LumaroMessage::trustRevoke({second.deviceID(), "x"}), Link::tcp, secondSlot(card));
    EXPECT_FALSE(store.peer(second.deviceID()));
    // Removing the second tablet's pairing leaves the first one's session running, gate open and
    // no termination sent.
    EXPECT_TRUE(gateOpen());
    EXPECT_EQ(phase(), Phase::Case::trusted);
    EXPECT_TRUE(fakes.hub->terminations.empty());
}

TEST_F(Withdrawal, PeerTextsAreEscapedInTheLog) {
    TabletIdentity tablet;
    trust(tablet);
    handshake(tablet);
    handle(LumaroMessage::trustRevoke({tablet.deviceID(), "a\r\nb"}));
    // Both halves of the line ending are written out as escapes, since a bare carriage return can
    // also break up or overwrite a log line.
    EXPECT_EQ(log.countContaining("原因：a\\r\\nb"), 1u);
}

}  // namespace
