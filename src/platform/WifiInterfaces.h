#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/Executor.h"

namespace platform {

// The names of the network interfaces that are Wi-Fi, read when asked, for ordering announced
// addresses.
class WifiInterfaces {
public:
    virtual ~WifiInterfaces() = default;
    virtual std::set<std::string> names() const = 0;
};

// Which network interfaces are Wi-Fi right now. The monitor reports the whole set once when
// started and again after every change of the interface list, on the queue it was given.
class WifiInterfaceMonitor {
public:
    using Handler = std::function<void(std::set<std::string> names)>;
    virtual ~WifiInterfaceMonitor() = default;
    // Once; the queue must outlive the monitor.
    virtual void start(QueuePtr queue, Handler handler) = 0;
};

// The names of the interfaces under `sysfsNetRoot` that have a "wireless" or "phy80211" entry.
std::set<std::string> wirelessInterfaceNames(const std::string& sysfsNetRoot = "/sys/class/net");

// Linux: reads sysfs at start and on each link message of a NETLINK_ROUTE socket; without the
// socket it reports the first set only.
std::unique_ptr<WifiInterfaceMonitor> makeNetlinkWifiInterfaceMonitor();

}  // namespace platform
