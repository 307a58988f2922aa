/*
 * Words the log lines for a Bonjour publish; without Bonjour support a publish goes straight to
 * the failure line with code -1.
 */
#include "helper/BonjourAdvertiser.h"

#include <nlohmann/json.hpp>

#include "helper/HelperConstants.h"
#include "helper/HelperLog.h"

namespace corvix {

void BonjourAdvertiser::logPublished(HelperLog& log, const std::string& name, uint16_t port) {
    log.log("Bonjour 已广播：" + name + "." + std::string(bonjourType) + " 端口 " + std::to_string(port));
}

void BonjourAdvertiser::logFailure(HelperLog& log, int code, const std::string& description) {
    // As a JSON string the description has its quotes and line breaks escaped, and dump() replaces
    // invalid UTF-8 instead of throwing.
    const nlohmann::json quoted = description;
    log.log(
        "⚠️ Bonjour 广播失败（iPad 将改用「上次能通的 IP 直连 63600」）：{code "
        "= " +
        std::to_string(code) +
        "; description = " + quoted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ";}");
}

void NoBonjourAdvertiser::publish(uint16_t) { logFailure(log_, -1, "built without Bonjour support"); }

}  // namespace corvix
