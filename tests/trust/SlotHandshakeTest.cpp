/*
 * Runs SlotHandshake through scripted steps under two sets of rules and compares its state after
 * each step. A greeting goes into take(); a fresh one is then replied to with answer(), which
 * draws a nonce, a repeated one with cachedAnswer(), which draws none; judge() then decides on the
 * proof over one of those nonces. After each step the table test compares the nonces still open to
 * a proof and the proven flag, so steps that should change nothing are checked as well. Two
 * further tests cover a random source that fails and a connection that moves from one engine to
 * another.
 */
#include <gtest/gtest.h>

#include <map>

#include "support/TabletIdentity.h"
#include "trust/PairingBench.h"
#include "trust/SlotHandshake.h"

// The greeting and proof of one connection, under each slot's rules, over greetings and proofs
// made here by hand: the tablet's greetings are signed with OpenSSL over the typed layout, and
// every nonce the Mac hands out is typed into its random source (sixteen times one byte), so
// each answer's nonce and each nonce a proof may sign is checked against typed bytes.
namespace {

using Bytes = platform::Bytes;
using G = SlotHandshake::Greeting;
using P = SlotHandshake::Proof;

// The kinds of step a script can hold; the switch in the table test turns each into calls on the
// engine.
enum class Do {
    greet,    // tablet `key` greets with nonce `bytes` on `on`; a fresh one is answered with `answer`
    forge,    // the same, its signature spoiled
    prove,    // tablet `key` signs the Mac nonce `bytes` (0: a nonce never handed out) on `on`
    reissue,  // the Mac answers again with `answer`
    wait,     // `seconds` pass
    forget,   // a new connection takes `on`'s place
};

// One flat record serves all kinds of step. The fields a step does not use keep their defaults and
// are not compared, except nonces and proven, which are checked after each step and so have to be
// filled in even where nothing should change.
struct Step {
    Do what;
    char key = 'A';
    uint8_t bytes = 0;
    // The connection the step arrives on. Cached answers belong to a tag: the same greeting on
    // another tag is a fresh one.
    SlotHandshake::Tag on = 0;
    // greet: the verdict; the fill of the answer's nonce (fresh) or of the cached one (repeat).
    std::optional<G> greeting{};
    uint8_t answer = 0;
    // prove: the verdict and what it counts.
    std::optional<P> proof{};
    // The count of wrong proofs expected from this verdict. A new greeting starts it again, as
    // SecondGreetingGivesAFreshCountOfFailures shows: 1, 2, greeting, 1.
    int failures = 0;
    // Set when the count reaches the limit of the rules: the sixth wrong proof under the
    // primary's, the third under the second slot's.
    bool atLimit = false;
    // Whether the verdict asks for another answer with a new nonce. Under the primary's rules a
    // wrong proof asks for it unless a reissue has just gone out or the limit is reached; in the
    // second slot's cases it stays false.
    bool reissueDue = false;
    double seconds = 0;
    // After the step: the Mac nonces a proof may sign, newest first, by their fill byte.
    std::vector<uint8_t> nonces{};
    bool proven = false;
};

// One script with the rules its engine is built with. The name becomes part of the test's name, so
// it may hold letters and digits but no spaces.
struct Case {
    const char* name;
    SlotHandshake::Rules rules;
    std::vector<Step> steps;
};

Bytes filled(uint8_t fill) { return Bytes(16, fill); }

// Proven stays false here, because a fresh greeting cancels an earlier proof. A repeat that
// follows a good proof has to be wrapped in stillProven().
Step greet(char key, uint8_t nonce, G verdict, uint8_t answer, std::vector<uint8_t> nonces, SlotHandshake::Tag on = 0) {
    Step s{Do::greet, key, nonce, on};
    s.greeting = verdict;
    s.answer = answer;
    s.nonces = std::move(nonces);
    return s;
}
// A repeat leaves a proof standing.
Step stillProven(Step s) {
    s.proven = true;
    return s;
}
// The nonces and the proven flag passed in are those from before the step, since a greeting with a
// bad signature must leave both as they were.
Step forged(char key, uint8_t nonce, std::vector<uint8_t> nonces, bool proven = false) {
    Step s{Do::forge, key, nonce};
    s.greeting = G::badSignature;
    s.nonces = std::move(nonces);
    s.proven = proven;
    return s;
}
// The defaults describe a proof that counts no failure: zero wrong ones, limit not reached, no new
// answer due.
Step prove(char key, uint8_t over, P verdict, std::vector<uint8_t> nonces, bool proven, int failures = 0,
           bool atLimit = false, bool reissueDue = false, SlotHandshake::Tag on = 0) {
    Step s{Do::prove, key, over, on};
    s.proof = verdict;
    s.nonces = std::move(nonces);
    s.proven = proven;
    s.failures = failures;
    s.atLimit = atLimit;
    s.reissueDue = reissueDue;
    return s;
}
Step reissue(uint8_t answer, std::vector<uint8_t> nonces) {
    Step s{Do::reissue};
    s.answer = answer;
    s.nonces = std::move(nonces);
    return s;
}
// Time alone changes neither the nonces nor the proof, so the caller repeats the state from before
// the wait.
Step wait(double seconds, std::vector<uint8_t> nonces, bool proven = false) {
    Step s{Do::wait};
    s.seconds = seconds;
    s.nonces = std::move(nonces);
    s.proven = proven;
    return s;
}
Step forget(SlotHandshake::Tag on, std::vector<uint8_t> nonces, bool proven) {
    // The key and the nonce only fill the places before the tag in the aggregate; a forget step
    // does not read them.
    Step s{Do::forget, 'A', 0, on};
    s.nonces = std::move(nonces);
    s.proven = proven;
    return s;
}

// Where the two sets differ in the cases below: the primary keeps four nonces, spends them all on
// a good proof, keeps them when another key greets and lets a later wrong proof undo a good one.
// The second slot keeps three, spends none, drops them for another key and ignores proofs once one
// was good.
constexpr auto kPrimary = SlotHandshake::kPrimaryTablet;
constexpr auto kSecond = SlotHandshake::kSecondTablet;

// How to read a script: in PrimaryRemembersFourNonces the fifth greeting pushes 0x01 out of the
// list, so the proof over 0x01 is wrong, while 0x02, the oldest one kept, is still good and
// empties the list. In PrimaryAnotherKeyKeepsTheNonces tablet B may sign 0x01, although that nonce
// was handed out to A, but A's proof no longer counts once B has greeted.
const std::vector<Case>& cases() {
    // The reissue case brackets a pause between 0.34 and 0.36 seconds. The first wrong proof asks
    // for a new answer, and after that reissue the second and third, at 0 and 0.34 s, do not. At
    // 0.36 s the fourth does, and so does the fifth right after it, because no reissue came
    // between them: the pause runs from the reissue, not from the wrong proof. The sixth reaches
    // the limit and asks for nothing.
    static const std::vector<Case> all{
        // --- the primary tablet's rules ---
        {"PrimaryRemembersFourNonces",
         kPrimary,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}), greet('A', 0xA2, G::fresh, 0x02, {0x02, 0x01}),
          greet('A', 0xA3, G::fresh, 0x03, {0x03, 0x02, 0x01}),
          greet('A', 0xA4, G::fresh, 0x04, {0x04, 0x03, 0x02, 0x01}),
          greet('A', 0xA5, G::fresh, 0x05, {0x05, 0x04, 0x03, 0x02}),
          prove('A', 0x01, P::wrong, {0x05, 0x04, 0x03, 0x02}, false, 1, false, true),
          prove('A', 0x02, P::good, {}, true)}},
        {"PrimaryGoodProofSpendsItsNonces",
         kPrimary,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}), greet('A', 0xA2, G::fresh, 0x02, {0x02, 0x01}),
          prove('A', 0x02, P::good, {}, true), prove('A', 0x02, P::copy, {}, true),
          prove('A', 0x01, P::wrong, {}, false, 1, false, true)}},
        {"PrimaryRepeatIsAnsweredFromTheCacheOnlyOnItsConnection",
         kPrimary,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}, 0), greet('A', 0xA1, G::repeat, 0x01, {0x01}, 0),
          greet('A', 0xA1, G::fresh, 0x02, {0x02, 0x01}, 1), greet('A', 0xA1, G::repeat, 0x02, {0x02, 0x01}, 1),
          greet('A', 0xA1, G::fresh, 0x03, {0x03, 0x02, 0x01}, 0)}},
        {"PrimaryRepeatAfterASpentNonceCountsOnItsConnectionOnly",
         kPrimary,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}, 0), prove('A', 0x01, P::good, {}, true, 0, false, false, 0),
          stillProven(greet('A', 0xA1, G::repeat, 0x01, {}, 0)),
          prove('A', 0x01, P::copy, {}, true, 0, false, false, 1),
          prove('A', 0x01, P::good, {}, true, 0, false, false, 0)}},
        {"PrimaryReplacedConnectionLosesTheCache",
         kPrimary,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}, 2), forget(2, {0x01}, false),
          greet('A', 0xA1, G::fresh, 0x02, {0x02, 0x01}, 2)}},
        {"PrimaryAnotherKeyKeepsTheNonces",
         kPrimary,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}), greet('B', 0xB1, G::fresh, 0x02, {0x02, 0x01}),
          prove('A', 0x02, P::wrong, {0x02, 0x01}, false, 1, false, true), prove('B', 0x01, P::good, {}, true)}},
        {"PrimaryReissuesOncePerNudgeAndGoesAtTheSixth",
         kPrimary,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}), prove('A', 0, P::wrong, {0x01}, false, 1, false, true),
          reissue(0x02, {0x02, 0x01}), prove('A', 0, P::wrong, {0x02, 0x01}, false, 2, false, false),
          wait(0.34, {0x02, 0x01}), prove('A', 0, P::wrong, {0x02, 0x01}, false, 3, false, false),
          wait(0.02, {0x02, 0x01}), prove('A', 0, P::wrong, {0x02, 0x01}, false, 4, false, true),
          prove('A', 0, P::wrong, {0x02, 0x01}, false, 5, false, true),
          prove('A', 0, P::wrong, {0x02, 0x01}, false, 6, true, false)}},
        {"PrimaryWrongProofUndoesAGoodOne",
         kPrimary,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}), prove('A', 0x01, P::good, {}, true),
          prove('A', 0, P::wrong, {}, false, 1, false, true)}},
        {"PrimaryForgedGreetingChangesNothing",
         kPrimary,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}), forged('B', 0xB1, {0x01}), prove('A', 0x01, P::good, {}, true),
          forged('A', 0xA1, {}, true)}},
        {"PrimaryProofBeforeAnyGreetingHasNoContext", kPrimary, {prove('A', 0x01, P::noContext, {}, false)}},
        {"PrimaryNewGreetingNeedsANewProof",
         kPrimary,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}), prove('A', 0x01, P::good, {}, true),
          greet('A', 0xA2, G::fresh, 0x02, {0x02}), prove('A', 0x02, P::good, {}, true)}},

        // --- the second slot's (and every waiting link's) rules ---
        {"SecondRemembersThreeNonces",
         kSecond,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}), greet('A', 0xA2, G::fresh, 0x02, {0x02, 0x01}),
          greet('A', 0xA3, G::fresh, 0x03, {0x03, 0x02, 0x01}), greet('A', 0xA4, G::fresh, 0x04, {0x04, 0x03, 0x02}),
          prove('A', 0x01, P::wrong, {0x04, 0x03, 0x02}, false, 1),
          prove('A', 0x02, P::good, {0x04, 0x03, 0x02}, true)}},
        {"SecondGoodProofSpendsNothingAndLaterProofsAreIgnored",
         kSecond,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}), prove('A', 0x01, P::good, {0x01}, true),
          prove('A', 0x01, P::alreadyProven, {0x01}, true), prove('A', 0, P::alreadyProven, {0x01}, true)}},
        {"SecondAnotherKeyForgetsTheNonces",
         kSecond,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}), greet('A', 0xA2, G::fresh, 0x02, {0x02, 0x01}),
          greet('B', 0xB1, G::fresh, 0x03, {0x03}), prove('B', 0x02, P::wrong, {0x03}, false, 1),
          prove('B', 0x03, P::good, {0x03}, true)}},
        {"SecondWaitsAfterAWrongProofAndGoesAtTheThird",
         kSecond,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}), prove('A', 0, P::wrong, {0x01}, false, 1),
          prove('A', 0, P::wrong, {0x01}, false, 2), prove('A', 0, P::wrong, {0x01}, false, 3, true)}},
        {"SecondRepeatIsAnsweredFromTheCache",
         kSecond,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}), greet('A', 0xA1, G::repeat, 0x01, {0x01}),
          prove('A', 0x01, P::good, {0x01}, true), stillProven(greet('A', 0xA1, G::repeat, 0x01, {0x01}))}},
        {"SecondNewGreetingAfterAProofNeedsANewProof",
         kSecond,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}), prove('A', 0x01, P::good, {0x01}, true),
          greet('A', 0xA2, G::fresh, 0x02, {0x02, 0x01}), prove('A', 0x01, P::good, {0x02, 0x01}, true)}},
        {"SecondGreetingGivesAFreshCountOfFailures",
         kSecond,
         {greet('A', 0xA1, G::fresh, 0x01, {0x01}), prove('A', 0, P::wrong, {0x01}, false, 1),
          prove('A', 0, P::wrong, {0x01}, false, 2), greet('A', 0xA2, G::fresh, 0x02, {0x02, 0x01}),
          prove('A', 0, P::wrong, {0x02, 0x01}, false, 1)}},
    };
    return all;
}

