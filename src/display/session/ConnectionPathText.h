#pragma once

#include <optional>
#include <string>

#include "core/log/LumaroGestureLog.h"
#include "platform/StreamConnection.h"

// The link and endpoint texts of the session's endpoint log lines, for the video connection
// and the cursor connection alike.
namespace connection_path_text {

inline std::string link(platform::LinkKind kind) {
    switch (kind) {
        case platform::LinkKind::wiredEthernet:
            return "有线";
        case platform::LinkKind::wifi:
            return "Wi-Fi";
        case platform::LinkKind::loopback:
            return "环回";
        case platform::LinkKind::other:
            return "其他";
        case platform::LinkKind::none:
            break;
    }
    return "未知";
}

// The endpoint escaped as a peer's text, "未知" without one.
inline std::string endpoint(const std::optional<platform::Endpoint>& endpoint) {
    return endpoint ? LumaroGestureLog::escaped(endpoint->text()) : std::string("未知");
}

}  // namespace connection_path_text
