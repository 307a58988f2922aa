/*
 * Chooses names for received files and moves finished part files to them without replacing
 * anything in the folder. The name functions work on plain strings: a peer's name is either
 * accepted, cleaned and shortened where needed, or turned down so that the caller makes one up. On
 * disk, `createPart` opens a hidden file for the caller to fill and close, and `publish` then
 * tries one name after another until a move succeeds or fails for a reason other than a taken
 * name. Both halves rely on `isPartFileName`: `safeName` turns such names down, and
 * `removeLeftovers` deletes by that pattern.
 */
#include "transfer/store/TransferInbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/LocalTime.h"
#include "platform/RandomSource.h"
#include "platform/UnicodeText.h"
#include "transfer/wire/TransferLimits.h"

namespace TransferInboxNames {

namespace {

// An extension longer than this is no extension worth keeping when a name is cut.
constexpr size_t kMaxKeptExtension = 32;

std::string upper(std::string_view text) {
    std::string out(text);
    // Only ASCII letters change, whatever the locale, so the bytes of a multi-byte character pass
    // through untouched.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    return out;
}

bool isDeviceName(std::string_view name) {
    // The device names hold with any extension, and a trailing space or dot does not hide them.
    std::string stem = upper(name.substr(0, name.find('.')));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
    static constexpr std::array<std::string_view, 4> plain{"CON", "PRN", "AUX", "NUL"};
    if (std::find(plain.begin(), plain.end(), stem) != plain.end()) return true;
    // Exactly four characters with a last digit of 1 to 9: "COM1" matches, while "COM0" and
    // "COM10" are ordinary names.
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

// Base and extension as the platform's path rule splits them: the extension follows the last
// full stop, unless that stop begins the name or ends it.
std::pair<std::string_view, std::string_view> split(std::string_view name) {
    const auto dot = name.rfind('.');
    // "archive.tar.gz" gives "archive.tar" and "gz"; ".profile" and "notes." come back whole with
    // an empty extension, so a number added later goes at their very end.
    if (dot == name.npos || dot == 0 || dot + 1 == name.size()) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// base + suffix + "." + ext within the byte limit, the base cut first.
std::string fitted(std::string_view base, std::string_view suffix, std::string_view ext) {
    // The tail is what must survive the cut. For a 300-byte name ending in ".pdf" and no suffix it
    // is 4 bytes, which leaves 251 for the base. The test in the next line keeps the unsigned
    // subtraction from wrapping when the tail alone reaches the limit.
    const size_t tail = suffix.size() + (ext.empty() ? 0 : ext.size() + 1);
    std::string out(cutUTF8(base, tail < maxNameBytes ? maxNameBytes - tail : 0));
    out += suffix;
    if (!ext.empty()) {
        out += '.';
        out += ext;
    }
    return out;
}

}  // namespace

std::string_view cutUTF8(std::string_view text, size_t bytes) {
    if (text.size() <= bytes) return text;
    // The early return guarantees that `text[end]` exists. Stepping back over continuation bytes
    // drops a split character whole: "aé" is 61 C3 A9, and a limit of 2 lands on A9, moves back to
    // C3 and keeps just "a".
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::optional<std::string> safeName(std::string_view peerName) {
    const auto cut = peerName.find_last_of("/\\");
    std::string_view given = cut == peerName.npos ? peerName : peerName.substr(cut + 1);
    for (unsigned char c : given) {
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    }
    if (!platform::isValidUTF8(reinterpret_cast<const uint8_t*>(given.data()), given.size())) {
        return std::nullopt;
    }
    const std::string kept = platform::withoutBidiControls(given);
    const std::string_view name = kept;
    // Tested after the bidirectional controls are gone, because a name made of nothing else
    // becomes empty only at that point, and one hiding inside dots becomes "..".
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (isDeviceName(name) || isPartFileName(name)) return std::nullopt;
    if (name.size() <= maxNameBytes) return std::string(name);
    // Reached only by names over the limit. With an overlong extension the name is cut as one
    // piece, since keeping that extension would eat up the base.
    auto [base, ext] = split(name);
    if (ext.size() > kMaxKeptExtension) return std::string(cutUTF8(name, maxNameBytes));
    return fitted(base, {}, ext);
}

std::string generatedName(TransferSourceDevice sender, double wallTime, std::string_view mime) {
    std::string name = std::string(displayName(sender)) + " 文件-" + platform::localTimeText(wallTime, "%Y%m%d-%H%M%S");
    const auto ext = TransferLimits::fileExtension(std::string(mime));
    if (!ext.empty()) name += "." + ext;
    return name;
}

std::string numberedName(std::string_view name, uint64_t n) {
    // The first form is the name itself, so "photo.jpg" stays as it is for n = 1 and becomes
    // "photo (2).jpg" for n = 2.
    if (n <= 1) return std::string(name);
    const auto [base, ext] = split(name);
    return fitted(base, " (" + std::to_string(n) + ")", ext);
}

std::string suffixedName(std::string_view name, std::string_view suffix) {
    const auto [base, ext] = split(name);
    return fitted(base, " (" + std::string(suffix) + ")", ext);
}

std::string partFileName(std::string_view uuid) { return "." + std::string(uuid) + ".part"; }

bool isPartFileName(std::string_view name) {
    // "." + the 36 characters of a UUID + ".part".
    if (name.size() != 42 || name.front() != '.' || !name.ends_with(".part")) return false;
    const auto uuid = name.substr(1, 36);
    for (size_t i = 0; i < uuid.size(); ++i) {
        const char c = uuid[i];
        // Dashes sit between the groups of 8, 4, 4, 4 and 12 hex digits; either letter case is
        // accepted.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (dash ? c != '-' : !hex) return false;
    }
    return true;
}

}  // namespace TransferInboxNames

std::optional<std::string> TransferInbox::prepare() const {
    if (platform::files::createDirectories(directory_)) return std::nullopt;
    return std::string("无法创建文件夹 ") + directory_ + "：" + std::strerror(errno);
}

// Makes sure of the folder on each call, so one deleted between two transfers is created again. On
// success the caller owns the descriptor and must close it.
std::optional<TransferInbox::Part> TransferInbox::createPart(std::string_view uuid, std::string& error) const {
    if (auto failure = prepare()) {
        error = *failure;
        return std::nullopt;
    }
    Part part;
    part.path = platform::files::joinPath(directory_, TransferInboxNames::partFileName(uuid));
    // O_EXCL turns an existing path into an error instead of reusing its contents. Mode 0600 keeps
    // the growing file private until `publish` widens it.
    part.fd = ::open(part.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (part.fd < 0) {
        error = std::string(std::strerror(errno));
        return std::nullopt;
    }
    return part;
}

std::optional<std::string> TransferInbox::publish(const std::string& partPath, const std::string& name,
                                                  std::string& error) const {
    // The finished file is the user's: readable like any download.
    ::chmod(partPath.c_str(), 0644);
    // One attempt at a name: true when done (moved, or failed with `error` set).
    std::optional<std::string> result;
    // The move itself reports whether the name is taken. Checking first and moving afterwards
    // would leave a gap in which another program could create that file.
    const auto attempt = [&](const std::string& fileName) {
        const auto candidate = platform::files::joinPath(directory_, fileName);
        switch (platform::files::moveNoReplace(partPath, candidate)) {
            case platform::files::MoveOutcome::moved:
                result = candidate;
                return true;
            case platform::files::MoveOutcome::destinationExists:
                return false;
            case platform::files::MoveOutcome::failed:
                error = std::strerror(errno);
                return true;
        }
        return false;
    };
    // Gives up early on a real failure: `attempt` then returns true with `result` still empty, so
    // the caller gets nothing and the error text, without a pointless run through the other
    // numbers.
    for (uint64_t n = 1; n <= lastNumbered_; ++n) {
        if (attempt(TransferInboxNames::numberedName(name, n))) return result;
    }
    // A fresh random UUID each time: a clash is only a planted name, and the next one misses it.
    for (int tries = 0; tries < 16; ++tries) {
        const auto suffix = platform::crypto::makeUUIDString(*random_);
        if (!suffix) break;
        if (attempt(TransferInboxNames::suffixedName(name, *suffix))) return result;
    }
    error = "无法生成不重复的文件名";
    return std::nullopt;
}

// Goes by name alone, so it must run before any transfer has a part open here; a file still being
// received would match as well.
size_t TransferInbox::removeLeftovers() const {
    DIR* dir = ::opendir(directory_.c_str());
    if (!dir) return 0;
    size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!TransferInboxNames::isPartFileName(name)) continue;
        // Resolved against the open directory, and counted only when the removal worked.
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}
