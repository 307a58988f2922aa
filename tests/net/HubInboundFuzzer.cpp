// Whatever bytes tablets send, and whenever they dial, the hub neither crashes nor leaks: the
// first bytes pick the tablet's address and the timing, the rest is written to the link in two
// pieces.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/MacServerManager.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/SimInterfaceLister.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TestGestureLog.h"

namespace {

std::string temporaryHome() {
    char pattern[] = "/tmp/lumaro-fuzz-XXXXXX";
    const char* home = ::mkdtemp(pattern);
    return home ? home : "/tmp";
}

struct World {
    std::string home = temporaryHome();
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    TestGestureLog gestureLog{home, clock, executor};
    platform::MemoryNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    platform::SimInterfaceLister interfaces;
    std::shared_ptr<MacServerManager> hub;

    World() {
        MacServerManager::Environment env{clock, executor, network, bonjour, interfaces};
        env.home = home;
        hub = MacServerManager::make(std::move(env));
        hub->setInboundHandler(
            [](const LumaroMessage& m, bool, MacServerManager::InboundTransport, bool) {
                // Touch what a dispatcher would read.
                volatile auto kind = m.kind();
                (void)kind;
            });
        hub->start();
        executor.runUntilIdle();
    }
};

constexpr const char* kHosts[] = {"192.168.1.10", "192.168.1.20", "127.0.0.1", "::1", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World();  // one hub for the whole run, as in the app
    if (size < 3) return 0;
    const char* host = kHosts[data[0] % std::size(kHosts)];
    const double pause = (data[1] % 64) * 0.25;  // up to 16 s: redials, silence, liveness
    const size_t split = 3 + (size - 3) * data[2] / 256;
    auto tablet = world->network.connect(host);
    world->executor.runUntilIdle();
    if (tablet) {
        tablet->write(platform::Bytes(data + 3, data + split));
        world->executor.runUntilIdle();
        tablet->write(platform::Bytes(data + split, data + size));
        world->executor.advance(pause);
        if (data[1] & 0x80) tablet->endWriting();
        tablet->takeReceived();
    }
    world->executor.advance(0.5);
    return 0;
}
