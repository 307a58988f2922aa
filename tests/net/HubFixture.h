#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/protocol/MessageAccumulator.h"
#include "core/protocol/MessageCodec.h"
#include "net/HubFakes.h"
#include "net/MacServerManager.h"
#include "net/WaitingDesk.h"
#include "platform/Clock.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/SimInterfaceLister.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TabletIdentity.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"

// A hub on the virtual clock with in-memory connections, recording services and a captured log.
class HubFixture : public ::testing::Test {
protected:
    ~HubFixture() override {
        hub.reset();
        executor.runUntilIdle();
    }

    MacServerManager::Environment environment(uint16_t port = 57325) {
        MacServerManager::Environment env{clock, executor, network, bonjour, interfaces};
        env.services = fakes.services();
        env.primaryGreeting = fakes.pairing->greeting(clock);
        env.home = home.path();
        env.controlPort = port;
        env.hostName = "Studio Mac";
        env.bundleShortVersion = "1.4.2";
        env.processIdentifier = 4242;
        env.applicationPath = "/Applications/Lumaro.app";
        env.sleep = [this](double seconds) { sleeps.push_back(seconds); };
        if (!roomTakesNobody) waitingDesk.give(env);
        return env;
    }

    void makeHub(uint16_t port = 57325) { hub = MacServerManager::make(environment(port)); }

    // A started hub whose listener is ready, with the start's journal entries cleared.
    void startHub(uint16_t port = 57325) {
        makeHub(port);
        hub->start();
        executor.runUntilIdle();
        fakes.journal.clear();
    }

    // A tablet dials in from `host` and its connection reaches `ready` on the hub.
    std::shared_ptr<platform::MemoryConnection> dial(const std::string& host) {
        auto tablet = network.connect(host);
        EXPECT_TRUE(tablet) << "nothing listens";
        executor.runUntilIdle();
        return tablet;
    }

    void tabletSends(platform::MemoryConnection& tablet, const LumaroMessage& message) {
        tablet.write(MessageCodec::encode(message));
        executor.runUntilIdle();
    }

    // Everything the hub wrote to this tablet since the last call, decoded.
    std::vector<LumaroMessage> received(platform::MemoryConnection& tablet) {
        auto& acc = accumulators_[&tablet];
        if (!acc) acc = std::make_unique<MessageAccumulator>();
        return acc->ingest(tablet.takeReceived());
    }

    static size_t countKind(const std::vector<LumaroMessage>& messages, LumaroMessage::Kind kind) {
        size_t n = 0;
        for (const auto& m : messages) n += m.kind() == kind;
        return n;
    }

    // The log prints on its own (virtual) queue: lines due now are written first.
    std::vector<std::string> logLines() {
        executor.runUntilIdle();
        std::lock_guard lock(logMutex_);
        return logLines_;
    }
    size_t loggedCount(const std::string& part) {
        size_t n = 0;
        for (const auto& line : logLines()) n += line.find(part) != std::string::npos;
        return n;
    }
    bool logged(const std::string& part) { return loggedCount(part) > 0; }
    void clearLog() {
        executor.runUntilIdle();
        std::lock_guard lock(logMutex_);
        logLines_.clear();
    }

    size_t releaseCount() const { return fakes.journal.count("pointer.releaseAll"); }

    ::ConnectionState hubState() { return hub->state().get(); }

    // How many of the hub's waiting links dial from `address`.
    size_t waitingFrom(const std::string& address) const {
        size_t n = 0;
        for (const auto& w : hub->waitingLinks()) n += w.address == address;
        return n;
    }
    // What the newest waiting link from `address` proved; none without one.
    WaitingLinks::WaitingProof waitingProof(const std::string& address) const {
        auto proof = WaitingLinks::WaitingProof::none;
        for (const auto& w : hub->waitingLinks()) {
            if (w.address == address) proof = w.proof;
        }
        return proof;
    }
    void trust(const TabletIdentity& tablet) {
        waitingDesk.store.trust(tablet.deviceID(), tablet.displayName(), tablet.fingerprint(), PeerRole::ipad);
    }
    // The tablet on `link` greets as `tablet`; the Mac's answering greeting, checked with OpenSSL.
    IdentityHello greet(platform::MemoryConnection& link, TabletIdentity& tablet) {
        tabletSends(link, LumaroMessage::identityHello(tablet.hello()));
        for (const auto& m : received(link)) {
            if (const auto* mine = m.as<IdentityHello>()) {
                EXPECT_TRUE(TabletIdentity::macHelloVerifies(*mine));
                return *mine;
            }
        }
        ADD_FAILURE() << "no greeting came back";
        return {};
    }
    // The same, then the tablet proves its key over the Mac's nonce without a turn of the
    // queues: what the proof sets off is for the caller to run.
    void greetAndSendProof(platform::MemoryConnection& link, TabletIdentity& tablet) {
        const auto mine = greet(link, tablet);
        link.write(MessageCodec::encode(LumaroMessage::identityProof(tablet.proofOver(mine.nonce))));
    }
    void greetAndProve(platform::MemoryConnection& link, TabletIdentity& tablet) {
        greetAndSendProof(link, tablet);
        executor.runUntilIdle();
    }

    TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    TestGestureLog gestureLog{home.path(), clock, executor,
                              [this](std::string_view line) {
                                  std::lock_guard lock(logMutex_);
                                  logLines_.emplace_back(line);
                              },
                              true};
    platform::MemoryNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    platform::SimInterfaceLister interfaces;
    RecordingHubServices fakes;
    // What the waiting room judges a tablet by; `roomTakesNobody` makes the hub without it.
    WaitingDesk waitingDesk{clock, executor.mainQueue()};
    bool roomTakesNobody = false;
    // Every pause the hub asked for, in seconds; the hub never blocks the test.
    std::vector<double> sleeps;
    std::shared_ptr<MacServerManager> hub;

private:
    mutable std::mutex logMutex_;
    std::vector<std::string> logLines_;
    std::map<platform::MemoryConnection*, std::unique_ptr<MessageAccumulator>> accumulators_;
};
