/*
 * Decodes the public key set at compile time; one that is undecodable or of the wrong length
 * counts as none.
 */
#include "update/UpdateKey.h"

#include "platform/Crypto.h"

namespace update {

std::optional<platform::Bytes> builtInUpdatePublicKey() {
#ifdef LUMARO_UPDATE_PUBLIC_KEY
    const auto key = platform::base64Decode(LUMARO_UPDATE_PUBLIC_KEY);
    if (key && key->size() == platform::crypto::kEd25519KeyBytes) return key;
#endif
    return std::nullopt;
}

}  // namespace update
