#pragma once

#include <string>
#include <vector>

#include "net/HubFixture.h"
#include "net/MacInboundDispatcher.h"
#include "net/UserDataPolicy.h"
#include "support/ScopedLocalization.h"

// A started hub with the dispatcher plugged in, one tablet on an in-memory primary link, and
// the recording services noting on which queue each call ran: "main", "global" (the
// user-initiated global queue) or "link" (the connection's own queue).
class DispatchFixture : public HubFixture {
protected:
    using Kind = LumaroMessage::Kind;

    DispatchFixture() {
        startHub();
        dispatcher =
            MacInboundDispatcher::install(hub, [this](std::string_view line) { debugLines.emplace_back(line); });
        fakes.journal.setPlaceProbe([this] { return place(); });
        tablet = dial("192.168.1.20");
        received(*tablet);
        fakes.journal.clear();
        clearLog();
    }

    std::string place() {
        if (executor.mainQueue().isCurrent()) return "main";
        if (executor.globalQueue(platform::Priority::userInitiated).isCurrent()) return "global";
        return "link";
    }

    void send(const LumaroMessage& message) { tabletSends(*tablet, message); }
    // From the second slot, which hands its messages over on the main queue.
    void sendFromSecondary(const LumaroMessage& message) {
        executor.mainQueue().async([this, message] { hub->processFromSecondary(message); });
        executor.runUntilIdle();
    }

    // What reached the tablet, without the key-latency pings.
    std::vector<LumaroMessage> sentToTablet() {
        std::vector<LumaroMessage> out;
        for (auto& m : received(*tablet)) {
            if (m.kind() != Kind::ping) out.push_back(std::move(m));
        }
        return out;
    }
    std::vector<Kind> sentKinds() {
        std::vector<Kind> out;
        for (const auto& m : sentToTablet()) out.push_back(m.kind());
        return out;
    }
    // Journal entries of the calls the dispatcher made, with where they ran.
    std::vector<std::pair<std::string, std::string>> calls() { return fakes.journal.entriesWithPlaces(); }

    void secondTabletReady() {
        hub->noteSecondaryConnected({"SECOND-ID", "第二台", "iPad Air", "2.3.0", "AAAA-BBBB-CCCC-DDDD", 0});
    }

    ScopedLocalization l10n{executor.mainQueue()};
    std::shared_ptr<MacInboundDispatcher> dispatcher;
    std::shared_ptr<platform::MemoryConnection> tablet;
    std::vector<std::string> debugLines;
};
