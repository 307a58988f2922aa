/*
 * Turns a failure into the text the dialers log, adding the code, reply text or system error its
 * kind carries.
 */
#include "net/usb/UsbmuxFailure.h"

namespace usbmux {

std::string Failure::description() const {
    switch (kind_) {
        case Kind::usbmuxdCode:
            return "usbmuxd 返回了非预期结果码 " + std::to_string(code_);
        case Kind::malformedReply:
            return "usbmuxd 回包不符合协议：" + text_;
        case Kind::deviceAbsent:
            return "USB 上没有可用的 iOS 设备";
        case Kind::portRejected:
            return "设备在目标端口上没有监听者";
        case Kind::timedOut:
            // The seconds were truncated when the failure was made: 2.5 reads as 2.
            return "usbmuxd " + std::to_string(code_) + " 秒内没有应答";
        case Kind::connection:
            return error_.message();
        case Kind::writer:
            return "请求无法写成属性列表";
    }
    return {};
}

}  // namespace usbmux
