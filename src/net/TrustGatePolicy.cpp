#include "net/TrustGatePolicy.h"

namespace TrustGatePolicy {

Treatment treatment(LumaroMessage::Kind kind) {
    using K = LumaroMessage::Kind;
    switch (kind) {
        case K::ping:
        case K::pong:
        case K::pairingApply:
        case K::pairingDecision:
        case K::identityHello:
        case K::identityProof:
        case K::pairingRequest:
        case K::pairingResult:
        case K::pairingPrompt:
        case K::trustRevoke:
        case K::sessionTerminated:
            return Treatment::beforeGate;
        case K::haptic:
        case K::requestAppIcon:
            return Treatment::openActed;
        case K::cursorPosition:
        case K::volumeState:
        case K::displayService:
        case K::displayStatus:
        case K::displayNotice:
        case K::displayCursorChannel:
        case K::audioChannel:
        case K::frontmostApp:
        case K::inputSource:
        case K::appIcon:
        case K::touchBarState:
        case K::audioSpectrum:
        case K::modifierState:
            return Treatment::openIgnored;
        case K::transfer:
        case K::transferSync:
            return Treatment::trustedTransfer;
        default:
            return Treatment::trusted;
    }
}

}  // namespace TrustGatePolicy
