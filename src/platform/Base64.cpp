/*
 * Converts bytes to padded Base64 text and back through OpenSSL's block calls, with the decoder
 * checking length, alphabet and padding itself before OpenSSL sees the text.
 */
#include "platform/Base64.h"

#include <openssl/evp.h>

namespace platform {

std::string base64Encode(const uint8_t* data, size_t size) {
    // Each started group of three bytes takes four characters, so 5 bytes give 8. The NUL that
    // EVP_EncodeBlock appends lands on the string's own terminator.
    std::string out(4 * ((size + 2) / 3), '\0');
    if (size == 0) return out;
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum || c == '+' || c == '/') {
            if (padding) return std::nullopt;  // data after '='
            continue;
        }
        if (c == '=' && i + 2 >= text.size()) {
            ++padding;
            continue;
        }
        return std::nullopt;
    }
    Bytes out(text.size() / 4 * 3);
    if (text.empty()) return out;
    const int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: "TQ==" gives n = 3, and taking off the 2
    // padding characters leaves 1 byte.
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

}  // namespace platform
