/*
 * Pins down how typed addresses are read, how candidate hosts are merged, when the direct fallback
 * applies and how a Mac's interfaces are sorted, by calling DirectConnectPolicy with fixed inputs
 * and comparing results. Parsing and classification run from tables, one test per row; the other
 * rules have a test each. The tests share no mutable state and open no connection, so they can run
 * in any order. The port 57325 recurs as the default: parsing falls back to it and output leaves
 * it out.
 */
#include <gtest/gtest.h>

#include "net/DirectConnectPolicy.h"

namespace {

using DirectConnectPolicy::Target;

struct ParseRow {
    // The framework holds the row until its test runs and this is a bare pointer, so the text must
    // live that long, as a literal does.
    const char* text;
    // Empty when the text must be refused.
    std::optional<Target> expected;
};

class ParseTest : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ParseTest, ReadsTypedAddresses) {
    const auto& row = GetParam();
    EXPECT_EQ(DirectConnectPolicy::parse(row.text, 57325), row.expected) << row.text;
}

const std::string kLongHost(254, 'a');

// An explicit port must be 1 to 65535 in plain digits, so 0080 reads as 80 while 0 and 65536 are
// refused. A scheme doesn't change the default port: https gives 57325, not 443. Without brackets,
// several colons make the whole text a host, so fe80::1:6000 keeps its 6000. Some literals are
// split because a hex escape would otherwise swallow the digits after it.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseTest,
    ::testing::Values(ParseRow{"  TCP://192.168.1.20:5000///  ", Target{"192.168.1.20", 5000}},
                      ParseRow{"mac.local", Target{"mac.local", 57325}}, ParseRow{"mac.local:0", std::nullopt},
                      ParseRow{"mac.local:65536", std::nullopt}, ParseRow{"mac.local:0080", Target{"mac.local", 80}},
                      ParseRow{"192.168.1.20\xEF\xBC\x9A"
                               "5000",
                               Target{"192.168.1.20", 5000}},  // full-width colon
                      ParseRow{"[fe80::1%en0]:6000", Target{"fe80::1%en0", 6000}},
                      ParseRow{"[fe80::1]", Target{"fe80::1", 57325}}, ParseRow{"[fe80::1]x", std::nullopt},
                      ParseRow{"[fe80::1", std::nullopt},
                      ParseRow{"[fe80::1\xEF\xBC\xBD:7000", Target{"fe80::1", 7000}},  // full-width bracket
                      ParseRow{"[fe80::1\xE3\x80\x91\xEF\xBC\x9A"
                               "7001",
                               Target{"fe80::1", 7001}},
                      ParseRow{"fe80::1", Target{"fe80::1", 57325}},
                      ParseRow{"fe80::1:6000", Target{"fe80::1:6000", 57325}}, ParseRow{"user@mac.local", std::nullopt},
                      ParseRow{"mac/path", std::nullopt}, ParseRow{"mac local", std::nullopt},
                      ParseRow{"#mac", std::nullopt}, ParseRow{"https://mac.local/", Target{"mac.local", 57325}},
                      ParseRow{"   ", std::nullopt}, ParseRow{"tcp:///", std::nullopt},
                      ParseRow{"mac.local:\xD9\xA1", std::nullopt},  // an Arabic-Indic one is a number but not a port
                      ParseRow{"mac.local:+80", std::nullopt}));

TEST(DirectConnectPolicyTest, HostTokensAreCutAt253Characters) {
    // One character over the limit refuses the address outright; it is not shortened.
    EXPECT_FALSE(DirectConnectPolicy::parse(kLongHost, 57325));
    EXPECT_TRUE(DirectConnectPolicy::parse(kLongHost.substr(1), 57325));
    // Characters, not bytes: 253 two-byte letters still pass.
    std::string wide;
    // Each pass adds one character in two bytes, giving 506 bytes in the end, so a byte count
    // would refuse it.
    for (int i = 0; i < 253; ++i) wide += "\xC3\xA9";
    EXPECT_TRUE(DirectConnectPolicy::parse(wide, 57325));
}

TEST(DirectConnectPolicyTest, DisplayStringBracketsIPv6AndShowsOnlyOtherPorts) {
    EXPECT_EQ((Target{"fe80::1", 57325}).displayString(), "[fe80::1]");
    EXPECT_EQ((Target{"10.0.0.2", 6000}).displayString(), "10.0.0.2:6000");
    // A host already in brackets doesn't get a second pair.
    EXPECT_EQ((Target{"[fe80::1]", 6000}).displayString(), "[fe80::1]:6000");
    EXPECT_EQ((Target{"mac.local", 57325}).displayString(), "mac.local");
}

TEST(DirectConnectPolicyTest, MergedCandidateHostsPutsTheTypedHostFirstOnlyWhileItServes) {
    const std::vector<std::string> lan = {"A.local", "a.LOCAL", "", "b"};
    // The typed host is trimmed and leads; both spellings in the list match it regardless of case
    // and go, as does the empty entry.
    EXPECT_EQ(DirectConnectPolicy::mergedCandidateHosts(lan, std::string("  A.local "), true),
              (std::vector<std::string>{"A.local", "b"}));
    EXPECT_EQ(DirectConnectPolicy::mergedCandidateHosts(lan, std::string("c"), false),
              (std::vector<std::string>{"A.local", "b", "c"}));
    // With no typed host the list comes back untouched, its repeat and empty entry included; a
    // blank one counts as none.
    EXPECT_EQ(DirectConnectPolicy::mergedCandidateHosts(lan, std::nullopt, true), lan);
    EXPECT_EQ(DirectConnectPolicy::mergedCandidateHosts(lan, std::string(" "), false), lan);
}

