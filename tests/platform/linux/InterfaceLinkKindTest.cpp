/*
 * Checks how a local address, an interface name or a socket is turned into a link kind, and how a
 * socket's two ends are reported. Address lookups go through a simulated interface list to find
 * the name, then through a temporary folder tree laid out like sysfs to find the kind. The socket
 * tests use real descriptors but the same list and tree, so the machine's own network cards do not
 * matter. The last two tests cover the in-memory connection, which reports its kind and path once
 * started.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "platform/linux/InterfaceLinkKind.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/SimInterfaceLister.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TempHome.h"

namespace platform {
namespace {

// A stand-in for /sys/class/net: a Wi-Fi card, a wired card, a tunnel and a bridge-less
// interface whose type file is missing.
class InterfaceLinkKindTest : public ::testing::Test {
protected:
    InterfaceLinkKindTest() {
        // Either entry, "wireless" or "phy80211", is enough to mark Wi-Fi. Type 1 with neither
        // counts as wired, and the tunnel's other type as neither of the two.
        addInterface("wlp2s0", 1, "wireless");
        addInterface("wlan1", 1, "phy80211");
        addInterface("enp3s0", 1, nullptr);
        addInterface("tun0", 65534, nullptr);
        std::filesystem::create_directories(root / "odd0");
        // The address fe80::1 appears on two interfaces, so it can be told apart only by the scope
        // after the percent sign.
        lister.list = {
            {"lo", "127.0.0.1", true, true, true, true},         {"lo", "::1", false, true, true, true},
            {"wlp2s0", "192.168.1.20", true, true, true, false}, {"wlp2s0", "fe80::1%wlp2s0", false, true, true, false},
            {"enp3s0", "10.0.0.5", true, true, true, false},     {"enp3s0", "fe80::1%enp3s0", false, true, true, false},
            {"tun0", "10.8.0.2", true, true, true, false},       {"wlan1", "172.16.0.9", true, true, true, false},
            {"odd0", "172.16.5.1", true, true, true, false},
        };
    }

    void addInterface(const std::string& name, int type, const char* wirelessEntry) {
        std::filesystem::create_directories(root / name);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything reads it.
        std::ofstream(root / name / "type") << type << "\n";
        if (wirelessEntry) std::filesystem::create_directories(root / name / wirelessEntry);
    }

    TempHome home;
    // Built from home, so it must be declared after it.
    std::filesystem::path root = std::filesystem::path(home.path()) / "sys-class-net";
    SimInterfaceLister lister;
};

TEST_F(InterfaceLinkKindTest, TheLocalAddressNamesTheInterfaceAndSysfsItsKind) {
    const std::pair<const char*, LinkKind> rows[] = {
        {"127.0.0.1", LinkKind::loopback},
        {"127.0.0.2", LinkKind::loopback},  // all of 127/8, though only .1 is listed
        {"::1", LinkKind::loopback},
        {"::ffff:127.0.0.1", LinkKind::loopback},
        {"192.168.1.20", LinkKind::wifi},
        {"::ffff:192.168.1.20", LinkKind::wifi},
        {"172.16.0.9", LinkKind::wifi},
        {"10.0.0.5", LinkKind::wiredEthernet},
        {"fe80::1%enp3s0", LinkKind::wiredEthernet},  // the scope picks the interface
        {"fe80::1%wlp2s0", LinkKind::wifi},
        {"10.8.0.2", LinkKind::other},
        {"172.16.5.1", LinkKind::other},
        {"192.168.9.9", LinkKind::other},  // on no listed interface
        {"0.0.0.0", LinkKind::none},
        {"::", LinkKind::none},
        {"not an address", LinkKind::none},
    };
    for (const auto& [address, kind] : rows) {
        SCOPED_TRACE(address);
        EXPECT_EQ(linkKindOfLocalAddress(address, lister, root), kind);
    }
    // The same address gave wiredEthernet above. Without a readable list the kind falls back to
    // other, not none, as the address itself is still valid.
    lister.unreadable = true;
    EXPECT_EQ(linkKindOfLocalAddress("10.0.0.5", lister, root), LinkKind::other);
}

TEST_F(InterfaceLinkKindTest, NamesThatWouldLeaveTheFolderAreOther) {
    // A trap beside the tree: if ".." were joined to root unchecked, root/../wireless would exist
    // and the answer would be Wi-Fi.
    std::filesystem::create_directories(root.parent_path() / "wireless");
    EXPECT_EQ(linkKindOfInterface("..", false, root), LinkKind::other);
    EXPECT_EQ(linkKindOfInterface("../x", false, root), LinkKind::other);
    EXPECT_EQ(linkKindOfInterface("", false, root), LinkKind::other);
    // The loopback flag settles the kind without the tree, which has no folder of this name.
    EXPECT_EQ(linkKindOfInterface("anything", true, root), LinkKind::loopback);
}

TEST_F(InterfaceLinkKindTest, SocketsOfEachKind) {
    EXPECT_EQ(linkKindOfSocket(-1, lister, root), LinkKind::none);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // A Unix socket pair has no IP address to look up, yet it stays within the machine and so
    // counts as loopback.
    EXPECT_EQ(linkKindOfSocket(pair[0], lister, root), LinkKind::loopback);
    ::close(pair[0]);
    ::close(pair[1]);
    // A TCP socket bound nowhere yet has no local end.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(linkKindOfSocket(fd, lister, root), LinkKind::none);
    ::close(fd);
}

TEST_F(InterfaceLinkKindTest, ASocketsPathNamesBothEndsOfALoopbackConnection) {
    EXPECT_EQ(pathOfSocket(-1, lister, root), std::nullopt);
    const int unbound = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(pathOfSocket(unbound, lister, root), std::nullopt);
    ::close(unbound);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Here a path exists but has no endpoints, unlike the closed or unbound cases, which give no
    // path at all.
    EXPECT_EQ(pathOfSocket(pair[0], lister, root), (ConnectionPath{LinkKind::loopback, std::nullopt, std::nullopt}));
    ::close(pair[0]);
    ::close(pair[1]);

    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one; getsockname then writes it into the same
    // structure, which connect uses as its target.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes the handshake for a listening socket, so the blocking connect below can
    // return before accept is called on this same thread.
    ASSERT_EQ(::listen(server, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept(server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    sockaddr_in clientEnd{};
    length = sizeof clientEnd;
    // The client never bound a port, so its own end has to be read back to know what the accepted
    // socket should see as remote.
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&clientEnd), &length), 0);

    const auto path = pathOfSocket(accepted, lister, root);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->kind, LinkKind::loopback);
    // Seen from the accepted socket, the listening port is the local end and the client's port the
    // remote one. Socket structures hold ports in network byte order, hence ntohs.
    EXPECT_EQ(path->local, (Endpoint{"127.0.0.1", ntohs(address.sin_port)}));
    EXPECT_EQ(path->remote, (Endpoint{"127.0.0.1", ntohs(clientEnd.sin_port)}));
    EXPECT_EQ(path->local->text(), "127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    for (int fd : {accepted, client, server}) ::close(fd);
}

TEST(MemoryConnectionLinkKind, NoneUntilStartedThenWhatTheTestSet) {
    TestClock clock;
    VirtualExecutor executor{clock};
    auto [a, b] = MemoryConnection::makePair();
    EXPECT_EQ(a->linkKind(), LinkKind::none);
    a->start(executor.makeSerialQueue("com.lumaro.test.memory"));
    EXPECT_EQ(a->linkKind(), LinkKind::other);
    a->setLinkKind(LinkKind::loopback);
    EXPECT_EQ(a->linkKind(), LinkKind::loopback);
    // Starting one end and setting its kind leaves the other end unstarted and without a kind.
    EXPECT_EQ(b->linkKind(), LinkKind::none);
}

TEST(MemoryConnectionPath, BothHostsByDefaultAndWhatTheTestSetOnceStarted) {
    TestClock clock;
    VirtualExecutor executor(clock);
    auto [a, b] = MemoryConnection::makePair("192.168.1.10", "192.168.1.2");
    EXPECT_EQ(a->path(), std::nullopt);
    a->start(executor.makeSerialQueue("a"));
    // Its own host is the one the other end sees it at.
    EXPECT_EQ(a->path(), (ConnectionPath{LinkKind::other, Endpoint{"192.168.1.10", 0}, Endpoint{"192.168.1.2", 0}}));
    // Hosts are swapped against the default and the ports are not 0, so the check cannot pass on
    // the default path by accident.
    const ConnectionPath wifi{LinkKind::wifi, Endpoint{"192.168.1.2", 5000}, Endpoint{"192.168.1.10", 6000}};
    a->setPath(wifi);
    EXPECT_EQ(a->path(), wifi);
    EXPECT_EQ(a->linkKind(), LinkKind::wifi);
    // Clearing the path also takes the link kind back to none, although the connection is still
    // started.
    a->setPath(std::nullopt);
    EXPECT_EQ(a->path(), std::nullopt);
    EXPECT_EQ(a->linkKind(), LinkKind::none);
}

}  // namespace
}  // namespace platform
