/*
 * Connects the display services to the hub and the USB dialer, and builds the service of each
 * slot. The routes look the hub up on every call, so they can be handed out before it exists;
 * until then messages are dropped and queries answer false or nothing. A remote address is given
 * out only after its slot's trust checks pass, and the local address queries go through those same
 * checks. The dialer wrapper passes its calls straight on.
 */
#include "app/DisplayHubGlue.h"

#include "display/service/MacDisplayService.h"
#include "net/MacServerManager.h"
#include "net/usb/MacUsbmuxDialer.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/SystemInterfaceLister.h"

void HubDisplayRoutes::sendToPrimaryOnly(const LumaroMessage& message) {
    if (auto hub = this->hub()) hub->sendToPrimaryOnly(message);
}

// Only the hub is tested for null, so its `secondary` service must be filled before the provider
// can return it.
void HubDisplayRoutes::sendToSecondary(const LumaroMessage& message) {
    if (auto hub = this->hub()) hub->services().secondary->send(message);
}

bool HubDisplayRoutes::hasAnyControlChannel() const {
    auto hub = this->hub();
    return hub && hub->hasAnyControlChannel();
}

// Pairing must admit payload over TCP and the TCP link must be up, so a tablet admitted over USB
// alone gives nothing here. A missing connection or empty host also becomes nullopt, so a returned
// address is never empty.
std::optional<std::string> HubDisplayRoutes::trustedPrimaryAddress() const {
    auto hub = this->hub();
    if (!hub) return std::nullopt;
    if (!hub->services().pairing->allowsPayload(InboundTransport::tcp)) return std::nullopt;
    if (!hub->linkSnapshot().tcpUp) return std::nullopt;
    auto link = hub->primaryConnection();
    if (!link) return std::nullopt;
    auto address = link->remoteHost();
    if (address.empty()) return std::nullopt;
    return address;
}

// The slot must be both verified and trusted; either one alone gives nothing.
std::optional<std::string> HubDisplayRoutes::trustedSecondaryAddress() const {
    auto hub = this->hub();
    if (!hub) return std::nullopt;
    const auto& slot = hub->services().secondary;
    if (!slot->isVerified() || !slot->isTrusted()) return std::nullopt;
    auto address = slot->address();
    if (address.empty()) return std::nullopt;
    return address;
}

// trustedPrimaryAddress serves purely as the gate here and its value is dropped. The connection is
// fetched again afterwards and may be gone by then, so the link, its path, the local end and the
// host are each tested.
std::optional<std::string> HubDisplayRoutes::trustedPrimaryLocalAddress() const {
    auto hub = this->hub();
    if (!hub || !trustedPrimaryAddress()) return std::nullopt;
    const auto link = hub->primaryConnection();
    const auto path = link ? link->path() : std::nullopt;
    if (!path || !path->local || path->local->host.empty()) return std::nullopt;
    return path->local->host;
}

std::optional<std::string> HubDisplayRoutes::trustedSecondaryLocalAddress() const {
    auto hub = this->hub();
    if (!hub || !trustedSecondaryAddress()) return std::nullopt;
    auto address = hub->services().secondary->localAddress();
    if (address.empty()) return std::nullopt;
    return address;
}

// One admitted transport is enough and no live link is required: a tablet admitted only over USB
// counts as trusted while trustedPrimaryAddress still returns nothing.
bool HubDisplayRoutes::primaryTabletIsTrusted() const {
    auto hub = this->hub();
    if (!hub) return false;
    const auto& pairing = hub->services().pairing;
    return pairing->allowsPayload(InboundTransport::tcp) || pairing->allowsPayload(InboundTransport::usb) ||
           pairing->allowsPayload(InboundTransport::multipeer);
}

void UsbmuxDisplayDialer::start() { dialer_->start(); }
void UsbmuxDisplayDialer::stop(bool force) { dialer_->stop(force); }
void UsbmuxDisplayDialer::sessionEnded() { dialer_->sessionEnded(); }
void UsbmuxDisplayDialer::setKeepAlive(bool on) { dialer_->setKeepAlive(on); }
bool UsbmuxDisplayDialer::isUSBPresent() const { return dialer_->isUSBPresent(); }
void UsbmuxDisplayDialer::startPresenceMonitor() { dialer_->startPresenceMonitor(); }
void UsbmuxDisplayDialer::setOnVideo(ConnectionHandler handler) { dialer_->setOnVideo(std::move(handler)); }
void UsbmuxDisplayDialer::setOnCursor(ConnectionHandler handler) { dialer_->setOnCursor(std::move(handler)); }
void UsbmuxDisplayDialer::setOnPresenceChanged(PresenceHandler handler) {
    dialer_->setOnPresenceChanged(std::move(handler));
}

std::pair<std::shared_ptr<MacDisplayService>, std::shared_ptr<MacDisplayService>> makeProcessDisplayServices(
    platform::Runtime& runtime, std::shared_ptr<DisplayHubSeam> hub, MacUsbmuxDialer& usb,
    MacDisplaySessionFactory makeSession, std::shared_ptr<AccessibilityPermissionSeam> accessibility,
    std::shared_ptr<platform::ScreenCapturePermission> screenCapture,
    std::pair<std::shared_ptr<MacVirtualDisplaySeam>, std::shared_ptr<MacVirtualDisplaySeam>> virtualDisplays,
    std::shared_ptr<MenuBarDisplaySeam> menuBar, std::shared_ptr<RemoteInputWakeSeam> wake) {
    // `usb` must already be owned by a shared_ptr, or shared_from_this throws std::bad_weak_ptr.
    auto dialer = std::make_shared<UsbmuxDisplayDialer>(usb.shared_from_this());
    auto wifiNames = std::make_shared<DisplayWifiNames>(runtime.executor, platform::makeNetlinkWifiInterfaceMonitor());
    // One serial queue for both slots, so teardown work queued by either service runs one piece at
    // a time.
    auto teardown =
        runtime.executor.makeSerialQueue("com.lumaro.display.preemption.teardown", platform::Priority::userInitiated);
    // Captures by reference, so it must not outlive this call. The two services differ only in
    // role and virtual display; the hub, dialer, Wi-Fi names and the rest are shared.
    auto make = [&](MacDisplayService::Role role) {
        auto& slotDisplay = role == MacDisplayService::Role::primary ? virtualDisplays.first : virtualDisplays.second;
        return MacDisplayService::make(MacDisplayService::Environment{
            .role = role,
            .clock = runtime.clock,
            .executor = runtime.executor,
            .settings = runtime.settings,
            .network = platform::AsioNetworkStack::shared(),
            .interfaces = platform::SystemInterfaceLister::shared(),
            .wifiNames = wifiNames,
            .teardownQueue = teardown,
            .hub = hub,
            .usbDialer = dialer,
            .virtualDisplay = slotDisplay ? slotDisplay : IdleDisplayNeighbours::virtualDisplay(),
            .makeSession = makeSession,
            .menuBar = menuBar,
            .wake = wake,
            .screenCapture = screenCapture,
            .accessibility = accessibility});
    };
    auto primary = make(MacDisplayService::Role::primary);
    auto secondary = make(MacDisplayService::Role::secondary);
    // Primary comes first: the caller unpacks the pair by position into its first and second
    // display service.
    return {primary, secondary};
}
