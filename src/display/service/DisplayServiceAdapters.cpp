/*
 * Passes the display service's hub and USB dialer calls on to the connection hub and the usbmux
 * dialer. Each hub call first locks a weak pointer, so once the hub is gone a send is dropped and
 * a query answers false or nothing. The address queries add their own trust checks before they
 * give an address out, while the dialer half forwards its calls unchanged.
 */
#include "display/service/DisplayServiceAdapters.h"

#include "net/MacServerManager.h"
#include "net/usb/MacUsbmuxDialer.h"

void HubDisplayRoutes::sendToPrimaryOnly(const LumaroMessage& message) {
    if (auto hub = hub_.lock()) hub->sendToPrimaryOnly(message);
}

void HubDisplayRoutes::sendToSecondary(const LumaroMessage& message) {
    if (auto hub = hub_.lock()) hub->services().secondary->send(message);
}

void HubDisplayRoutes::noteHandshakeReply() {
    if (auto hub = hub_.lock()) hub->noteHandshakeReply();
}

bool HubDisplayRoutes::hasAnyControlChannel() const {
    auto hub = hub_.lock();
    return hub && hub->hasAnyControlChannel();
}

std::optional<std::string> HubDisplayRoutes::trustedPrimaryAddress() const {
    auto hub = hub_.lock();
    if (!hub) return std::nullopt;
    // The gate is asked about TCP alone because the address handed out is that of the TCP link. A
    // tablet let through only over USB yields nothing here.
    if (!hub->services().pairing->allowsPayload(InboundTransport::tcp)) return std::nullopt;
    if (!hub->linkSnapshot().tcpUp) return std::nullopt;
    auto link = hub->primaryConnection();
    if (!link) return std::nullopt;
    auto address = link->remoteHost();
    if (address.empty()) return std::nullopt;
    return address;
}

std::optional<std::string> HubDisplayRoutes::trustedSecondaryAddress() const {
    auto hub = hub_.lock();
    if (!hub) return std::nullopt;
    const auto& slot = hub->services().secondary;
    // Both flags must hold; a tablet that is verified but not trusted gives no address, and
    // acceptFromListener then refuses its connections.
    if (!slot->isVerified() || !slot->isTrusted()) return std::nullopt;
    auto address = slot->address();
    if (address.empty()) return std::nullopt;
    return address;
}

bool HubDisplayRoutes::primaryTabletIsTrusted() const {
    auto hub = hub_.lock();
    if (!hub) return false;
    const auto& pairing = hub->services().pairing;
    // One passing transport is enough here, unlike in trustedPrimaryAddress, because the answer
    // vouches for the tablet and not for one link's address.
    return pairing->allowsPayload(InboundTransport::tcp) ||
           pairing->allowsPayload(InboundTransport::usb) ||
           pairing->allowsPayload(InboundTransport::multipeer);
}

void UsbmuxDisplayDialer::start() { dialer_->start(); }
void UsbmuxDisplayDialer::stop(bool force) { dialer_->stop(force); }
void UsbmuxDisplayDialer::sessionEnded() { dialer_->sessionEnded(); }
void UsbmuxDisplayDialer::setKeepAlive(bool on) { dialer_->setKeepAlive(on); }
bool UsbmuxDisplayDialer::isUSBPresent() const { return dialer_->isUSBPresent(); }
void UsbmuxDisplayDialer::startPresenceMonitor() { dialer_->startPresenceMonitor(); }
void UsbmuxDisplayDialer::setOnVideo(ConnectionHandler handler) { dialer_->setOnVideo(std::move(handler)); }
void UsbmuxDisplayDialer::setOnCursor(ConnectionHandler handler) {
    dialer_->setOnCursor(std::move(handler));
}
void UsbmuxDisplayDialer::setOnPresenceChanged(PresenceHandler handler) {
    dialer_->setOnPresenceChanged(std::move(handler));
}
