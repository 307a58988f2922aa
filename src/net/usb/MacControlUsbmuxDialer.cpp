/*
 * Configures the shared port dialer for the control channel with its port, retry interval and log
 * texts, and leaves the dialling to the base class.
 */
#include "net/usb/MacControlUsbmuxDialer.h"

#include <string>

namespace {

UsbmuxPortDialer::Config controlConfig() {
    const std::string port = std::to_string(MacControlUsbmuxDialer::controlPort);
    // The idle timeout and its log text are not set below, so both keep the defaults of `Config`.
    UsbmuxPortDialer::Config config;
    config.port = MacControlUsbmuxDialer::controlPort;
    config.queueLabel = "com.lumaro.control.usbmux";
    config.retryInterval = MacControlUsbmuxDialer::retryInterval;
    config.started = "[链路] USB 控制拨号循环启动（目标端口 " + port + "，无超时 · 插线即拨）";
    config.listingFailed = "[链路] USB 控制拨号失败";
    // The same text as for a failed listing: the log line's wording alone does not tell which step
    // failed.
    config.dialFailed = "[链路] USB 控制拨号失败";
    config.delivered = "[链路] USB 控制端口 " + port + " 已拨通";
    config.unclaimed = "[链路] USB 控制端口 " + port + " 已拨通，但没有接收方，连接已关闭";
    return config;
}

}  // namespace

MacControlUsbmuxDialer::MacControlUsbmuxDialer(UsbmuxDialerEnvironment environment)
    : UsbmuxPortDialer(std::move(environment), controlConfig()) {}

std::shared_ptr<MacControlUsbmuxDialer> MacControlUsbmuxDialer::create(UsbmuxDialerEnvironment environment) {
    return std::shared_ptr<MacControlUsbmuxDialer>(new MacControlUsbmuxDialer(std::move(environment)));
}
