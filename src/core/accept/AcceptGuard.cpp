/*
 * Closes connections whose set-up fails and logs these and the listener's own refusals. Both paths
 * end in refused(), which builds the line and passes it through one throttle shared by all
 * reasons, so a refusal of one kind can hold back the line of another.
 */
#include "core/accept/AcceptGuard.h"

#include <exception>
#include <new>

#include "core/log/LumaroGestureLog.h"

std::shared_ptr<AcceptGuard> AcceptGuard::make(platform::Clock& clock, platform::AcceptBounds bounds,
                                               std::string opening) {
    // The constructor is private, so std::make_shared cannot reach it; bound() needs the shared
    // ownership for weak_from_this().
    return std::shared_ptr<AcceptGuard>(new AcceptGuard(clock, bounds, std::move(opening)));
}

void AcceptGuard::bound(platform::StreamListener& listener) {
    // A weak reference, so the callback does not keep the guard alive; a refusal that comes after
    // its end is not logged.
    std::weak_ptr<AcceptGuard> weak = weak_from_this();
    listener.setAcceptBounds(bounds_,
                             [weak](platform::AcceptRefusal why, const std::string& host, std::error_code error) {
                                 if (auto self = weak.lock())
                                     self->refused(why, host, error ? error.message() : std::string());
                             });
}

void AcceptGuard::admit(const platform::StreamConnectionPtr& connection,
                        const std::function<void(platform::StreamConnectionPtr)>& setUp, std::string_view shownAs) {
    const auto shown = [&] { return shownAs.empty() ? connection->remoteHost() : std::string(shownAs); };
    try {
        setUp(connection);
    } catch (const std::bad_alloc&) {
        connection->cancel();
        // Caught ahead of std::exception, its base class, so the line gets this fixed text instead
        // of what().
        refused(platform::AcceptRefusal::setupFailed, shown(), "内存不足");
    } catch (const std::exception& e) {
        // No descriptor or thread for its link, say: the next one may well get one.
        connection->cancel();
        refused(platform::AcceptRefusal::setupFailed, shown(), e.what());
    }
}

void AcceptGuard::refused(platform::AcceptRefusal why, const std::string& host, const std::string& reason) {
    using Why = platform::AcceptRefusal;
    // The name can come from outside, so it is escaped before it enters the line.
    const std::string shown = LumaroGestureLog::escaped(host.empty() ? std::string("未知地址") : host);
    std::string line = opening_;
    switch (why) {
        // With the default bounds the line says 72 - 8 = 64.
        case Why::tooManyPending:
            // The bound everyone meets; the share kept for the awaited is on top of it.
            line += "⛔️ 待处理的新连接已有 " + std::to_string(bounds_.pending - bounds_.keptForAwaited) +
                    " 条（" + shown + "）⇒ 立即关掉这条";
            break;
        case Why::tooManyFromHost:
            line += "⛔️ 同一地址（" + shown + "）待处理的新连接已有 " +
                    std::to_string(bounds_.pendingPerHost) + " 条 ⇒ 立即关掉这条";
            break;
        case Why::noDescriptors:
            line += "⚠️ 接受新连接失败（" + reason + "）⇒ 文件描述符不够，稍后再接";
            break;
        case Why::setupFailed:
            line += "⚠️ 新连接（" + shown + "）建立失败（" + reason + "）⇒ 拒绝这条，其余照常";
            break;
    }
    std::optional<std::string> out;
    {
        // Refusals can arrive from the listener's thread and its queue at once. The lock covers
        // the throttle alone and is released before the line is written.
        std::lock_guard lock(lock_);
        out = lumaro_log::throttled(log_, clock_.uptime(), std::move(line));
    }
    if (out) lumaro_log::log(*out);
}
