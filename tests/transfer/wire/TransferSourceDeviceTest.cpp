/*
 * Checks the table of source devices and the rule that decides which device an item came from.
 * Each device is turned into its wire value, display name and symbol, and the wire value is turned
 * back into the device. The last test runs the source rule for sent and received items on each
 * kind of device.
 */
#include <gtest/gtest.h>

#include "transfer/wire/TransferSourceDevice.h"

namespace {

using D = TransferSourceDevice;

TEST(TransferSourceDeviceTest, CatalogueRows) {
    struct Row {
        D device;
        const char* wire;
        const char* name;
        const char* symbol;
    };
    const Row rows[] = {
        {D::mac, "mac", "Mac", "laptopcomputer"},
        {D::ipad, "ipad", "iPad", "ipad"},
        {D::phone, "phone", "iPhone", "iphone"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(wireValue(row.device), row.wire);
        EXPECT_EQ(transferSourceDeviceFromWire(row.wire), row.device);
        EXPECT_EQ(displayName(row.device), row.name);
        EXPECT_EQ(symbolName(row.device), row.symbol);
    }
}

TEST(TransferSourceDeviceTest, WireValueMatchesExactly) {
    // Case and blanks count, and "iphone" is the symbol name, not the wire value "phone".
    for (const char* text : {"iPad", "MAC", "", "iphone", " mac"}) {
        EXPECT_EQ(transferSourceDeviceFromWire(text), std::nullopt) << text;
    }
}

TEST(TransferSourceDeviceTest, SourceAsSeenFromEachSide) {
    using TransferSourceDevices::source;
    struct Row {
        bool fromMe;
        D local;
        std::optional<D> peer;
        D expected;
    };
    // A sent item belongs to the local device, whatever the peer. A received item on an iPad or
    // phone comes from the Mac, even if the peer is given as an iPad. On the Mac it comes from the
    // peer, or from the iPad when the peer is unknown.
    const Row rows[] = {
        {true, D::ipad, D::mac, D::ipad},   {true, D::mac, D::phone, D::mac},    {false, D::ipad, std::nullopt, D::mac},
        {false, D::phone, D::ipad, D::mac}, {false, D::mac, D::phone, D::phone}, {false, D::mac, std::nullopt, D::ipad},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(source(row.fromMe, row.local, row.peer), row.expected);
    }
    EXPECT_EQ(TransferSourceDevices::local(true), D::phone);
    EXPECT_EQ(TransferSourceDevices::local(false), D::ipad);
}

}  // namespace
