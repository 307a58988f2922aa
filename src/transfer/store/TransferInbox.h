#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/RandomSource.h"
#include "transfer/wire/TransferSourceDevice.h"

// The names of received files. A tablet's name never leaves the inbox folder and never
// replaces a file already there.
namespace TransferInboxNames {
// Longest file name the file system takes, in bytes.
inline constexpr size_t maxNameBytes = 255;
// The peer's name reduced to its last component (by "/" and "\"), without the bidirectional
// controls that would reorder how it reads, cut to `maxNameBytes` keeping its extension; nothing when the name must be
// generated instead: empty, ".", "..", a NUL or another control character, a device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, in any case and with any extension), invalid UTF-8, or the form of our own part files.
std::optional<std::string> safeName(std::string_view peerName);
// The sender's display name + " 文件-" + local "yyyyMMdd-HHmmss" [+ "." + extension].
std::string generatedName(TransferSourceDevice sender, double wallTime, std::string_view mime);
// `name` for n = 1, else base + " (n)" + "." + extension, the base shortened when the result
// would pass `maxNameBytes`.
std::string numberedName(std::string_view name, uint64_t n);
// base + " (" + suffix + ")" + "." + extension, the base shortened like a numbered name.
std::string suffixedName(std::string_view name, std::string_view suffix);
// The longest start of `text` of at most `bytes` bytes that ends on a character boundary.
std::string_view cutUTF8(std::string_view text, size_t bytes);
// The hidden file a transfer grows in: "." + id + ".part".
std::string partFileName(std::string_view uuid);
bool isPartFileName(std::string_view name);
}  // namespace TransferInboxNames

// The inbox folder on disk: hidden part files that chunks are appended to, and the move of a
// complete one to its final name.
class TransferInbox {
public:
    // Numbered names are tried up to this one; past it a name with a random suffix is used.
    static constexpr uint64_t lastNumber = 1'000'000;

    // `random` gives the suffixes past the last number; it outlives the inbox.
    TransferInbox(std::string directory, platform::RandomSource& random, uint64_t lastNumbered = lastNumber)
        : directory_(std::move(directory)), random_(&random), lastNumbered_(lastNumbered) {}
    const std::string& directory() const { return directory_; }

    // Creates the folder and its parents; the error text when it cannot.
    std::optional<std::string> prepare() const;
    // A new empty part file opened for writing (never an existing file, never through a link).
    struct Part {
        int fd = -1;
        std::string path;
    };
    std::optional<Part> createPart(std::string_view uuid, std::string& error) const;
    // Moves the part to the first free numbered form of `name`; a name taken meanwhile moves
    // it on to the next. When every numbered form is taken the file gets base + " (" + a random
    // UUID + ")", which nobody can have taken ahead of it: received bytes are never dropped for
    // want of a name. The final path, or nothing with `error` set when the file system refuses
    // the move (the part is left for the caller to remove).
    std::optional<std::string> publish(const std::string& partPath, const std::string& name, std::string& error) const;
    // Removes part files a previous run left behind; gives how many.
    size_t removeLeftovers() const;

private:
    std::string directory_;
    platform::RandomSource* random_;
    uint64_t lastNumbered_ = lastNumber;
};
