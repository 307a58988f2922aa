/*
 * Turns the raw bytes of one request into a command and a reply object back into text, without
 * letting a JSON error out as an exception. Bad input becomes an empty object in parse, which
 * commandText answers with nothing and command with unknown, so callers need no error path of
 * their own.
 */
#include "helper/HelperRequest.h"

namespace corvix::HelperRequest {

nlohmann::json parse(std::string_view bytes) {
    if (bytes.size() > maxBytes) bytes = bytes.substr(0, maxBytes);
    // The parser would stop at a NUL byte and take what came before; JSON has no raw NUL.
    if (bytes.find('\0') != std::string_view::npos) return nlohmann::json::object();
    // With exceptions off, malformed text gives a discarded value, which fails the object check
    // below.
    auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!parsed.is_object()) return nlohmann::json::object();
    return parsed;
}

std::optional<std::string> commandText(const nlohmann::json& request) {
    if (!request.is_object()) return std::nullopt;
    const auto it = request.find("cmd");
    if (it == request.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

HelperCommand command(const nlohmann::json& request) {
    const auto text = commandText(request);
    if (!text) return HelperCommand::unknown;
    if (*text == "status") return HelperCommand::status;
    if (*text == "resume") return HelperCommand::resume;
    if (*text == "restart") return HelperCommand::restart;
    return HelperCommand::unknown;
}

std::string encodeReply(const nlohmann::json& reply) {
    if (!reply.is_object()) return "{}";
    try {
        // dump throws on strings that are not valid UTF-8.
        return reply.dump();
    } catch (const nlohmann::json::exception&) {
        return "{}";
    }
}

}  // namespace corvix::HelperRequest
