#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/accept/AcceptGuard.h"
#include "display/service/DisplayServiceSeams.h"
#include "display/service/MacDisplaySessionSeam.h"
#include "display/settings/DisplayCaptureMode.h"
#include "display/settings/DisplayMirrorFit.h"
#include "display/settings/DisplayQuality.h"
#include "display/settings/DisplaySize.h"
#include "display/settings/DisplayTransport.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/InterfaceAddresses.h"
#include "platform/LogThrottle.h"
#include "platform/Network.h"
#include "platform/ScreenCapturePermission.h"
#include "platform/Settings.h"
#include "platform/WifiInterfaces.h"
#include "seams/HubDisplaySeams.h"
#include "seams/HubShellSeams.h"

// The names of the Wi-Fi interfaces, one box for the process: both display services read it,
// one interface monitor writes it, started by whichever service comes first.
class DisplayWifiNames {
public:
    DisplayWifiNames(platform::Executor& executor, std::unique_ptr<platform::WifiInterfaceMonitor> monitor)
        : executor_(executor), monitor_(std::move(monitor)) {}
    void startMonitorOnce();
    std::set<std::string> names() const;

private:
    platform::Executor& executor_;
    std::unique_ptr<platform::WifiInterfaceMonitor> monitor_;
    mutable std::mutex monitorLock_;
    bool started_ = false;
    platform::QueuePtr queue_;
    mutable std::mutex lock_;
    std::set<std::string> names_;
};

// The display service of one tablet slot: answers the tablet's display request with two
// listeners and the Mac's addresses, admits one display session per slot (first claim wins,
// with three ways to take over), holds an early cursor connection, and on the primary slot
// drives the USB dialer. Only the slot's trusted tablet gets past a listener.
class MacDisplayService final : public MacDisplayServiceSeam, public std::enable_shared_from_this<MacDisplayService> {
public:
    enum class Role { primary, secondary };

    struct Environment {
        Role role = Role::primary;
        platform::Clock& clock;
        platform::Executor& executor;
        platform::Settings& settings;
        platform::NetworkStack& network;
        platform::InterfaceLister& interfaces;
        std::shared_ptr<DisplayWifiNames> wifiNames;
        // "com.lumaro.display.preemption.teardown", one for the process.
        platform::QueuePtr teardownQueue;
        std::shared_ptr<DisplayHubSeam> hub;
        std::shared_ptr<DisplayUsbDialerSeam> usbDialer;
        std::shared_ptr<MacVirtualDisplaySeam> virtualDisplay;
        MacDisplaySessionFactory makeSession;
        std::shared_ptr<MenuBarDisplaySeam> menuBar;
        std::shared_ptr<RemoteInputWakeSeam> wake;
        std::shared_ptr<platform::ScreenCapturePermission> screenCapture;
        std::shared_ptr<AccessibilityPermissionSeam> accessibility;
    };

    static constexpr double kPreemptSilenceSeconds = 6.0;
    static constexpr const char* kScreenCaptureDeniedHint =
        "Mac 端尚未授权「屏幕录制」：请打开 系统设置 → 隐私与安全性 → 屏幕录制，勾选 Lumaro，"
        "然后退出并重启 Lumaro 再点一次连接（macOS 通常要重启 App 才生效）。";

    static std::shared_ptr<MacDisplayService> make(Environment environment);

    static std::string_view tag(Role role) { return role == Role::primary ? "" : "[第二屏]"; }
    Role role() const { return role_; }

    // --- requests from the hub (MacDisplayServiceSeam) ---
    void handleHandshakeRequest(const std::optional<std::string>& ownerDeviceID) override;
    void handleDisplayClosed() override;
    void handleCaptureModeChange(DisplayWire::CaptureMode mode) override;
    void applyMirrorFit(DisplayMirrorFit fit, std::string_view source) override;

    void noteOwner(const std::optional<std::string>& deviceID);
    std::optional<std::string> ownerDeviceID() const;
    uint32_t virtualDisplayID() const;
    bool hasActiveSession() const;

    // --- admission; the gate has passed (listeners and the dialer come through it) ---
    void acceptVideo(platform::StreamConnectionPtr connection);
    void acceptCursor(platform::StreamConnectionPtr connection);
    // What arrives on a listener or from the dialer: closed at once unless it comes from the
    // slot's trusted tablet.
    enum class Channel { video, cursor };
    // What may wait for each listener's queue before the gate has seen it: the slot's one
    // tablet dials one connection a channel and may redial once while the last still waits;
    // twice that in all, so strangers' dials in between (closed as soon as the queue runs)
    // do not take every place.
    static constexpr platform::AcceptBounds kListenerBounds{.pending = 4, .pendingPerHost = 2};
    void acceptFromListener(platform::StreamConnectionPtr connection, Channel channel);
    void acceptDialed(platform::StreamConnectionPtr connection, Channel channel);

