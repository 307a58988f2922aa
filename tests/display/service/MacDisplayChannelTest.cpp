/*
 * Checks how a display connection is classed as USB, Wi-Fi, wired or other, and which transport
 * preferences each class satisfies. Tables cover the preference rules by value and by label text,
 * and further tests cover translation and the mapping from link kinds. The last test uses real
 * sockets: listener callbacks run on the executor and hand their results to the waiting test
 * thread under a mutex.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "display/settings/MacDisplayChannel.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/InterfaceLinkKind.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ScopedLocalization.h"

namespace {

using platform::LinkKind;
using T = DisplayTransport;

// USB satisfies the wired preference just as Ethernet does, and Wi-Fi satisfies only its own
// besides auto. A channel classed as other is accepted by auto alone.
TEST(MacDisplayChannelTest, WhichLinksSatisfyWhichPreference) {
    struct Row {
        MacDisplayChannel channel;
        bool autoOK, wifiOK, wiredOK;
    };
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

// The text overload is sensitive to case and language. "USB" satisfies wired but "usb" does not,
// and "Wired", the English label, is treated like an unknown one that fits auto alone. Changing a
// label's spelling therefore changes which sessions match.
TEST(MacDisplayChannelTest, LabelsAreMatchedExactly) {
    struct Row {
        const char* label;
        bool autoOK, wifiOK, wiredOK;
    };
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
        // The inner block ends the Chinese scope before the English one is installed, so the two
        // do not overlap.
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
    // Loopback stands for the cable here, because the USB tunnel reaches the service as a local
    // connection.
    EXPECT_EQ(MacDisplayChannel::of(LinkKind::loopback), MacDisplayChannel::usb);
    EXPECT_EQ(MacDisplayChannel::of(LinkKind::wifi), MacDisplayChannel::wifi);
    EXPECT_EQ(MacDisplayChannel::of(LinkKind::wiredEthernet), MacDisplayChannel::wired);
    EXPECT_EQ(MacDisplayChannel::of(LinkKind::other), MacDisplayChannel::other);

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    auto [a, b] = platform::MemoryConnection::makePair();
    // Set before the start on purpose: the kind is already known to the fake, yet must not count
    // until the connection runs.
    a->setLinkKind(LinkKind::wifi);
    // Not started: no path yet, so it satisfies only `auto`.
    EXPECT_EQ(MacDisplayChannel::of(*a), MacDisplayChannel::other);
    EXPECT_FALSE(MacDisplayChannel::of(*a).matches(T::wifi));
    // Starting is the only thing that changes between the two checks, and it turns the result from
    // other to Wi-Fi.
    a->start(executor.makeSerialQueue("com.lumaro.test.display"));
    EXPECT_EQ(MacDisplayChannel::of(*a), MacDisplayChannel::wifi);
}

TEST(MacDisplayChannelTest, ARealLoopbackConnectionIsUSB) {
    platform::AsioExecutor executor{1};
    platform::AsioNetworkStack stack;
    auto queue = executor.makeSerialQueue("com.lumaro.test.display.link");
    // Guards the port and the accepted connection, which callbacks write on the executor while the
    // test thread waits for them.
    std::mutex mutex;
    std::condition_variable cv;
    platform::StreamConnectionPtr accepted;
    std::optional<uint16_t> port;

    std::error_code error;
    // Port 0 lets the system pick a free port, so the test does not depend on a fixed number. The
    // choice is then fetched in the state handler.
    auto listener = stack.makeTcpListener({}, 0, &error);
    ASSERT_TRUE(listener) << error.message();
    // The state itself is not examined; whatever it is, the handler copies the listener's port and
    // wakes the test, which waits until there is one.
    listener->setStateHandler([&](platform::ListenerState, std::error_code) {
        std::lock_guard lock(mutex);
        port = listener->port();
        cv.notify_all();
    });
    listener->setNewConnectionHandler([&](platform::StreamConnectionPtr c) {
        std::lock_guard lock(mutex);
        accepted = std::move(c);
        cv.notify_all();
    });
    // Started after both handlers are set, so that no state change or connection can slip past
    // them.
    listener->start(*queue);
    {
        std::unique_lock lock(mutex);
        // The predicate covers a callback that ran before the wait began, and five seconds bounds
        // a listener that does not come up.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return port.has_value(); }));
    }
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go into the structure in network byte order, hence the two conversions.
    address.sin_port = htons(*port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    {
        std::unique_lock lock(mutex);
        // The client's connect can return once the kernel has finished the TCP handshake, before
        // the new-connection handler has run, so the accepted side needs its own wait.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return accepted != nullptr; }));
    }
    EXPECT_EQ(accepted->linkKind(), LinkKind::loopback);
    EXPECT_EQ(MacDisplayChannel::of(*accepted), MacDisplayChannel::usb);
    // The same link passes for wired and fails for Wi-Fi, as in the USB row of the preference
    // table.
    EXPECT_TRUE(MacDisplayChannel::of(*accepted).matches(T::wired));
    EXPECT_FALSE(MacDisplayChannel::of(*accepted).matches(T::wifi));
    accepted->cancel();
    listener->cancel();
    ::close(client);

    // The usbmux tunnel is a Unix-domain socket, which is the same loopback link.
    int pair[2];
    // A connected pair needs no listener or file path, and one end is enough to classify the link.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(MacDisplayChannel::of(platform::linkKindOfSocket(pair[0], platform::SystemInterfaceLister::shared())),
              MacDisplayChannel::usb);
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
