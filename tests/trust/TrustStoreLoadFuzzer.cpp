// Loads arbitrary stored trust lists and runs every kind of change on them: nothing may crash,
// and a list read back after a change must load again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/log/LumaroGestureLog.h"
#include "platform/Clock.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/sim/VirtualExecutor.h"
#include "trust/TrustStore.h"

namespace {

// A function-local static is built on first use, so the executor below can rely on it whatever the
// order of other statics.
platform::TestClock& testClock() {
    static platform::TestClock c;
    return c;
}

// Calls testClock() while being built, so the clock exists first and is destroyed last.
platform::VirtualExecutor& executor() {
    static platform::VirtualExecutor e(testClock());
    return e;
}

}  // namespace

// Runs once before the first input and gives the log a folder of its own under /tmp.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A writable array and not a literal pointer, because mkdtemp puts the final name in place of
    // the X's.
    char folder[] = "/tmp/lumaro-fuzz-home-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    LumaroGestureLog::resetForTesting({folder, false, &testClock(), &executor(), [](std::string_view) {}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The first zero byte divides the input: "[1]", zero, "[2]" gives peers "[1]" and blocks
    // "[2]". Without one, all of it is peers and blocks stays empty.
    const size_t cut = input.find('\0');
    const std::string peers = input.substr(0, cut);
    const std::string blocks = cut == std::string::npos ? "" : input.substr(cut + 1);

    platform::MemorySettings settings;
    settings.setData(TrustStore::kPeersKey, platform::Bytes(peers.begin(), peers.end()));
    settings.setData(TrustStore::kBlocksKey, platform::Bytes(blocks.begin(), blocks.end()));
    platform::NotificationCenter notifications(executor().mainQueue());
    {
        // The inner scope ends this store before two others load what it left in the settings.
        TrustStore store(settings, notifications, testClock());
        // A copy, so `first` stays valid while the calls below change the store.
        const auto listed = store.peers();
        if (!listed.empty()) {
            const auto& first = listed.front();
            store.isTrusted(first.deviceID, first.fingerprint);
            store.adopt("fuzz-new", first.fingerprint, std::nullopt, 1.0);
            store.touch(first.deviceID, "name", 2.0);
        }
        store.trust("fuzz", "fuzz", "FFFF-FFFF-FFFF-FFFF", PeerRole::ipad);
        if (!store.blocks().empty()) store.unblock(store.blocks().front().deviceID);
        store.block("fuzz", SessionTerminationReason::unverifiedPeer, "");
        store.purgeUnverifiedBlocks();
        store.revoke("fuzz");
    }
    // What was written must load as the same lists.
    TrustStore reloaded(settings, notifications, testClock());
    TrustStore again(settings, notifications, testClock());
    // Two loads in a row must agree, including when the first of them had something to tidy up.
    if (reloaded.peers() != again.peers() || reloaded.blocks() != again.blocks()) std::abort();
    // Runs the notifications still queued. The executor outlives the input, so they must not be
    // left for the next one.
    executor().runUntilIdle();
    return 0;
}
