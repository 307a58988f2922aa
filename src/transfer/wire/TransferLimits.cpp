/*
 * Guesses a file's type from its leading bytes, maps a type to a file extension and formats byte
 * counts for display. The functions keep no state between calls. A type from sniffMime can go
 * straight to fileExtension; the fallback "application/octet-stream" has no table row there and so
 * becomes "dat".
 */
#include "transfer/wire/TransferLimits.h"

#include <array>
#include <cstring>
#include <string_view>

#include "platform/NumberText.h"

namespace {

bool startsWith(const uint8_t* bytes, size_t count, std::string_view signature) {
    return count >= signature.size() && std::memcmp(bytes, signature.data(), signature.size()) == 0;
}

}  // namespace

namespace TransferLimits {

std::string sniffMime(const std::vector<uint8_t>& head) {
    // The tests below read fixed offsets up to byte 11, so each one checks n first; n == 12 means
    // all twelve bytes are present. An empty head gives n = 0 and falls through to the generic
    // type.
    const size_t n = head.size() < 12 ? head.size() : 12;
    const uint8_t* b = head.data();
    if (n >= 8 && startsWith(b, n, "\x89PNG")) return "image/png";
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
    if (n >= 4 && startsWith(b, n, "GIF")) return "image/gif";
    if (n == 12 && startsWith(b, n, "RIFF") && std::memcmp(b + 8, "WEBP", 4) == 0) {
        return "image/webp";
    }
    if (n >= 4 && startsWith(b, n, "%PDF")) return "application/pdf";
    if (n >= 2 && startsWith(b, n, "PK")) return "application/zip";
    if (n >= 3 && startsWith(b, n, "ID3")) return "audio/mpeg";
    // A second byte of 0xE0 or more has its top three bits set, which completes an MPEG audio
    // frame sync. JPEG's 0xD8 lies below that.
    if (n >= 2 && b[0] == 0xFF && b[1] >= 0xE0) return "audio/mpeg";
    if (n == 12 && std::memcmp(b + 4, "ftyp", 4) == 0) {
        // The brand follows "ftyp" directly; one that is not listed counts as MP4 video.
        std::string_view brand(reinterpret_cast<const char*>(b + 8), 4);
        if (brand == "qt  ") return "video/quicktime";
        if (brand == "M4A " || brand == "M4B ") return "audio/mp4";
        return "video/mp4";
    }
    return "application/octet-stream";
}

std::string fileExtension(const std::string& mime) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> table{{
        {"image/png", "png"},
        {"image/jpeg", "jpg"},
        {"image/gif", "gif"},
        {"image/webp", "webp"},
        {"application/pdf", "pdf"},
        {"application/zip", "zip"},
        {"text/plain", "txt"},
        {"audio/mpeg", "mp3"},
        {"audio/mp4", "m4a"},
        {"video/mp4", "mp4"},
        {"video/quicktime", "mov"},
    }};
    for (const auto& [type, extension] : table) {
        if (type == mime) return std::string(extension);
    }
    return "dat";
}

std::string sizeText(int64_t bytes) {
    // Divides by 1024 until the value drops below 1024: 1,572,864 bytes become 1536 KB, then "1.5
    // MB". Negative counts also leave here, as plain bytes.
    if (bytes <= 1023) return std::to_string(bytes) + " B";
    double kb = static_cast<double>(bytes) / 1024.0;
    if (kb < 1024.0) return platform::fixedText(kb, 0) + " KB";
    double mb = kb / 1024.0;
    if (mb < 1024.0) return platform::fixedText(mb, 1) + " MB";
    return platform::fixedText(mb / 1024.0, 1) + " GB";
}

}  // namespace TransferLimits
