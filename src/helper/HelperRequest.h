#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvix {

enum class HelperCommand { status, resume, restart, unknown };

// The wire form of the command protocol: one JSON object per connection, one JSON reply.
namespace HelperRequest {

// The one read of a connection brings at most this much.
inline constexpr std::size_t maxBytes = 4096;

// The request object of what the read brought (only its first `maxBytes` count): an empty object
// when that is not a JSON object.
nlohmann::json parse(std::string_view bytes);
// The text under "cmd", when there is one.
std::optional<std::string> commandText(const nlohmann::json& request);
// The command named exactly (case and all) under "cmd".
HelperCommand command(const nlohmann::json& request);
// The reply as compact JSON; "{}" when it cannot be written.
std::string encodeReply(const nlohmann::json& reply);

}  // namespace HelperRequest

}  // namespace corvix
