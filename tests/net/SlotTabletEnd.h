#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/MessageAccumulator.h"
#include "core/protocol/MessageCodec.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TabletIdentity.h"

// One tablet's end of an in-memory connection to a slot that proves its own tablet (the second
// slot, a waiting link), whose queues are `executor`'s.
struct SlotTabletEnd {
    std::shared_ptr<platform::MemoryConnection> end;
    platform::VirtualExecutor& executor;
    MessageAccumulator accumulator{};

    void send(const LumaroMessage& m) { end->write(MessageCodec::encode(m)); }
    // Everything the Mac wrote since the last call.
    std::vector<LumaroMessage> take() { return accumulator.ingest(end->takeReceived()); }
    // Greets and gives the Mac's answering greeting, checking it and its proof with OpenSSL.
    IdentityHello greet(TabletIdentity& tablet, std::optional<std::string> model = "iPad Pro") {
        send(LumaroMessage::identityHello(tablet.hello(std::move(model))));
        executor.runUntilIdle();
        const auto got = take();
        EXPECT_EQ(got.size(), 2u);
        using Kind = LumaroMessage::Kind;
        if (got.size() != 2u || got[0].kind() != Kind::identityHello || got[1].kind() != Kind::identityProof) return {};
        const auto mine = *got[0].as<IdentityHello>();
        EXPECT_TRUE(TabletIdentity::macHelloVerifies(mine));
        EXPECT_TRUE(tablet.macProofVerifies(mine, *got[1].as<IdentityProof>()));
        return mine;
    }
    void prove(const TabletIdentity& tablet, const platform::Bytes& nonce) {
        send(LumaroMessage::identityProof(tablet.proofOver(nonce)));
        executor.runUntilIdle();
    }
};