// Adds the engine under test and its tablets to PairingBench, which supplies the clock, the random
// source and the Mac's identity. Each case gets a new fixture, so no nonce or count carries over.
class SlotHandshakeTable : public ::testing::TestWithParam<Case>, protected PairingBench {
protected:
    // The bench is a base class and so is constructed before the engine, which is handed its clock
    // here. The identity goes in as a function returning a reference, so the engine reaches the
    // bench's own object.
    SlotHandshakeTable() : engine({clock, [this]() -> DeviceIdentity& { return mac; }, "1.4.2", GetParam().rules}) {}

    // Makes a tablet the first time its letter appears and returns the same one afterwards, so a
    // proof in a later step comes from the identity that greeted. The letter completes the device
    // ID: 'A' gives one ending in 00000000000A.
    TabletIdentity& tabletOf(char key) {
        return tablets
            .try_emplace(key, std::string("7F1C2B0E-0000-4E61-9C3B-00000000000") + key, std::string("iPad ") + key)
            .first->second;
    }
    // Builds a tablet's greeting by hand. The signature covers the nonce, the device ID and the
    // public key, so these have to be filled in before signing; name, role and versions are not
    // part of the signed input.
    IdentityHello hello(char key, uint8_t nonce, bool spoiled) {
        const TabletIdentity& tablet = tabletOf(key);
        IdentityHello h;
        h.deviceID = tablet.deviceID();
        h.displayName = tablet.displayName();
        h.role = PeerRole::ipad;
        h.publicKey = tablet.publicKey();
        h.nonce = filled(nonce);
        h.signature = tablet.keys().sign(TabletKeyPair::signatureInput(h.nonce, h.deviceID, h.publicKey));
        // Flips one bit after signing. The signature keeps its length and the other fields stay
        // true, so the signature is the sole ground for refusing the greeting.
        if (spoiled) h.signature[0] ^= 0x01;
        h.protocolVersion = IdentityHello::currentProtocolVersion;
        h.appVersion = "2.3.0";
        return h;
    }
    IdentityProof proofOver(char key, uint8_t over) {
        // A fill of 0xEE is used for "never handed out" because no script gives the Mac that byte
        // as an answer.
        return tabletOf(key).proofOver(over == 0 ? Bytes(16, 0xEE) : filled(over));
    }
    // The Mac's greeting checked byte for byte: its nonce the typed one, the trust flag set, its
    // own signature good, and the proof over the tablet's nonce good.
    void expectAnswer(const std::optional<IdentityHello>& answer, uint8_t fill, const IdentityHello& theirs) {
        // Stops here when there is no answer, as the lines below dereference it. The assertion
        // leaves this helper alone; the step loop goes on.
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->nonce, filled(fill));
        EXPECT_TRUE(answer->trustsRecipient);
        EXPECT_EQ(answer->appVersion, "1.4.2");
        EXPECT_TRUE(TabletIdentity::macHelloVerifies(*answer));
        // The Mac's own proof signs the nonce of the greeting taken last, so this has to follow
        // take(). It is verified with the key from the answer itself, which ties the greeting and
        // the proof to one identity.
        const auto proof = engine.signPeerNonce();
        ASSERT_TRUE(proof.has_value());
        EXPECT_TRUE(TabletKeyPair::verify(answer->publicKey, theirs.nonce, proof->signature));
    }

    SlotHandshake engine;
    std::map<char, TabletIdentity> tablets;
};

