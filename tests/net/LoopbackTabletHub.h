#pragma once

// The steps the end-to-end tests over real backends share: a hub on their services with the
// real dispatcher, on a loopback port the system chooses, and a tablet dialled to it once the
// hub wrote that port.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TabletTestPeer.h"

// A hub on `services`, nothing listening yet; HOME is `home`. `more` adds what else the caller
// gives it (the waiting room's desk); without it the room takes nobody.
inline std::shared_ptr<MacServerManager> makeLoopbackHub(
    platform::Clock& clock, platform::Executor& executor, platform::NetworkStack& network,
    platform::BonjourPublisher& bonjour, HubServices services, const std::string& home,
    const std::function<void(MacServerManager::Environment&)>& more = {}) {
    MacServerManager::Environment hubEnv{clock, executor, network, bonjour, platform::SystemInterfaceLister::shared()};
    hubEnv.services = std::move(services);
    hubEnv.home = home;
    hubEnv.controlPort = 0;
    if (more) more(hubEnv);
    return MacServerManager::make(std::move(hubEnv));
}

// Starts `hub` and dials it into `tablet` once the port file is there. Wrap the call in
// ASSERT_NO_FATAL_FAILURE: a port that never comes or a refused dial ends the test.
inline void startHubAndDial(MacServerManager& hub, platform::VirtualExecutor& executor,
                            std::unique_ptr<TabletTestPeer>& tablet) {
    hub.start();
    ASSERT_TRUE(executor.runUntil([&] { return platform::files::exists(hub.serverPortFilePath()); }));
    const auto port = static_cast<uint16_t>(std::stoi(*platform::files::readFile(hub.serverPortFilePath())));
    tablet = TabletTestPeer::connect(port);
    ASSERT_TRUE(tablet);
}

// The benchmarks' form, on the real executor: starts `hub` on its main queue and waits for the
// port file; the port it wrote.
inline uint16_t startHubOnMainQueue(MacServerManager& hub, platform::Executor& executor) {
    executor.mainQueue().sync([&] { hub.start(); });
    while (!platform::files::exists(hub.serverPortFilePath())) std::this_thread::yield();
    return static_cast<uint16_t>(std::stoi(*platform::files::readFile(hub.serverPortFilePath())));
}
