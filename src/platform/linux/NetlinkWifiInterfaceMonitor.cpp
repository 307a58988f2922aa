/*
 * Finds wireless interfaces in sysfs and reports the whole set again after link changes. start()
 * sends a first report, then subscribes to the kernel's link messages and starts a thread in
 * run(), which waits for them. Reports go through the caller's queue, so the handler does not run
 * on the monitor's thread. The destructor wakes that thread through the eventfd and joins it.
 */
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/WifiInterfaces.h"

namespace platform {

std::set<std::string> wirelessInterfaceNames(const std::string& sysfsNetRoot) {
    std::set<std::string> names;
    std::error_code error;
    // Errors go into error instead of being thrown: a root that cannot be opened gives an empty
    // set, and a failure midway keeps the names found so far.
    for (std::filesystem::directory_iterator it(sysfsNetRoot, error), end; !error && it != end; it.increment(error)) {
        std::error_code probe;
        const auto& path = it->path();
        if (std::filesystem::exists(path / "wireless", probe) || std::filesystem::exists(path / "phy80211", probe)) {
            names.insert(path.filename().string());
        }
    }
    return names;
}

namespace {

// One thread waits on the routing socket and a wake-up descriptor; every burst of link
// messages leads to one fresh read of sysfs.
class NetlinkWifiInterfaceMonitor final : public WifiInterfaceMonitor {
public:
    ~NetlinkWifiInterfaceMonitor() override {
        // The order matters: wake the thread, join it, and only then close the descriptors, since
        // run() may be polling both until it has returned.
        if (wake_ >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
        }
        if (thread_.joinable()) thread_.join();
        if (socket_ >= 0) ::close(socket_);
        if (wake_ >= 0) ::close(wake_);
    }

    void start(QueuePtr queue, Handler handler) override {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
        // Set before the thread exists and not changed afterwards, because a second start()
        // returns early; run() can therefore read both without the mutex.
        queue_ = std::move(queue);
        handler_ = std::move(handler);
        // Comes before the socket is opened, so the handler gets the current names even when the
        // subscription fails.
        report();
        socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (socket_ < 0) return;
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(socket_);
            socket_ = -1;
            return;
        }
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        if (wake_ < 0) return;
        thread_ = std::thread([this] { run(); });
    }

private:
    void report() {
        // The task carries its own copies of the handler and names, so it does not touch the
        // monitor, which may be gone when the queue runs it.
        queue_->async([handler = handler_, names = wirelessInterfaceNames()] { handler(names); });
    }

    void run() {
        std::array<char, 8192> buffer{};
        while (true) {
            std::array<pollfd, 2> fds{pollfd{socket_, POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
            // Empties the socket without blocking, so several queued messages lead to one report.
            // Their content is not parsed, as the names are read afresh from sysfs.
            bool any = false;
            while (::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) any = true;
            if (any) report();
        }
    }

    std::mutex mutex_;
    bool started_ = false;
    QueuePtr queue_;
    Handler handler_;
    int socket_ = -1;
    int wake_ = -1;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<WifiInterfaceMonitor> makeNetlinkWifiInterfaceMonitor() {
    return std::make_unique<NetlinkWifiInterfaceMonitor>();
}

}  // namespace platform