// Plays one script on one engine. The engine keeps its state from step to step, so a wrong step
// usually makes later ones fail too; the step number in the trace shows where it began.
TEST_P(SlotHandshakeTable, FollowsItsRolesNonceRules) {
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (step.what) {
            case Do::greet:
            case Do::forge: {
                const IdentityHello h = hello(step.key, step.bytes, step.what == Do::forge);
                // Read before take(), so that the comparison for a repeat covers both the verdict
                // and the cached answer: neither may draw a nonce.
                const int drawn = random.requests();
                const G verdict = engine.take(h, step.on);
                EXPECT_EQ(verdict, *step.greeting);
                if (verdict == G::fresh) {
                    // The nonce has to be queued before answer() is called, since that call draws
                    // it. A forged greeting reaches neither branch and gets no answer.
                    random.enqueue(filled(step.answer));
                    expectAnswer(engine.answer(true), step.answer, h);
                } else if (verdict == G::repeat) {
                    // The cached answer, unchanged, and no nonce drawn.
                    expectAnswer(engine.cachedAnswer(), step.answer, h);
                    EXPECT_EQ(random.requests(), drawn);
                }
                break;
            }
            case Do::prove: {
                // The proof is made anew for each step from the tablet and the nonce named there,
                // and goes in on the step's connection. In the primary's cases that tag decides
                // between good and copy when a greeting was repeated after its nonce was spent.
                const auto judged = engine.judge(proofOver(step.key, step.bytes), step.on);
                EXPECT_EQ(judged.verdict, *step.proof);
                EXPECT_EQ(judged.failures, step.failures);
                EXPECT_EQ(judged.atLimit, step.atLimit);
                EXPECT_EQ(judged.reissueDue, step.reissueDue);
                break;
            }
            case Do::reissue: {
                random.enqueue(filled(step.answer));
                const auto again = engine.reissue(true);
                ASSERT_TRUE(again.has_value());
                EXPECT_EQ(again->nonce, filled(step.answer));
                // A reissue also replaces the cached answer, so a greeting repeated later gets the
                // newest nonce instead of an older one.
                EXPECT_EQ(engine.cachedAnswer()->nonce, filled(step.answer));
                break;
            }
            case Do::wait:
                clock.advance(step.seconds);
                break;
            case Do::forget:
                engine.forget(step.on);
                break;
        }
        // Compared as whole lists, so the order counts too: newest first, the last one being the
        // next to drop out.
        std::vector<Bytes> expected;
        for (uint8_t fill : step.nonces) expected.push_back(filled(fill));
        EXPECT_EQ(engine.macNonces(), expected);
        EXPECT_EQ(engine.proven(), step.proven);
    }
}

