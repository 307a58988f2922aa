#pragma once

// The hub on the real executor and network over loopback, with the app's own second slot and
// waiting room, and a paired tablet at 127.0.0.1 that pings it: what the floods of strangers are
// measured against, by the connect flood's test and the benchmarks. What the process pays is
// read from /proc: its threads and its open descriptors.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/HubFakes.h"
#include "net/LoopbackTabletHub.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacSecondaryPeer.h"
#include "net/MacServerManager.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/SimulatedRandom.h"
#include "platform/sim/SimulatedSecretStore.h"
#include "support/OpenDescriptors.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"

namespace lumaro::test {

// How many threads this process runs now.
inline size_t threadCount() {
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
    }
    return count;
}

struct FloodedLoopbackHub {
    TempHome home;
    platform::AsioExecutor executor{2};
    std::mutex logLock;
    std::vector<std::string> logLines;
    std::atomic<uint64_t> logBytes{0};
    // Every line is written, as with the debug log on: what the refusals cost the file.
    TestGestureLog gestureLog{home.path(), platform::RealClock::shared(), executor,
                              [this](std::string_view line) {
                                  logBytes += line.size() + 1;
                                  std::lock_guard lock(logLock);
                                  if (logLines.size() < 100'000) logLines.emplace_back(line);
                              },
                              true};
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    RecordingHubServices fakes;
    platform::MemorySettings settings;
    platform::NotificationCenter notifications{executor.mainQueue()};
    TrustStore store{settings, notifications, platform::RealClock::shared()};
    platform::SimulatedSecretStore secrets;
    platform::SimulatedRandom random;
    DeviceIdentity mac{PeerRole::mac, "Mac", {settings, secrets, random}};
    std::shared_ptr<SlotTrustDesk> desk = std::make_shared<SlotTrustDesk>(platform::RealClock::shared(), store);
    std::shared_ptr<MacSecondaryPeer> slot;
    std::thread mainThread;
    std::shared_ptr<MacServerManager> hub;
    std::shared_ptr<MacInboundDispatcher> dispatcher;
    uint16_t port = 0;

    // `pairedPrimary`: whoever holds the primary slot has proved a paired key (the tablet);
    // otherwise the pairing stand-in lets no one in.
    explicit FloodedLoopbackHub(bool pairedPrimary = true) {
        fakes.pairing->allows = pairedPrimary;
        if (pairedPrimary) fakes.pairing->fingerprint = "paired-tablet";
        mainThread = std::thread([this] { executor.runMain(); });
        slot = MacSecondaryPeer::make({platform::RealClock::shared(), executor, settings, *desk,
                                       [this]() -> DeviceIdentity& { return mac; }, std::string("1.0")});
        auto services = fakes.services();
        services.secondary = slot;
        // The waiting room on the desk the second slot shares, as the root gives it.
        hub = makeLoopbackHub(platform::RealClock::shared(), executor, network, bonjour, services, home.path(),
                              [this](MacServerManager::Environment& env) {
                                  env.slotTrust = desk;
                                  env.identity = [this]() -> DeviceIdentity& { return mac; };
                                  env.appVersion = "1.0";
                              });
        executor.mainQueue().sync([this] { slot->connect(std::make_shared<HubSecondaryLink>(hub)); });
        dispatcher = MacInboundDispatcher::install(hub);
        port = startHubOnMainQueue(*hub, executor);
    }

    ~FloodedLoopbackHub() {
        executor.mainQueue().sync([this] { hub->stop(); });
        executor.stopMain();
        mainThread.join();
    }

    // How many lines so far hold `text`.
    size_t linesWith(std::string_view text) {
        std::lock_guard lock(logLock);
        size_t n = 0;
        for (const auto& line : logLines) n += line.find(text) != std::string::npos;
        return n;
    }

    // The tablet dials in and is served as the primary: it hears the app in front, which only
    // the primary's link is sent when it comes up. Null when that does not happen in `seconds`.
    std::unique_ptr<TabletTestPeer> servedTablet(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            auto tablet = TabletTestPeer::connect(port, 1.0, "127.0.0.1");
            if (!tablet) continue;
            const auto left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
            if (tablet->receiveKind(LumaroMessage::Kind::frontmostApp, std::clamp(left, 0.1, 1.0))) return tablet;
        }
        return nullptr;
    }

    // Whether the hub has let go of the primary's link, as once the tablet closed it.
    bool primaryIsFree() {
        bool free = false;
        executor.mainQueue().sync([&] { free = hub->primaryAddress().empty(); });
        return free;
    }

    // One ping's round trip in seconds; nothing when no pong comes within `seconds`.
    static std::optional<double> pingRoundTrip(TabletTestPeer& tablet, uint32_t sequence, double seconds) {
        const auto sent = std::chrono::steady_clock::now();
        if (!tablet.send(LumaroMessage::ping(sequence))) return std::nullopt;
        const auto pong = tablet.receiveMatching(
            [sequence](const LumaroMessage& m) {
                const auto* seq = m.as<uint32_t>();
                return m.kind() == LumaroMessage::Kind::pong && seq && *seq == sequence;
            },
            seconds);
        if (!pong) return std::nullopt;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    }
};

}  // namespace lumaro::test
