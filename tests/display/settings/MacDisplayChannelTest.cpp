/*
 * Checks how the link under a connection becomes a MacDisplayChannel and which DisplayTransport
 * preferences that channel then satisfies. Tables first pin the matching, by channel value and by
 * label text, and the label translations. The mapping from LinkKind follows, tried on bare values
 * and on an in-memory connection before and after its start. The last test takes the same path
 * with real sockets, so the link kind there comes from the Linux network code instead of being set
 * by hand.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "display/settings/MacDisplayChannel.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/InterfaceLinkKind.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/RecordingListener.h"
#include "support/ScopedLocalization.h"

namespace {

using platform::LinkKind;
using T = DisplayTransport;

TEST(MacDisplayChannelTest, WhichLinksSatisfyWhichPreference) {
    struct Row {
        MacDisplayChannel channel;
        bool autoOK, wifiOK, wiredOK;
    };
    // The auto_ column is true in every row, while a named preference needs a suitable link: usb
    // counts as wired, and other satisfies neither wifi nor wired.
    const Row rows[] = {
        {MacDisplayChannel::usb, true, false, true},
        {MacDisplayChannel::wifi, true, true, false},
        {MacDisplayChannel::wired, true, false, true},
        {MacDisplayChannel::other, true, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.channel.label());
        EXPECT_EQ(row.channel.matches(T::auto_), row.autoOK);
        EXPECT_EQ(row.channel.matches(T::wifi), row.wifiOK);
        EXPECT_EQ(row.channel.matches(T::wired), row.wiredOK);
    }
}

TEST(MacDisplayChannelTest, LabelsAreMatchedExactly) {
    struct Row {
        const char* label;
        bool autoOK, wifiOK, wiredOK;
    };
    // The text form is case-sensitive and has no fallback spelling: "Wi-Fi" satisfies wifi, but
    // "wifi" and "WI-FI" satisfy only auto_, as does the English "Wired". An empty or unknown
    // label is still accepted for auto_.
    const Row rows[] = {
        {"USB", true, false, true},    {"有线", true, false, true},   {"Wi-Fi", true, true, false},
        {"wifi", true, false, false},  {"WI-FI", true, false, false}, {"usb", true, false, false},
        {"Wired", true, false, false}, {"其他", true, false, false},  {"未知", true, false, false},
        {"", true, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(MacDisplayChannel::matches(row.label, T::auto_), row.autoOK);
        EXPECT_EQ(MacDisplayChannel::matches(row.label, T::wifi), row.wifiOK);
        EXPECT_EQ(MacDisplayChannel::matches(row.label, T::wired), row.wiredOK);
    }
}

TEST(MacDisplayChannelTest, LabelsOfWiredAndOtherAreTranslated) {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    {
        // The inner braces destroy this Chinese scope before the English one below is built, so
        // the two language settings do not overlap.
        ScopedLocalization chinese(executor.mainQueue(), LMLanguage::chinese);
        EXPECT_EQ(MacDisplayChannel(MacDisplayChannel::wired).label(), "有线");
        EXPECT_EQ(MacDisplayChannel(MacDisplayChannel::other).label(), "其他");
    }
    ScopedLocalization english(executor.mainQueue(), LMLanguage::english);
    EXPECT_EQ(MacDisplayChannel(MacDisplayChannel::usb).label(), "USB");
    EXPECT_EQ(MacDisplayChannel(MacDisplayChannel::wifi).label(), "Wi-Fi");
    EXPECT_EQ(MacDisplayChannel(MacDisplayChannel::wired).label(), "Wired");
    EXPECT_EQ(MacDisplayChannel(MacDisplayChannel::other).label(), "Other");
}

TEST(MacDisplayChannelTest, FromTheConnectionsInterfaceKind) {
    EXPECT_EQ(MacDisplayChannel::of(LinkKind::none), MacDisplayChannel::other);
    // Loopback stands for USB because a cabled device is reached through a local tunnel, as the
    // socket pair at the end of this file shows.
    EXPECT_EQ(MacDisplayChannel::of(LinkKind::loopback), MacDisplayChannel::usb);
    EXPECT_EQ(MacDisplayChannel::of(LinkKind::wifi), MacDisplayChannel::wifi);
    EXPECT_EQ(MacDisplayChannel::of(LinkKind::wiredEthernet), MacDisplayChannel::wired);
    EXPECT_EQ(MacDisplayChannel::of(LinkKind::other), MacDisplayChannel::other);

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    auto [a, b] = platform::MemoryConnection::makePair();
    a->setLinkKind(LinkKind::wifi);
    // Not started: no path yet, so it satisfies only `auto`.
    EXPECT_EQ(MacDisplayChannel::of(*a), MacDisplayChannel::other);
    EXPECT_FALSE(MacDisplayChannel::of(*a).matches(T::wifi));
    // Starting is what makes the link kind set above visible. The channel is worked out from the
    // connection's present state, so the same object that gave other a moment ago now gives wifi.
    a->start(executor.makeSerialQueue("com.lumaro.test.display"));
    EXPECT_EQ(MacDisplayChannel::of(*a), MacDisplayChannel::wifi);
}

TEST(MacDisplayChannelTest, ARealLoopbackConnectionIsUSB) {
    platform::AsioExecutor executor{1};
    platform::AsioNetworkStack stack;
    lumaro::test::RecordingListener listener(stack, executor, "com.lumaro.test.display.link");
    ASSERT_TRUE(listener.made()) << listener.error().message();
    const auto port = listener.readyPort();
    ASSERT_TRUE(port);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Socket addresses hold the port and the IPv4 address in network byte order, hence htons and
    // htonl.
    address.sin_port = htons(*port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This blocking connect can finish before the test asks for the accepted connection, because
    // the kernel completes the handshake for a listening socket by itself.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto accepted = listener.accepted();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->linkKind(), LinkKind::loopback);
    EXPECT_EQ(MacDisplayChannel::of(*accepted), MacDisplayChannel::usb);
    EXPECT_TRUE(MacDisplayChannel::of(*accepted).matches(T::wired));
    EXPECT_FALSE(MacDisplayChannel::of(*accepted).matches(T::wifi));
    accepted->cancel();
    EXPECT_TRUE(listener.cancel());
    ::close(client);

    // The usbmux tunnel is a Unix-domain socket, which is the same loopback link.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Among the kinds tested above only loopback becomes usb, so this also pins how a socket
    // without an IP interface is classified.
    EXPECT_EQ(MacDisplayChannel::of(platform::linkKindOfSocket(pair[0], platform::SystemInterfaceLister::shared())),
              MacDisplayChannel::usb);
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