    // --- transports and settings ---
    void startUSBKeepAlive();
    void setTransportPreference(DisplayTransport preference,
                                std::optional<DisplayTransport> previousOverride = std::nullopt);
    void handlePresenceChanged(bool present);
    void applyCaptureMode(DisplayCaptureMode mode, std::string_view source);
    void applyQuality(DisplayQuality quality, std::string_view source);
    void applyDisplaySize(DisplaySize size, std::string_view source);
    std::pair<bool, std::string> displayLinkStatus() const;

    // The usable IPv4 interfaces (name, address) and the addresses offered to the tablet.
    std::vector<std::pair<std::string, std::string>> allIPv4() const;
    std::vector<std::string> candidateHosts() const;
    // The addresses the slot's tablet is told to connect to. The display gate admits only its
    // control link's address, so they are of that link's family: the IPv4 candidates, or, for a
    // control link over IPv6, the Mac's IPv6 addresses on that link's interface (its own end
    // first).
    std::vector<std::string> replyHosts() const;
    // The Mac's IPv6 addresses on the interface that holds `local`, `local` first, without
    // their scope; link-local ones only when `local` is one.
    std::vector<std::string> sameLinkIPv6(const std::string& local) const;
    // The listeners' ports while known.
    std::optional<uint16_t> videoPort() const;
    std::optional<uint16_t> cursorPort() const;

    // The form a peer's address is compared in: an IPv4-mapped IPv6 address as its IPv4.
    static std::string unwrappedAddress(std::string_view address);

private:
    explicit MacDisplayService(Environment environment);

    void ensureListener();
    void maybeReplyHandshake();
    void send(const LumaroMessage& message);
    void log(std::string_view text) const;
    void startUSBDialing();
    void installUSBDialerCallbacks();
    void handleDisplayUSBDropped();
    void preemptAndAccept(const MacDisplaySessionPtr& existing, platform::StreamConnectionPtr connection);
    // Makes the session outside the lock (it opens a display connection, logs and makes
    // queues) and admits it under the lock when the slot is still free; otherwise the
    // connection is decided again against the session that came first.
    void admit(platform::StreamConnectionPtr connection);
    void onSessionTerminated(MacDisplaySessionSeam& session);
    void refuse(platform::StreamConnectionPtr connection, Channel channel, std::string_view why,
                const std::string& address);
    std::optional<uint16_t> portLocked(const platform::StreamListenerPtr& listener) const;
    DisplayTransport transport() const { return DisplayTransport::current(settings_); }
    bool isPrimary() const { return role_ == Role::primary; }

    const Role role_;
    platform::Clock& clock_;
    platform::Executor& executor_;
    platform::Settings& settings_;
    platform::NetworkStack& network_;
    platform::InterfaceLister& interfaces_;
    std::shared_ptr<DisplayWifiNames> wifiNames_;
    platform::QueuePtr teardownQueue_;
    std::shared_ptr<DisplayHubSeam> hub_;
    std::shared_ptr<DisplayUsbDialerSeam> usbDialer_;
    std::shared_ptr<MacVirtualDisplaySeam> virtualDisplay_;
    MacDisplaySessionFactory makeSession_;
    std::shared_ptr<MenuBarDisplaySeam> menuBar_;
    std::shared_ptr<RemoteInputWakeSeam> wake_;
    std::shared_ptr<platform::ScreenCapturePermission> screenCapture_;
    std::shared_ptr<AccessibilityPermissionSeam> accessibility_;
    platform::QueuePtr listenerQueue_;
    platform::QueuePtr cursorQueue_;
    std::shared_ptr<AcceptGuard> videoGuard_;
    std::shared_ptr<AcceptGuard> cursorGuard_;

    mutable std::mutex lock_;
    platform::StreamListenerPtr listener_;
    platform::StreamListenerPtr cursorListener_;
    MacDisplaySessionPtr session_;
    std::optional<std::string> ownerDeviceID_;
    platform::StreamConnectionPtr pendingCursorConnection_;
    bool awaitingHandshakeReply_ = false;

    // The refusal line: at most one a second, the ones held back counted into the next.
    mutable std::mutex refusalLock_;
    platform::LogThrottle refusalLog_{1.0, platform::LogThrottle::Gap::atLeast, platform::LogThrottle::kNever};
    // The page-closed line, the same way (under the same lock).
    platform::LogThrottle closedLog_{1.0, platform::LogThrottle::Gap::atLeast, platform::LogThrottle::kNever};
};
