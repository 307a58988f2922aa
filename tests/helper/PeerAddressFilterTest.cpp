/*
 * Runs a table of textual addresses through PeerAddressFilter::allows, many of them just inside or
 * just outside the edge of a range.
 */
#include <gtest/gtest.h>

#include "helper/PeerAddressFilter.h"

namespace corvix {
namespace {

TEST(PeerAddressFilterTest, AdmitsOnlyTheLocalNetwork) {
    const struct {
        const char* address;
        bool allowed;
    } rows[] = {
        // clang-format off
        {"127.0.0.1", true},        {"127.255.255.254", true},  {"10.0.0.1", true},
        {"10.255.255.255", true},   {"172.16.0.1", true},       {"172.31.255.255", true},
        {"172.15.255.255", false},  {"172.32.0.0", false},      {"192.168.1.20", true},
        {"192.167.1.20", false},    {"192.169.0.1", false},     {"169.254.3.4", true},
        {"169.253.3.4", false},     {"8.8.8.8", false},         {"100.64.0.1", false},
        {"0.0.0.0", false},         {"255.255.255.255", false}, {"11.0.0.1", false},
        {"::1", true},              {"::", false},              {"fe80::1", true},
        {"febf:ffff::1", true},     {"fec0::1", false},         {"fc00::1", true},
        {"fdff:1234::9", true},     {"fe00::1", false},         {"2001:db8::1", false},
        {"2a00:1450::1", false},    {"::ffff:192.168.0.7", true}, {"::ffff:127.0.0.1", true},
        {"::ffff:10.1.2.3", true},  {"::ffff:8.8.8.8", false},  {"::ffff:172.32.0.1", false},
        // The old IPv4-compatible form is not the mapped one.
        {"::192.168.0.7", false},
        // clang-format on
    };
    for (const auto& row : rows) {
        // make_address throws on text it cannot parse, so a mistyped row fails the test instead of
        // counting as refused.
        EXPECT_EQ(PeerAddressFilter::allows(asio::ip::make_address(row.address)), row.allowed) << row.address;
    }
}

}  // namespace
}  // namespace corvix
