/*
 * Produces the text shown for a blocked device and converts its record to and from JSON. The
 * reason is stored as a number, so reading must map it back to a known case before a record can be
 * built.
 */
#include "trust/BlockedPeer.h"

#include "l10n/LMText.h"
#include "platform/JsonCoding.h"
#include "platform/RawEnum.h"

namespace json = platform::json;

std::string BlockedPeer::bannerText() const {
    // A message is returned exactly as it is, without passing through LMText; the reason matters
    // only when the message is empty.
    if (!message.empty()) return message;
    switch (reason) {
        case SessionTerminationReason::kickedByHost:
            return LMText("Mac 主动断开了这连接");
        case SessionTerminationReason::trustRevoked:
            return LMText("Mac 撤销了对这台 iPad 的信任");
        case SessionTerminationReason::unverifiedPeer:
            return LMText("Mac 拒绝了未通过验证的设备");
        case SessionTerminationReason::replacedByOtherClient:
            return LMText("另一台设备接管了这台 Mac");
        case SessionTerminationReason::hostQuitting:
            return LMText("Mac 端已退出");
        case SessionTerminationReason::tooManyAttempts:
            return LMText("配对码试错次数用尽");
    }
    // Reached only when `reason` holds a value that none of the cases above names.
    return {};
}

nlohmann::json BlockedPeer::toJSON() const {
    return {
        {"deviceID", deviceID},
        {"reason", platform::rawValue(reason)},
        {"message", message},
        {"at", at},
    };
}

std::optional<BlockedPeer> BlockedPeer::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto deviceID = json::string(value, "deviceID");
    auto rawReason = json::integer<uint8_t>(value, "reason");
    auto message = json::string(value, "message");
    auto at = json::number(value, "at");
    if (!deviceID || !rawReason || !message || !at) return std::nullopt;
    // A number can fit a uint8_t and still name no reason; the whole record is then refused rather
    // than given a default reason.
    auto reason = platform::fromRaw<SessionTerminationReason>(*rawReason);
    if (!reason) return std::nullopt;
    return BlockedPeer{*deviceID, *reason, *message, *at};
}
