#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The fixed limits of a transfer and the small file helpers that go with them.
namespace TransferLimits {

inline constexpr int64_t chunkBytes = 49'152;           // largest body of one file chunk
inline constexpr int64_t maxFileBytes = 1'073'741'824;  // largest file sent or received
inline constexpr int64_t maxTextCharacters = 8'000;     // user-perceived characters
inline constexpr double chunkInterval = 0.012;          // seconds after each chunk

// The MIME type named by a file's first bytes (only the first 12 are looked at).
std::string sniffMime(const std::vector<uint8_t>& head);
// The extension, without a full stop, for a received file that came without a name.
std::string fileExtension(const std::string& mime);
// "512 B", "48 KB", "1.0 MB", "1.0 GB"; always with a full stop as decimal separator.
std::string sizeText(int64_t bytes);

}  // namespace TransferLimits
