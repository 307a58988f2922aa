// The built app under a private Xvfb with openbox, met by a tablet it has never paired with whose
// name is markup that points at /dev/zero: the panel opens itself for the unknown device and the
// pairing prompt names it. The name must stay text: the app keeps answering and its memory stays.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "TrustedTabletApp.h"

namespace {

using M = LumaroMessage;
using Kind = LumaroMessage::Kind;
using Clock = std::chrono::steady_clock;

class LumaroHostileNameProcessTest : public TrustedTabletAppTest {
protected:
    void SetUp() override {
        lumaro::test::XvfbServer::Options options;
        options.windowManager = true;
        std::string reason;
        server = lumaro::test::XvfbServer::start(options, &reason);
        LUMARO_REQUIRE_SERVER(server, reason);
        connectTabletOn(server->displayName(), false);
    }
    void TearDown() override { stopApp(); }

    // One ping answered within a second.
    bool pingAnswered(uint32_t sequence) {
        if (!link->send(M::ping(sequence))) return false;
        return link
            ->receiveMatching(
                [&](const LumaroMessage& m) {
                    const auto* seq = m.as<uint32_t>();
                    return m.kind() == Kind::pong && seq && *seq == sequence;
                },
                1.0)
            .has_value();
    }
};

TEST_F(LumaroHostileNameProcessTest, AnUnpairedTabletNamedWithMarkupLeavesTheAppAnsweringAndItsMemoryFlat) {
    if (!started()) return;
    TabletIdentity hostile("2B7E1C40-8F3D-4A6B-9E21-5C0D7A9F3B16", "<img src=\"&#47;dev&#47;zero\">");
    // The app settled: it answers before the greeting, and this is its memory at rest.
    ASSERT_TRUE(pingAnswered(1)) << appLog();
    const auto before = residentMiB();
    ASSERT_TRUE(before);

    ASSERT_TRUE(link->send(M::identityHello(hostile.hello())));
    const auto hello = link->receiveKind(Kind::identityHello, 10.0);
    ASSERT_TRUE(hello) << appLog();
    ASSERT_TRUE(link->send(M::identityProof(hostile.proofOver(hello->as<IdentityHello>()->nonce))));
    ASSERT_TRUE(link->send(M::pairingApply(hostile.apply({0x61, 0x61}))));
    const auto decision = link->receiveKind(Kind::pairingDecision, 10.0);
    ASSERT_TRUE(decision) << "the application was not taken up\n" << appLog();

    // Five seconds in which every ping is answered within one, while the panel and the prompt
    // show the name.
    double peak = *before;
    uint32_t sequence = 2;
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
        ASSERT_TRUE(pingAnswered(sequence)) << "ping " << sequence << " went unanswered\n" << appLog();
        ++sequence;
        const auto now = residentMiB();
        ASSERT_TRUE(now) << "the app is gone\n" << appLog();
        peak = std::max(peak, *now);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LT(peak - *before, 150.0) << "resident memory grew from " << *before << " MiB to " << peak << " MiB";
    EXPECT_EQ(::kill(pid, 0), 0) << "the app is still running";
}

}  // namespace
