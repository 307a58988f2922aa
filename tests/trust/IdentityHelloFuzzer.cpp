// A tablet's greeting is peer input: decoding it and checking its signature must never crash,
// whatever the key, nonce and signature sizes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/protocol/JsonRecords.h"
#include "trust/DeviceIdentity.h"
#include "trust/PairingCode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto hello = IdentityHello::fromJSONText(text)) {
        DeviceIdentity::verifyHello(*hello);
        DeviceIdentity::fingerprint(hello->publicKey);
    }
    // The same bytes as a raw key, signature and message.
    const platform::Bytes bytes(data, data + size);
    const size_t keyEnd = size < 32 ? size : 32;
    const size_t sigEnd = size < 96 ? size : 96;
    DeviceIdentity::verify(platform::Bytes(bytes.begin() + keyEnd, bytes.begin() + sigEnd),
                           platform::Bytes(bytes.begin() + sigEnd, bytes.end()),
                           platform::Bytes(bytes.begin(), bytes.begin() + keyEnd));
    PairingCode::isValid(text);
    return 0;
}