TEST(DirectConnectPolicyTest, DirectFallbackOnlyWhenNothingElseCan) {
    const auto target = DirectConnectPolicy::parse("mac.local", 57325);
    // The one combination that allows the fallback; each line below changes a single argument and
    // must turn it off.
    EXPECT_TRUE(DirectConnectPolicy::shouldAttemptDirectFallback(true, target, false, false, false));
    EXPECT_FALSE(DirectConnectPolicy::shouldAttemptDirectFallback(false, target, false, false, false));
    EXPECT_FALSE(DirectConnectPolicy::shouldAttemptDirectFallback(true, std::nullopt, false, false, false));
    EXPECT_FALSE(DirectConnectPolicy::shouldAttemptDirectFallback(true, target, true, false, false));
    EXPECT_FALSE(DirectConnectPolicy::shouldAttemptDirectFallback(true, target, false, true, false));
    EXPECT_FALSE(DirectConnectPolicy::shouldAttemptDirectFallback(true, target, false, false, true));
}

struct ClassifyRow {
    const char* interface;
    const char* address;
    uint16_t port;
    // Both lists empty means the address is dropped.
    std::vector<std::string> lan;
    std::vector<std::string> overlay;
};

class ClassifyTest : public ::testing::TestWithParam<ClassifyRow> {};

TEST_P(ClassifyTest, SortsTheMacsAddresses) {
    const auto& row = GetParam();
    // One interface per call, so no row can hide another's result as a repeat.
    const auto result = DirectConnectPolicy::classifyMacAddresses({{row.interface, row.address}}, row.port);
    EXPECT_EQ(result.lan, row.lan) << row.interface << " " << row.address;
    EXPECT_EQ(result.overlay, row.overlay) << row.interface << " " << row.address;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClassifyTest,
    ::testing::Values(ClassifyRow{"en0", "192.168.1.5", 0, {"192.168.1.5"}, {}},
                      ClassifyRow{"en0", "192.168.1.5", 6000, {"192.168.1.5:6000"}, {}},
                      ClassifyRow{"en0", " 192.168.1.5 ", 57325, {"192.168.1.5"}, {}},
                      ClassifyRow{"en0", "100.100.1.2", 0, {}, {"100.100.1.2"}},
                      ClassifyRow{"utun3", "100.100.1.2", 0, {}, {"100.100.1.2"}},
                      ClassifyRow{"utun3", "198.18.0.1", 0, {}, {}},
                      ClassifyRow{"utun3", "10.8.0.2", 0, {}, {"10.8.0.2"}},
                      ClassifyRow{"en5", "198.18.0.1", 0, {"198.18.0.1"}, {}},
                      ClassifyRow{"bridge100", "192.168.2.1", 0, {}, {}}, ClassifyRow{"awdl0", "10.0.0.1", 0, {}, {}},
                      ClassifyRow{"en0", "169.254.10.1", 0, {}, {}}, ClassifyRow{"en0", "127.0.0.1", 0, {}, {}},
                      ClassifyRow{"lo0", "192.168.1.5", 0, {}, {}}, ClassifyRow{"en0", "", 0, {}, {}}));

TEST(DirectConnectPolicyTest, ClassifyKeepsOrderAndDropsRepeats) {
    const auto result = DirectConnectPolicy::classifyMacAddresses(
        {{"en1", "10.0.0.9"}, {"en0", "192.168.1.5"}, {"en2", "10.0.0.9"}, {"wg0", "10.7.0.1"}}, 57325);
    // The repeat on en2 goes and the first sighting keeps its place, so en1's address stays ahead
    // of en0's.
    EXPECT_EQ(result.lan, (std::vector<std::string>{"10.0.0.9", "192.168.1.5"}));
    EXPECT_EQ(result.overlay, (std::vector<std::string>{"10.7.0.1"}));
}

TEST(DirectConnectPolicyTest, CGNATAndOverlayRanges) {
    EXPECT_FALSE(DirectConnectPolicy::isCGNATAddress("100.63.0.1"));
    EXPECT_FALSE(DirectConnectPolicy::isCGNATAddress("100.128.0.1"));
    EXPECT_TRUE(DirectConnectPolicy::isCGNATAddress("100.64.0.1"));
    EXPECT_TRUE(DirectConnectPolicy::isCGNATAddress("100.64.x.1.2")) << "the unreadable piece is dropped";
    EXPECT_TRUE(DirectConnectPolicy::isCGNATAddress("100..64.1.2")) << "empty pieces are dropped";
    // Four numbers must remain after dropping; here there are three.
    EXPECT_FALSE(DirectConnectPolicy::isCGNATAddress("100.64.1"));
    // A leading plus is accepted here, though parse refuses one in a port.
    EXPECT_TRUE(DirectConnectPolicy::isCGNATAddress("+100.64.1.2"));
    EXPECT_TRUE(DirectConnectPolicy::isLikelyOverlayIPv4("10.8.0.2"));
    EXPECT_FALSE(DirectConnectPolicy::isLikelyOverlayIPv4("198.19.4.4"));
    EXPECT_FALSE(DirectConnectPolicy::isLikelyOverlayIPv4("10.8.0"));
}

}  // namespace
