/*
 * Configures the shared port dialer for the audio channel with its port, time limits and log
 * texts; the dialling itself is the base class's. The texts are built from the same constants as
 * the settings, so the two cannot drift apart.
 */
#include "net/usb/MacAudioUsbmuxDialer.h"

#include <string>

namespace {

UsbmuxPortDialer::Config audioConfig() {
    const std::string port = std::to_string(MacAudioUsbmuxDialer::audioPort);
    // 300 s gives "5"; a timeout that is not a whole number of minutes would be rounded down in
    // the log.
    const std::string minutes = std::to_string(static_cast<int>(MacAudioUsbmuxDialer::idleTimeout / 60));
    UsbmuxPortDialer::Config config;
    config.port = MacAudioUsbmuxDialer::audioPort;
    config.queueLabel = "com.lumaro.audio.usbmux";
    config.idleTimeout = MacAudioUsbmuxDialer::idleTimeout;
    config.retryInterval = MacAudioUsbmuxDialer::retryInterval;
    config.started = "🔊 音频转发：USB 拨号循环启动（目标端口 " + port + "，超时 " + minutes + " 分钟）";
    config.timedOut = "🔊 音频转发：USB 拨号超时（" + minutes + " 分钟未拨通），循环退出";
    config.listingFailed = "🔊 音频转发：USB ListDevices 失败";
    config.delivered = "🔊 音频转发：USB 端口 " + port + " 已拨通";
    config.unclaimed = "🔊 音频转发：USB 端口 " + port + " 已拨通，但没有接收方，连接已关闭";
    return config;
}

}  // namespace

MacAudioUsbmuxDialer::MacAudioUsbmuxDialer(UsbmuxDialerEnvironment environment)
    : UsbmuxPortDialer(std::move(environment), audioConfig()) {}

// Plain `new`, because `std::make_shared` cannot reach the private constructor.
std::shared_ptr<MacAudioUsbmuxDialer> MacAudioUsbmuxDialer::create(UsbmuxDialerEnvironment environment) {
    return std::shared_ptr<MacAudioUsbmuxDialer>(new MacAudioUsbmuxDialer(std::move(environment)));
}
