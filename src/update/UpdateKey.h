#pragma once

#include <optional>

#include "platform/Base64.h"

namespace update {

// The public key release packages are signed with, as the build states it (base64 of the
// 32 raw bytes); nothing when the build names none, and then every install opens the browser.
std::optional<platform::Bytes> builtInUpdatePublicKey();

}  // namespace update
