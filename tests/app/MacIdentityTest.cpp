// The Mac's name is asked of the system once and its one identity is made on that name, so the
// name the tablets are greeted with, the one transfers are sent under and the one the menu bar
// shows do not depend on which of them asks first.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/IdentityAssembly.h"
#include "platform/Settings.h"
#include "platform/sim/SimulatedRandom.h"
#include "platform/sim/SimulatedSecretStore.h"
#include "transfer/store/MacTransferStore.h"
#include "trust/DeviceIdentity.h"

namespace {

using assembly::MacIdentity;
using assembly::MacName;

struct NameCase {
    std::optional<std::string> host;
    std::optional<std::string> reported;
    std::string shown;
};

TEST(MacNameTest, TheHostsNameOrMacWhenItHasNone) {
    const NameCase cases[] = {
        {std::string("Studio Mac"), std::string("Studio Mac"), "Studio Mac"},
        {std::string("书房的电脑"), std::string("书房的电脑"), "书房的电脑"},
        {std::nullopt, std::nullopt, "Mac"},
        {std::string(), std::nullopt, "Mac"},
    };
    for (const auto& c : cases) {
        const auto name = MacName::from(c.host);
        EXPECT_EQ(name.host, c.reported) << c.shown;
        EXPECT_EQ(name.shown, c.shown);
    }
}

TEST(MacNameTest, ThisHostsShownNameIsNeverEmpty) { EXPECT_FALSE(MacName::ofThisHost().shown.empty()); }

// Who asks for the Mac's name: each reads it from the one identity the root hands round.
enum class Asker { greeting, transfer, menuBar };

std::string ask(Asker asker, MacIdentity& identity) {
    switch (asker) {
        case Asker::greeting:
            return identity.get().makeHello("1.0")->displayName;
        case Asker::transfer:
            return MacTransferStore::deviceName(identity.get().displayName());
        case Asker::menuBar:
            return identity.get().displayName();
    }
    return {};
}

struct OrderCase {
    std::string label;
    std::optional<std::string> stored;  // a name chosen earlier, in the defaults
    std::vector<Asker> order;
    std::string expected;
};

class MacIdentityOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(MacIdentityOrderTest, EveryAskerGetsTheSameNameWhoeverAsksFirst) {
    const auto& c = GetParam();
    platform::MemorySettings settings;
    if (c.stored) settings.setString(DeviceIdentity::kDisplayNameKey, *c.stored);
    platform::SimulatedSecretStore secrets;
    platform::SimulatedRandom random;
    MacIdentity identity(MacName::from(std::string("Studio Mac")).shown, {settings, secrets, random});
    EXPECT_EQ(identity.existing(), nullptr);
    for (const auto asker : c.order) EXPECT_EQ(ask(asker, identity), c.expected) << static_cast<int>(asker);
    EXPECT_EQ(identity.existing(), &identity.get());
}

INSTANTIATE_TEST_SUITE_P(
    Orders, MacIdentityOrderTest,
    ::testing::Values(
        OrderCase{"menuBarFirst", std::nullopt, {Asker::menuBar, Asker::greeting, Asker::transfer}, "Studio Mac"},
        OrderCase{"greetingFirst", std::nullopt, {Asker::greeting, Asker::transfer, Asker::menuBar}, "Studio Mac"},
        OrderCase{"transferFirst", std::nullopt, {Asker::transfer, Asker::menuBar, Asker::greeting}, "Studio Mac"},
        OrderCase{
            "storedMenuBarFirst", std::string("客厅"), {Asker::menuBar, Asker::transfer, Asker::greeting}, "客厅"},
        OrderCase{
            "storedTransferFirst", std::string("客厅"), {Asker::transfer, Asker::greeting, Asker::menuBar}, "客厅"}),
    [](const auto& info) { return info.param.label; });

TEST(MacIdentityTest, ConcurrentFirstAskersGetTheOneIdentity) {
    platform::MemorySettings settings;
    platform::SimulatedSecretStore secrets;
    platform::SimulatedRandom random;
    MacIdentity identity("Studio Mac", {settings, secrets, random});
    const DeviceIdentity* seen[2] = {};
    std::thread a([&] { seen[0] = &identity.get(); });
    std::thread b([&] { seen[1] = &identity.get(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0]->role(), PeerRole::mac);
    EXPECT_EQ(seen[0]->displayName(), "Studio Mac");
}

}  // namespace
