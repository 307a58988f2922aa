#include "input/pointer/x11/X11FrontmostAppName.h"

#include <memory>
#include <mutex>

#include "platform/linux/x11/XApi.h"
#include "platform/linux/x11/XConnection.h"

// Read through the X wrapper directly: the name is all the log lines need, as the workspace
// names an app (its WM_CLASS class, else its instance).
std::function<std::string()> makeX11FrontmostAppName(const std::string& display) {
    using namespace platform::x11;
    std::shared_ptr<XConnection> connection = XConnection::open(display);
    if (!connection) return nullptr;
    auto mutex = std::make_shared<std::mutex>();
    return [connection, mutex]() -> std::string {
        XApi& api = realXApi();
        std::lock_guard lock(*mutex);
        const auto root = api.defaultRootWindow(*connection);
        const auto active =
            api.cardinalProperty(*connection, root, api.internAtom(*connection, "_NET_ACTIVE_WINDOW", false));
        if (active.empty() || active[0] == 0) return {};
        const auto klass = api.windowClass(*connection, active[0]);
        if (klass && !klass->second.empty()) return klass->second;
        if (klass && !klass->first.empty()) return klass->first;
        return api.textProperty(*connection, active[0], api.internAtom(*connection, "_NET_WM_NAME", false))
            .value_or("");
    };
}