// GoogleTest requires the names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Rules, SlotHandshakeTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Without a nonce there is no answer, and nothing of the exchange changes: the next greeting
// is answered as a fresh one.
TEST(SlotHandshake, NoNonceNoAnswer) {
    PairingBench bench;
    SlotHandshake engine(
        {bench.clock, [&]() -> DeviceIdentity& { return bench.mac; }, "1.4.2", SlotHandshake::kSecondTablet});
    TabletIdentity tablet;
    const IdentityHello h = tablet.hello();
    bench.random.setFailing(true);
    // Judging the greeting needs no nonce, so the verdict is fresh even with the random source
    // failing; the answer is where it fails.
    EXPECT_EQ(engine.take(h), G::fresh);
    EXPECT_FALSE(engine.answer(false).has_value());
    EXPECT_TRUE(engine.macNonces().empty());
    // A greeting that was taken but not answered gives a proof nothing to refer to, so the verdict
    // is noContext and not wrong.
    EXPECT_EQ(engine.judge(tablet.proofOver(Bytes(16, 0))).verdict, P::noContext);
    bench.random.setFailing(false);
    // The very same greeting again. Had the failed answer left anything in the cache, this would
    // be a repeat, and the tablet would have no nonce to sign.
    EXPECT_EQ(engine.take(h), G::fresh);
    const auto answer = engine.answer(false);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->trustsRecipient);
    // The nonce is read from the answer because none was queued here.
    EXPECT_EQ(engine.judge(tablet.proofOver(answer->nonce)).verdict, P::good);
}

