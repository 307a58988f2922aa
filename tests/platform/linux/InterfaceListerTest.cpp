/*
 * Checks the machine's own interface list: the IPv4 loopback entry must be there, up and named,
 * and the family flag of each entry must fit its address text.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/linux/SystemInterfaceLister.h"

namespace platform {
namespace {

TEST(SystemInterfaceListerTest, ListsTheLoopbackAddressWithItsFlags) {
    const auto list = SystemInterfaceLister::shared().addresses();
    ASSERT_TRUE(list);
    const auto lo = std::find_if(list->begin(), list->end(),
                                 [](const InterfaceAddress& a) { return a.isIPv4 && a.address == "127.0.0.1"; });
    ASSERT_NE(lo, list->end());
    EXPECT_TRUE(lo->loopback);
    EXPECT_TRUE(lo->up);
    EXPECT_FALSE(lo->name.empty());
    for (const auto& a : *list) {
        EXPECT_FALSE(a.address.empty());
        // IPv6 text contains a colon and IPv4 text does not, so the flag must be the exact
        // opposite.
        EXPECT_EQ(a.isIPv4, a.address.find(':') == std::string::npos) << a.address;
    }
}

}  // namespace
}  // namespace platform