// A connection greeted and answered on one engine moves to another's place: there, on its new
// tag, a repeat gets the same answer without a nonce drawn, the proof over that answer is good,
// and nothing is proven before it; another connection's repeat is a greeting of its own.
TEST(SlotHandshake, TakingOverAGreetingAnsweredOnAnotherEngine) {
    PairingBench bench;
    const auto identity = [&]() -> DeviceIdentity& { return bench.mac; };
    // Both engines share one clock and one Mac identity, so an answer signed through the first is
    // still the right one when the second sends it again.
    SlotHandshake second({bench.clock, identity, "1.4.2", SlotHandshake::kSecondTablet});
    SlotHandshake primary({bench.clock, identity, "1.4.2", SlotHandshake::kPrimaryTablet});
    TabletIdentity tablet;
    const IdentityHello h = tablet.hello();
    ASSERT_EQ(second.take(h), G::fresh);
    bench.random.enqueue(Bytes(16, 0x01));
    const auto answer = second.answer(true);
    ASSERT_TRUE(answer.has_value());

    // Carries the peer's key and nonce, the Mac's nonces and the cached answer over, and files the
    // answer under tag 2. The state is compared before any further call so that it can only come
    // from the takeover.
    primary.takeOver(second, 2);
    EXPECT_FALSE(primary.proven());
    EXPECT_EQ(primary.peerKey(), second.peerKey());
    EXPECT_EQ(primary.peerNonce(), h.nonce);
    EXPECT_EQ(primary.macNonces(), std::vector<Bytes>{answer->nonce});
    const int drawn = bench.random.requests();
    EXPECT_EQ(primary.take(h, 2), G::repeat);
    ASSERT_TRUE(primary.cachedAnswer().has_value());
    EXPECT_EQ(primary.cachedAnswer()->nonce, answer->nonce);
    EXPECT_EQ(bench.random.requests(), drawn);
    // A proof over a nonce that was not handed out comes first. It is refused, which shows that
    // the takeover brought no blanket approval, and one failure does not stop the good proof after
    // it.
    EXPECT_EQ(primary.judge(tablet.proofOver(Bytes(16, 0xEE)), 2).verdict, P::wrong);
    EXPECT_EQ(primary.judge(tablet.proofOver(answer->nonce), 2).verdict, P::good);
    EXPECT_TRUE(primary.proven());
    // The same greeting on tag 1 finds no answer there, because the one taken over belongs to tag
    // 2.
    EXPECT_EQ(primary.take(h, 1), G::fresh);
}

}  // namespace
